// Conversions between the driver's two output layouts and what the capture files hold, all in the
// JFIF (BT.601 full range) colour space the camera's JPEG frames use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace orbcam {

// The driver's RGB24 image is a bitmap as the platform lays out 24-bit RGB: pixels B, G, R, the
// bottom row first. Every conversion here gives rows top-down.

// The driver's RGB24 image to rows of R, G, B.
std::vector<uint8_t> BgrToRgb(const uint8_t* bgr, int width, int height);
// An I420 image (Y plane, then U and V at half size) to rows of R, G, B.
std::vector<uint8_t> I420ToRgb(const uint8_t* i420, int width, int height);
// The driver's RGB24 image to I420 (chroma averaged over each 2x2 block).
std::vector<uint8_t> BgrToI420(const uint8_t* bgr, int width, int height);
// The driver's RGB24 image to planar 4:4:4 Y, Cb, Cr.
std::vector<uint8_t> BgrToYuv444(const uint8_t* bgr, int width, int height);

// Bytes of one image of each layout.
inline size_t RgbSize(int width, int height) { return static_cast<size_t>(width) * height * 3; }
inline size_t I420Size(int width, int height) {
  return static_cast<size_t>(width) * height + 2 * (static_cast<size_t>(width / 2) * (height / 2));
}

}  // namespace orbcam
