// Small helpers for the --json output.
#pragma once

#include <string>
#include <string_view>

namespace orbcam {

// A JSON string literal, quotes included.
std::string JsonString(std::string_view text);

}  // namespace orbcam
