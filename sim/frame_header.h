// The 56-byte status header that follows each start marker, packed the way the bridge lays out its
// flags and measurements. It describes the payload that came before it.
#pragma once

#include <array>
#include <cstdint>

#include "sim/scene.h"

namespace sim {

constexpr uint8_t kStartMarker[6] = {0xFF, 0xFF, 0x00, 0xC4, 0xC4, 0x96};
constexpr int kHeaderSize = 56;
constexpr uint32_t kAreaSumMax = (1u << 18) - 1;
constexpr uint32_t kColourSumMax = (1u << 17) - 1;
// Colour sums report the mean linear level of the pixels a detection window counted, times this
// factor (a mean of 255 stays in 17 bits).
constexpr double kColourSumScale = 512.0;

struct FrameStatusFields {
  bool rawFrame = false;
  bool quantSelect = false;
  bool skipFrame = false;
  uint8_t qualityRaise = 0;              // value 10, 3 bits
  std::array<uint32_t, 9> areaSums{};    // values 20..28, 18 bits each
  std::array<uint32_t, 6> colourSums{};  // values 35..40: R, G, B of window 1, then of window 2
};

using FrameHeader = std::array<uint8_t, kHeaderSize>;

FrameHeader PackFrameHeader(const FrameStatusFields& fields);

// The luminance area sums (sum of output Y over an area / 32, referred to the bridge's window size so
// that 32 x the sums x 9 / window pixels gives the mean) and the colour-window sums of a picture:
// values 35..37 from the first detection window, 38..40 from the second.
void MeasureStatistics(const PictureMeasures& measures, uint32_t windowPixels, FrameStatusFields* fields);

}  // namespace sim
