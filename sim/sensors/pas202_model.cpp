/*
 * Keeps two copies of the registers: the written ones in the base class and the ones in effect in
 * active_. Writes change the first copy, a latch write copies it to the second, and Imaging reads
 * the second alone. A host can thus change several timing registers and have them act together.
 */
#include "sim/sensors/pas202_model.h"

#include <algorithm>

namespace sim {

using R = Pas202Registers;

std::vector<std::pair<uint16_t, uint16_t>> Pas202Model::PowerOnValues() const {
  // clang-format off
  return {
    {R::kClockDivider, 0x04}, {R::kLineExtra, 0x40}, {R::kFrameHigh, 0x07}, {R::kFrameLow, 0x27},
    {R::kBlueGain, 0x00}, {R::kGreenGain, 0x00}, {R::kRedGain, 0x00}, {R::kOffsetLow, 0x00},
    {R::kOffsetHigh, 0x80}, {R::kGain, 0x00},
  };
  // clang-format on
}

void Pas202Model::Latch() {
  for (size_t r = 0; r < active_.size(); ++r) active_[r] = ReadRegister(static_cast<uint16_t>(r));
}

// Latches without counting, so that the power-on values are in effect before the host's first
// latch write.
void Pas202Model::Reset() {
  SensorModel::Reset();
  Latch();
}

void Pas202Model::WriteRegister(uint16_t reg, uint16_t value) {
  SensorModel::WriteRegister(reg, value);
  if (reg == R::kLatch && (value & 1) != 0) {
    Latch();
    ++latches_;
    // The base-class write clears the bit without entering this override again.
    SensorModel::WriteRegister(reg, value & ~1);
  }
}

SensorImaging Pas202Model::Imaging(uint32_t bridgePixelClock) const {
  SensorImaging s;
  const int chipDivider = active_[R::kClockDivider] & 0x3F;
  if (chipDivider == 0) {  // no clock: no picture
    s.standby = true;
    return s;
  }
  const double pixelClock = static_cast<double>(bridgePixelClock) / chipDivider;
  const double line = 644 + 2 * active_[R::kLineExtra];
  // At power-on this is 7 * 64 + 39 = 487, so the frame has 488 lines; the offset is 256, leaving
  // 231 exposed lines. An offset past the stored length is held at one line.
  const int stored = (active_[R::kFrameHigh] << 6) | (active_[R::kFrameLow] & 0x3F);
  const int offset = (active_[R::kOffsetHigh] << 1) | (active_[R::kOffsetLow] & 1);
  const int lines = std::max(1, stored - offset);
  s.frameRate = pixelClock / (line * (stored + 1));
  s.rowSeconds = line / pixelClock;
  s.exposureSeconds = lines * s.rowSeconds;
  s.gain = (active_[R::kGain] & 0x1F) / 8.0 + 1.0;
  auto colour = [this](uint16_t reg) { return (active_[reg] & 0x0F) / 8.0 + 1.0; };
  s.colourGain = {colour(R::kRedGain), colour(R::kGreenGain), colour(R::kBlueGain)};
  return s;
}

}  // namespace sim
