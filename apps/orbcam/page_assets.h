// The control panel `orbcam serve` hands out, built into the program (apps/orbcam/page).
#pragma once

#include <string_view>

namespace orbcam {

std::string_view PageHtml();    // the page; "{{TOKEN}}" stands where the run's token goes
std::string_view PageScript();  // app.js
std::string_view PageStyle();   // app.css

}  // namespace orbcam
