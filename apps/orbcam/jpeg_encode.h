// Pictures as JPEG for the browser: libjpeg-turbo's baseline encoder on rows of R, G, B.
#pragma once

#include <cstdint>
#include <vector>

namespace orbcam {

// `rgb` holds `height` rows top-down of `width` pixels R, G, B. Empty on a failure.
std::vector<uint8_t> EncodeJpeg(const uint8_t* rgb, int width, int height, int quality = 85);

}  // namespace orbcam
