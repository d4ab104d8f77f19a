/*
 * Derives timing, exposure and gains from the stored registers whenever Imaging is called. The
 * frame can be longer than the array readout, so the exposure limit and the frame length are built
 * from separate line counts. A soft reset drops the written value and reloads the power-on table,
 * whose colour codes of 27 come out as a gain of 1.0.
 */
#include "sim/sensors/ov7648_model.h"

#include <algorithm>

namespace sim {

using R = Ov7648Registers;

std::vector<std::pair<uint16_t, uint16_t>> Ov7648Model::PowerOnValues() const {
  // clang-format off
  return {
    {R::kGain, 0x00}, {R::kBlueGain, 27 << 2}, {R::kRedGain, 27 << 2}, {0x03, 0xA4}, {0x04, 0x30},
    {0x05, 0x88}, {0x06, 0x60}, {R::kExposure, 0x41}, {R::kPrescaler, 0x00}, {R::kControlA, 0x14},
    {0x13, 0xA3}, {R::kControlC, 0x04}, {0x15, 0x00}, {R::kExtraLines, 0x00}, {0x17, 0x1A}, {0x18, 0xBA},
    {0x19, 0x03}, {0x1A, 0xF3}, {R::kFrameExtend, 0x00}, {R::kDummyHigh, 0x80}, {R::kDummyLow, 0x00},
    {R::kFlipControl, 0x00}, {R::kStandby, 0x00},
  };
  // clang-format on
}

void Ov7648Model::WriteRegister(uint16_t reg, uint16_t value) {
  if (reg == R::kControlA && (value & 0x80) != 0) {
    // Soft reset: every register returns to its power-on value; the bit clears itself.
    Reset();
    return;
  }
  SensorModel::WriteRegister(reg, value);
}

// Integer division pairs neighbouring codes: 25 and 26 both give 12 steps, and 27 gives 13 steps,
// which is exactly 1.0. The clamp keeps code 0 at 0.2. Codes 28 to 32 form a flat stretch at 1.0,
// and 33 starts the upper slope at 1.05.
double Ov7648Model::ColourGain(int code) {
  if (code <= 27) return std::max(code - 1, 0) / 2 * (0.8 / 13.0) + 0.2;
  if (code < 33) return 1.0;
  return (code - 31) / 2 * 0.05 + 1.0;
}

SensorImaging Ov7648Model::Imaging(uint32_t bridgePixelClock) const {
  SensorImaging s;
  const int prescaler = Reg(R::kPrescaler) & 0x3F;
  const double pixelClock = static_cast<double>(bridgePixelClock) / (2.0 * prescaler + 2.0);
  const int dummy = ((Reg(R::kDummyHigh) >> 5) & 3) << 8 | (Reg(R::kDummyLow) & 0xFF);
  const int lineLength = kBaseLineLength + dummy;
  const int lines = (Reg(R::kControlC) & 0x20) ? kHalfFrameLines : kFullFrameLines;
  const int extra = Reg(R::kExtraLines) & 0xFF;
  const int frameLines = lines + (Reg(R::kFrameExtend) & 0xFF) * 256 + extra;
  s.rowSeconds = lineLength / pixelClock;
  s.frameRate = pixelClock / (static_cast<double>(lineLength) * frameLines);
  const int code = Reg(R::kExposure) & 0xFF;
  // The extra lines are added after the cap, so they always lengthen the exposure. With code 0xFF
  // and 10 extra lines in full-frame mode, 1020 is cut to 525 and becomes 535, the same as the
  // frame length when the frame extension is 0.
  const int exposureLines = std::min(code == 0 ? 1 : code * 4, lines) + extra;
  s.exposureSeconds = exposureLines * s.rowSeconds;
  const int gainCode = Reg(R::kGain) & 0x3F;
  const double coarse = ((gainCode & 0x10) ? 2.0 : 1.0) * ((gainCode & 0x20) ? 2.0 : 1.0);
  s.gain = ((gainCode & 0x0F) / 16.0 + 1.0) * coarse;
  s.colourGain = {ColourGain((Reg(R::kRedGain) >> 2) & 0x3F), 1.0, ColourGain((Reg(R::kBlueGain) >> 2) & 0x3F)};
  s.mirror = (Reg(R::kControlA) & 0x40) != 0;
  s.flip = (Reg(R::kFlipControl) & 0x80) != 0;
  s.standby = (Reg(R::kStandby) & 0x20) != 0;
  return s;
}

}  // namespace sim
