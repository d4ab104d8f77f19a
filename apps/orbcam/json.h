// The --json output: nlohmann's values, printed on one line with ", " and ": " between members as
// orbcam has always printed them.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace orbcam {

using Json = nlohmann::ordered_json;

// One line without the newline. Text that is not UTF-8 (registry data can be anything) has its
// bad bytes replaced rather than failing the output.
std::string JsonLine(const Json& value);

// A JSON string literal, quotes included.
std::string JsonString(std::string_view text);

}  // namespace orbcam
