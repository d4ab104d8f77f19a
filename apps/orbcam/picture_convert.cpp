/*
 * Converts whole frames between packed RGB, planar I420 and planar 4:4:4, each into a newly
 * allocated vector. Functions that take the driver's image read it through BgrRow, which undoes
 * the bottom-up order. Those that produce Y, Cb and Cr compute in doubles with ToYcc and come down
 * to bytes in Clamp as the last step.
 */
#include "apps/orbcam/picture_convert.h"

#include <algorithm>
#include <cmath>

namespace orbcam {
namespace {

// Rounds before limiting, so 254.6 gives 255 and -3.2 gives 0. Without the limit, the cast would
// wrap an overshoot round to the other end of the range.
uint8_t Clamp(double v) { return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

struct Ycc {
  double y, cb, cr;
};

// The weights of each chroma sum to zero, so a grey pixel gives Cb = Cr = 128. The result stays
// unrounded so that BgrToI420 can average it first.
Ycc ToYcc(double r, double g, double b) {
  return {0.299 * r + 0.587 * g + 0.114 * b, 128.0 - 0.168736 * r - 0.331264 * g + 0.5 * b,
          128.0 + 0.5 * r - 0.418688 * g - 0.081312 * b};
}

// Row y (from the top) of the driver's RGB24 image, which is a bottom-up bitmap.
const uint8_t* BgrRow(const uint8_t* bgr, int width, int height, int y) {
  // Rows are taken as packed, with no padding: in a 4x2 image, row 0 starts at byte (2 - 1 - 0) *
  // 4 * 3 = 12.
  return bgr + static_cast<size_t>(height - 1 - y) * width * 3;
}

}  // namespace

std::vector<uint8_t> BgrToRgb(const uint8_t* bgr, int width, int height) {
  std::vector<uint8_t> rgb(RgbSize(width, height));
  for (int y = 0; y < height; ++y) {
    const uint8_t* in = BgrRow(bgr, width, height, y);
    uint8_t* out = &rgb[static_cast<size_t>(y) * width * 3];
    for (int x = 0; x < width * 3; x += 3) {
      out[x] = in[x + 2];
      out[x + 1] = in[x + 1];
      out[x + 2] = in[x];
    }
  }
  return rgb;
}

std::vector<uint8_t> I420ToRgb(const uint8_t* i420, int width, int height) {
  std::vector<uint8_t> rgb(RgbSize(width, height));
  const uint8_t* yPlane = i420;
  const uint8_t* uPlane = yPlane + static_cast<size_t>(width) * height;
  const uint8_t* vPlane = uPlane + static_cast<size_t>(width / 2) * (height / 2);
  const int chromaWidth = width / 2;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // An odd last column has no chroma sample of its own and borrows its neighbour's: at width 5
      // there are 2 samples per row, and x = 4 would ask for sample 2, so it is held to 1.
      const int cx = std::min(x / 2, chromaWidth - 1);
      const int cy = std::min(y / 2, height / 2 - 1);
      const double luma = yPlane[static_cast<size_t>(y) * width + x];
      const double cb = uPlane[static_cast<size_t>(cy) * chromaWidth + cx] - 128.0;
      const double cr = vPlane[static_cast<size_t>(cy) * chromaWidth + cx] - 128.0;
      uint8_t* out = &rgb[(static_cast<size_t>(y) * width + x) * 3];
      out[0] = Clamp(luma + 1.402 * cr);
      out[1] = Clamp(luma - 0.344136 * cb - 0.714136 * cr);
      out[2] = Clamp(luma + 1.772 * cb);
    }
  }
  return rgb;
}

std::vector<uint8_t> BgrToI420(const uint8_t* bgr, int width, int height) {
  std::vector<uint8_t> out(I420Size(width, height));
  const int chromaWidth = width / 2;
  uint8_t* u = out.data() + static_cast<size_t>(width) * height;
  uint8_t* v = u + static_cast<size_t>(chromaWidth) * (height / 2);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const uint8_t* p = BgrRow(bgr, width, height, y) + x * 3;
      out[static_cast<size_t>(y) * width + x] = Clamp(ToYcc(p[2], p[1], p[0]).y);
    }
  for (int cy = 0; cy < height / 2; ++cy)
    for (int cx = 0; cx < chromaWidth; ++cx) {
      double cb = 0, cr = 0;
      for (int dy = 0; dy < 2; ++dy)
        for (int dx = 0; dx < 2; ++dx) {
          const uint8_t* p = BgrRow(bgr, width, height, cy * 2 + dy) + (cx * 2 + dx) * 3;
          const Ycc c = ToYcc(p[2], p[1], p[0]);
          cb += c.cb;
          cr += c.cr;
        }
      // Rounded once, after averaging: a Cb sum of 510 gives 127.5 and is stored as 128.
      u[static_cast<size_t>(cy) * chromaWidth + cx] = Clamp(cb / 4);
      v[static_cast<size_t>(cy) * chromaWidth + cx] = Clamp(cr / 4);
    }
  return out;
}

std::vector<uint8_t> BgrToYuv444(const uint8_t* bgr, int width, int height) {
  const size_t plane = static_cast<size_t>(width) * height;
  std::vector<uint8_t> out(plane * 3);
  for (size_t i = 0; i < plane; ++i) {
    const uint8_t* p = BgrRow(bgr, width, height, static_cast<int>(i / width)) + (i % width) * 3;
    const Ycc c = ToYcc(p[2], p[1], p[0]);
    out[i] = Clamp(c.y);
    out[plane + i] = Clamp(c.cb);
    out[2 * plane + i] = Clamp(c.cr);
  }
  return out;
}

}  // namespace orbcam
