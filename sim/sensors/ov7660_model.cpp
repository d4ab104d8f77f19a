/*
 * Computes the picture's timing, exposure and gains from the stored registers on each Imaging
 * call. Dummy lines lengthen the frame and raise the exposure limit with it, while extra lines are
 * added to both afterwards. A soft reset replaces the register contents with the power-on table
 * rather than storing the written value.
 */
#include "sim/sensors/ov7660_model.h"

#include <algorithm>

namespace sim {

using R = Ov7660Registers;

std::vector<std::pair<uint16_t, uint16_t>> Ov7660Model::PowerOnValues() const {
  // clang-format off
  return {
    {R::kGain, 0x00}, {R::kBlueGain, 15 << 3}, {R::kRedGain, 15 << 3}, {0x03, 0x00}, {0x04, 0x00},
    {R::kSleep, 0x01}, {R::kExposure, 0x40}, {R::kClock, 0x80}, {R::kControlA, 0x00}, {0x13, 0x8F},
    {0x17, 0x11}, {0x18, 0x61}, {0x19, 0x03}, {0x1A, 0x7B}, {R::kMirrorFlip, 0x00},
    {R::kDummyPixelsHigh, 0x00}, {R::kDummyPixelsLow, 0x00}, {R::kExtraLinesLow, 0x00},
    {R::kExtraLinesHigh, 0x00}, {R::kDummyLinesLow, 0x00}, {R::kDummyLinesHigh, 0x00},
  };
  // clang-format on
}

void Ov7660Model::WriteRegister(uint16_t reg, uint16_t value) {
  if (reg == R::kControlA && (value & 0x80) != 0) {
    // Soft reset: every register returns to its power-on value; the bit clears itself.
    Reset();
    return;
  }
  SensorModel::WriteRegister(reg, value);
}

// Two slopes meet at a flat stretch: code 15 reaches 0.3 + 0.7 = 1.0, codes 16 and 17 stay there,
// and 31 gives 1.0 + 14 * (0.6 / 14) = 1.6.
double Ov7660Model::ColourGain(int code) {
  if (code <= 15) return 0.3 + code * (0.7 / 15.0);
  if (code < 18) return 1.0;
  return 1.0 + (code - 17) * (0.6 / 14.0);
}

SensorImaging Ov7660Model::Imaging(uint32_t bridgePixelClock) const {
  SensorImaging s;
  const int clock = Reg(R::kClock);
  // Bit 6 overrides the prescaler bits. The power-on 0x80 has bit 6 clear and a prescaler of 0, so
  // it also divides by 2.
  const double divisor = (clock & 0x40) ? 2.0 : 2.0 * (clock & 0x3F) + 2.0;
  const double pixelClock = static_cast<double>(bridgePixelClock) / divisor;
  const int dummyPixels = ((Reg(R::kDummyPixelsHigh) >> 4) & 7) << 8 | (Reg(R::kDummyPixelsLow) & 0xFF);
  const int lineLength = kBaseLineLength + dummyPixels;
  const int lines = kBaseFrameLines + ((Reg(R::kDummyLinesHigh) & 0xFF) << 8 | (Reg(R::kDummyLinesLow) & 0xFF));
  const int extra = (Reg(R::kExtraLinesHigh) & 0xFF) << 8 | (Reg(R::kExtraLinesLow) & 0xFF);
  s.rowSeconds = lineLength / pixelClock;
  s.frameRate = pixelClock / (static_cast<double>(lineLength) * (lines + extra));
  const int code = Reg(R::kExposure) & 0xFF;
  // The cap includes the dummy lines: code 0xFF asks for 1020 lines and gets 508 without dummy
  // lines, but 608 with 100 of them. Extra lines come on top of the cap.
  const int exposureLines = std::min(code == 0 ? 1 : code * 4, lines) + extra;
  s.exposureSeconds = exposureLines * s.rowSeconds;
  const int gainCode = Reg(R::kGain) & 0xFF;
  double coarse = 1.0;
  // The doubling bits multiply, so their order has no meaning: 0x30 gives 4.0, and 0xFF gives
  // 1.9375 * 16 = 31.
  for (int bit = 4; bit < 8; ++bit)
    if (gainCode & (1 << bit)) coarse *= 2.0;
  s.gain = ((gainCode & 0x0F) / 16.0 + 1.0) * coarse;
  s.colourGain = {ColourGain((Reg(R::kRedGain) >> 3) & 0x1F), 1.0, ColourGain((Reg(R::kBlueGain) >> 3) & 0x1F)};
  s.mirror = (Reg(R::kMirrorFlip) & 0x20) != 0;
  s.flip = (Reg(R::kMirrorFlip) & 0x10) != 0;
  s.standby = (Reg(R::kSleep) & 0x10) != 0;
  return s;
}

}  // namespace sim
