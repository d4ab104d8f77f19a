// Reads a PNG or PPM picture for use as the scene.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sim {

struct RgbImage {
  int width = 0;
  int height = 0;
  std::vector<float> rgb;  // interleaved R, G, B, each 0..1
};

// The largest picture a scene takes (a PNG or PPM header asking for more is refused before its data
// is decoded) and the largest file read for one.
inline constexpr uint64_t kMaxPicturePixels = 2048ull * 2048;
inline constexpr size_t kMaxPictureFileBytes = size_t{64} << 20;

// PNG (any colour type, via libpng) or binary/plain PPM (P6, P3), from a regular file. False with a
// message on failure (a file of another kind, too large a file or picture, malformed data).
bool LoadPictureFile(const std::string& path, RgbImage* out, std::string* error);

// Bilinear resampling to width x height.
RgbImage ResizeImage(const RgbImage& in, int width, int height);

}  // namespace sim
