/*
 * Turns the JSON bodies of three kinds of request into typed values, or into an HTTP status and
 * message. Each parser starts with ParseObject, which refuses anything but a JSON object, and then
 * checks the members by its own rules. A result is returned only once the checks have passed, so a
 * caller gets no half-read request.
 */
#include "apps/orbcam/serve_requests.h"

#include <algorithm>
#include <cctype>
#include <set>

#include "apps/orbcam/json.h"

namespace orbcam {
namespace {

// Parses an object, telling a repeated member name at the top level (which a plain parse would
// silently collapse into its last value).
std::optional<Json> ParseObject(std::string_view body, std::string* repeated, BodyError* error) {
  std::set<std::string> names;
  const auto watch = [&](int depth, Json::parse_event_t event, Json& parsed) {
    // The insert fails for a name already seen, and the first such name is kept for the message.
    // {"a":1,"a":2} reports "a", while a name repeated inside nested objects has a greater depth
    // and is passed over.
    if (event == Json::parse_event_t::key && depth == 1 && parsed.is_string() &&
        !names.insert(parsed.get<std::string>()).second && repeated->empty())
      *repeated = parsed.get<std::string>();
    // True keeps the element; false would drop it from the parsed result.
    return true;
  };
  // The last argument turns exceptions off, so malformed text comes back as a discarded value,
  // tested next.
  Json value = Json::parse(body.begin(), body.end(), watch, false);
  if (value.is_discarded()) {
    *error = {400, "the body is not JSON"};
    return std::nullopt;
  }
  if (!value.is_object()) {
    *error = {400, "the body must be a JSON object"};
    return std::nullopt;
  }
  return value;
}

// Goes by the type the JSON parser gave the number, not by its value, so 5.0 is refused although
// it is whole. On false, `out` is left as it was.
bool WholeNumber(const Json& value, long long* out) {
  if (value.is_number_integer()) {
    *out = value.get<long long>();
    return true;
  }
  if (value.is_number_unsigned()) {
    const unsigned long long u = value.get<unsigned long long>();
    *out = u > 0xFFFFFFFFULL ? 0x100000000LL : static_cast<long long>(u);
    return true;
  }
  return false;
}

}  // namespace

std::optional<std::vector<ControlAssignment>> ParseControlPatch(std::string_view body, BodyError* error) {
  std::string repeated;
  const std::optional<Json> object = ParseObject(body, &repeated, error);
  if (!object) return std::nullopt;
  if (!repeated.empty()) {
    *error = {400, repeated + " is given twice"};
    return std::nullopt;
  }
  if (object->empty()) {
    *error = {400, "no control to set"};
    return std::nullopt;
  }
  // Names first: one unknown name refuses the whole request whatever the values.
  std::vector<ControlAssignment> assignments;
  for (const auto& [name, value] : object->items()) {
    const std::optional<Control> control = FindControl(name);
    if (!control) {
      *error = {400, "unknown control '" + name + "'"};
      return std::nullopt;
    }
    if (control->command) {
      *error = {400, name + " is a command: POST /api/command runs it"};
      return std::nullopt;
    }
    // The 0 only holds the place until the second pass has checked the value.
    assignments.push_back({*control, 0});
  }
  // Both passes walk the same unchanged object, so member i here belongs to assignments[i]. A
  // change that skips a member in one loop must skip it in the other too, or values land on the
  // wrong control.
  size_t i = 0;
  for (const auto& [name, value] : object->items()) {
    long long number = 0;
    if (!WholeNumber(value, &number)) {
      *error = {400, name + ": " + value.dump(-1, ' ', false, Json::error_handler_t::replace) + " is not a whole number"};
      return std::nullopt;
    }
    // As on the command line: the signed range, or the full 32 bits of an unsigned value.
    if (number < -0x80000000LL || number > 0xFFFFFFFFLL) {
      *error = {422, name + ": " + std::to_string(number) + " is out of range (32 bits)"};
      return std::nullopt;
    }
    // The signed and unsigned spellings of the same 32 bits meet here: 4294967295 and -1 give the
    // same LONG.
    const LONG value32 = static_cast<LONG>(static_cast<uint32_t>(number));
    // The number is passed along as text as well, because value32 can differ from what the client
    // sent.
    const std::string problem = ValueProblem(assignments[i].control, value32, std::to_string(number));
    if (!problem.empty()) {
      *error = {422, problem};
      return std::nullopt;
    }
    assignments[i++].value = value32;
  }
  return assignments;
}

std::optional<Control> ParseCommandRequest(std::string_view body, BodyError* error) {
  std::string repeated;
  const std::optional<Json> object = ParseObject(body, &repeated, error);
  if (!object) return std::nullopt;
  const auto name = object->find("name");
  // The test for a missing member must come first, as the end iterator may not be dereferenced.
  // The size test refuses any further member beside "name".
  if (name == object->end() || !name->is_string() || object->size() != 1) {
    *error = {400, "the body must be {\"name\": COMMAND}"};
    return std::nullopt;
  }
  const std::optional<Control> control = FindControl(name->get<std::string>());
  // The reverse of the test in ParseControlPatch: an ordinary control is refused here just like an
  // unknown name.
  if (!control || !control->command) {
    *error = {400, "unknown command '" + name->get<std::string>() +
                       "' (reload-defaults, save-settings or load-settings)"};
    return std::nullopt;
  }
  return control;
}

std::optional<FormatRequest> ParseFormatRequest(std::string_view body, BodyError* error) {
  std::string repeated;
  const std::optional<Json> object = ParseObject(body, &repeated, error);
  if (!object) return std::nullopt;
  if (!repeated.empty()) {
    *error = {400, repeated + " is given twice"};
    return std::nullopt;
  }
  // Width and height start at 0, meaning not given. That works because the loop accepts sizes from
  // 1 to 65535 only.
  FormatRequest request;
  for (const auto& [name, value] : object->items()) {
    long long number = 0;
    // Each branch tests the name and the value together, so a known name with a bad value, such as
    // "width": 0 or "fps": 1001, also ends in the last branch and is refused.
    if (name == "subformat" && value.is_string()) {
      request.subformat = value.get<std::string>();
      std::transform(request.subformat.begin(), request.subformat.end(), request.subformat.begin(),
                     [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    } else if ((name == "width" || name == "height") && WholeNumber(value, &number) && number > 0 &&
               number <= 65535) {
      (name == "width" ? request.width : request.height) = static_cast<long>(number);
    } else if (name == "fps" && value.is_number() && value.get<double>() > 0 && value.get<double>() <= 1000) {
      request.fps = value.get<double>();
    } else {
      *error = {400, "unexpected member '" + name + "' (the body is {\"subformat\", \"width\", \"height\", \"fps\"})"};
      return std::nullopt;
    }
  }
  // Catches members that were left out, and also a subformat given as an empty string. A missing
  // fps passes and stays nullopt.
  if (request.subformat.empty() || request.width == 0 || request.height == 0) {
    *error = {400, "the body needs subformat, width and height"};
    return std::nullopt;
  }
  return request;
}

}  // namespace orbcam
