// Reads a PNG or PPM picture for use as the scene.
#pragma once

#include <string>
#include <vector>

namespace sim {

struct RgbImage {
  int width = 0;
  int height = 0;
  std::vector<float> rgb;  // interleaved R, G, B, each 0..1
};

// PNG (any colour type, via libpng) or binary/plain PPM (P6, P3). False with a message on failure.
bool LoadPictureFile(const std::string& path, RgbImage* out, std::string* error);

// Bilinear resampling to width x height.
RgbImage ResizeImage(const RgbImage& in, int width, int height);

}  // namespace sim
