/*
 * Prints JSON by walking objects and arrays itself to control the spacing, and leaves scalars and
 * keys to nlohmann's dump for escaping; {"a":[1,2]} comes out as {"a": [1, 2]}.
 */
#include "apps/orbcam/json.h"

namespace orbcam {
namespace {

void Append(const Json& value, std::string* out) {
  if (value.is_object()) {
    out->push_back('{');
    bool first = true;
    for (const auto& [key, member] : value.items()) {
      if (!first) out->append(", ");
      first = false;
      out->append(JsonString(key));
      out->append(": ");
      Append(member, out);
    }
    out->push_back('}');
  } else if (value.is_array()) {
    out->push_back('[');
    for (size_t i = 0; i < value.size(); ++i) {
      if (i != 0) out->append(", ");
      Append(value[i], out);
    }
    out->push_back(']');
  } else {
    // Indent -1 means no line breaks; without the replace handler, dump throws on invalid UTF-8.
    out->append(value.dump(-1, ' ', false, Json::error_handler_t::replace));
  }
}

}  // namespace

std::string JsonLine(const Json& value) {
  std::string out;
  Append(value, &out);
  return out;
}

std::string JsonString(std::string_view text) {
  return Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace orbcam
