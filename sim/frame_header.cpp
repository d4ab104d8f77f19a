#include "sim/frame_header.h"

#include <algorithm>
#include <cmath>

namespace sim {
namespace {

// Where the two low bits of each area sum (values 20..28) live: header byte and bit position.
// The upper sixteen bits are big-endian in bytes 15 + 2k, 16 + 2k.
struct LowBits {
  int byte;
  int shift;
};
constexpr LowBits kAreaLowBits[9] = {
    {33, 0}, {33, 2}, {33, 4}, {33, 6},  // values 20..23
    {34, 0}, {34, 2},                    // values 24, 25
    {35, 4},                             // value 26
    {36, 6},                             // value 27
    {55, 6},                             // value 28
};
constexpr int kAreaFirstByte = 15;
// Colour sums: upper sixteen bits big-endian in bytes 43 + 2k, 44 + 2k; bit 0 in byte 55 bit k.
constexpr int kColourFirstByte = 43;
constexpr int kColourLowByte = 55;

}  // namespace

FrameHeader PackFrameHeader(const FrameStatusFields& f) {
  FrameHeader h{};
  h[0] = static_cast<uint8_t>((f.rawFrame ? 0x01 : 0) | (f.quantSelect ? 0x02 : 0) | (f.skipFrame ? 0x08 : 0));
  h[1] = static_cast<uint8_t>((f.qualityRaise & 7) << 5);
  for (int k = 0; k < 9; ++k) {
    const uint32_t v = std::min(f.areaSums[k], kAreaSumMax);
    const uint32_t upper = v >> 2;
    h[kAreaFirstByte + 2 * k] = static_cast<uint8_t>(upper >> 8);
    h[kAreaFirstByte + 2 * k + 1] = static_cast<uint8_t>(upper & 0xFF);
    h[kAreaLowBits[k].byte] |= static_cast<uint8_t>((v & 3) << kAreaLowBits[k].shift);
  }
  for (int k = 0; k < 6; ++k) {
    const uint32_t v = std::min(f.colourSums[k], kColourSumMax);
    const uint32_t upper = v >> 1;
    h[kColourFirstByte + 2 * k] = static_cast<uint8_t>(upper >> 8);
    h[kColourFirstByte + 2 * k + 1] = static_cast<uint8_t>(upper & 0xFF);
    h[kColourLowByte] |= static_cast<uint8_t>((v & 1) << k);
  }
  return h;
}

void MeasureStatistics(const PictureMeasures& m, uint32_t windowPixels, FrameStatusFields* f) {
  const double areaPixels = windowPixels / 9.0;
  for (int k = 0; k < 9; ++k) {
    const double v = std::round(m.areaMeanY[k] * areaPixels / 32.0);
    f->areaSums[k] = static_cast<uint32_t>(std::min<double>(v, kAreaSumMax));
  }
  // A window no pixel fell into reports zero sums.
  for (int w = 0; w < 2; ++w) {
    const ColourWindowSums& sums = m.colourWindows[w];
    for (int c = 0; c < 3; ++c) {
      const double mean = sums.pixels == 0 ? 0.0 : static_cast<double>(sums.rgb[c]) / static_cast<double>(sums.pixels);
      f->colourSums[3 * w + c] = static_cast<uint32_t>(std::min<double>(std::round(mean * kColourSumScale), kColourSumMax));
    }
  }
}

}  // namespace sim
