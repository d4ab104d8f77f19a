/*
 * Turns the chip's stored registers into the timing, exposure and gain figures a picture is
 * rendered with. Writes are kept by the base class, except that a soft reset reloads the power-on
 * table and discards the written value. Imaging works everything out afresh on each call, so a
 * register write shows in the next result.
 */
#include "sim/sensors/ov7630_model.h"

#include <algorithm>

namespace sim {

using R = Ov7630Registers;

std::vector<std::pair<uint16_t, uint16_t>> Ov7630Model::PowerOnValues() const {
  // clang-format off
  return {
    {R::kGain, 0x00}, {R::kBlueGain, 0x80}, {R::kRedGain, 0x80}, {0x03, 0x84}, {0x06, 0x80},
    {0x0C, 0x20}, {0x0D, 0x20}, {R::kExposure, 0x41}, {R::kPrescaler, 0x00}, {R::kControlA, 0x14},
    {0x13, 0xA3}, {R::kControlC, 0x04}, {0x17, 0x1A}, {0x18, 0xBA}, {0x19, 0x03}, {0x1A, 0xF3},
    {R::kDummyHigh, 0x80}, {R::kDummyLow, 0x00}, {R::kFlipControl, 0x00}, {R::kStandby, 0x00},
  };
  // clang-format on
}

void Ov7630Model::WriteRegister(uint16_t reg, uint16_t value) {
  if (reg == R::kControlA && (value & 0x80) != 0) {
    // Soft reset: every register returns to its power-on value; the bit clears itself.
    Reset();
    return;
  }
  SensorModel::WriteRegister(reg, value);
}

SensorImaging Ov7630Model::Imaging(uint32_t bridgePixelClock) const {
  SensorImaging s;
  const int prescaler = Reg(R::kPrescaler) & 0x3F;
  const double pixelClock = static_cast<double>(bridgePixelClock) / (2.0 * prescaler + 2.0);
  // Bits 6-5 supply the high part: the power-on 0x80 shifts to 4 and masks to 0, giving no dummy
  // pixels, while 0xA0 with a low byte of 0x10 gives 256 + 16 = 272.
  const int dummy = ((Reg(R::kDummyHigh) >> 5) & 3) << 8 | (Reg(R::kDummyLow) & 0xFF);
  const int lineLength = kBaseLineLength + dummy;
  const int lines = (Reg(R::kControlC) & 0x20) ? kHalfFrameLines : kFullFrameLines;
  s.rowSeconds = lineLength / pixelClock;
  s.frameRate = pixelClock / (static_cast<double>(lineLength) * lines);
  const int code = Reg(R::kExposure) & 0xFF;
  // Code 0 still exposes one line, and the frame is the ceiling: 0x41 gives 260 lines, while 0xFF
  // asks for 1020 and gets 525 in full-frame mode.
  const int exposureLines = std::min(code == 0 ? 1 : code * 4, lines);
  s.exposureSeconds = exposureLines * s.rowSeconds;
  const int gainCode = Reg(R::kGain) & 0x3F;
  const double coarse = ((gainCode & 0x10) ? 2.0 : 1.0) * ((gainCode & 0x20) ? 2.0 : 1.0);
  s.gain = ((gainCode & 0x0F) / 16.0 + 1.0) * coarse;
  s.colourGain = {(Reg(R::kRedGain) >> 3) / 31.0 + 0.5, 1.0, (Reg(R::kBlueGain) >> 3) / 31.0 + 0.5};
  s.mirror = (Reg(R::kControlA) & 0x40) == 0;
  s.flip = (Reg(R::kFlipControl) & 0x80) == 0;
  s.standby = (Reg(R::kStandby) & 0x20) != 0;
  return s;
}

}  // namespace sim
