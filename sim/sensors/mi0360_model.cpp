/*
 * Models the MI0360's register writes and derives the picture's timing and gains from them.
 * WriteRegister either stores a value, queues it while the hold bit is set, or resets the chip.
 * Imaging reads only stored values, so queued writes show no effect until the hold bit is cleared.
 */
#include "sim/sensors/mi0360_model.h"

#include <algorithm>

namespace sim {

using R = Mi0360Registers;

std::vector<std::pair<uint16_t, uint16_t>> Mi0360Model::PowerOnValues() const {
  // clang-format off
  return {
    {0x01, 0x000C}, {0x02, 0x0014}, {0x03, 0x01E1}, {R::kWindowWidth, 0x0281}, {R::kHBlank, 0x0009},
    {R::kVBlank, 0x0019}, {R::kControl, 0x0002}, {R::kExposure, 0x01E0}, {R::kClockDivider, 0x0000},
    {R::kReadMode, 0x1000}, {R::kGreenGain1, 0x0020}, {R::kBlueGain, 0x0020}, {R::kRedGain, 0x0020},
    {R::kGreenGain2, 0x0020}, {R::kBlankMode, 0x0000},
  };
  // clang-format on
}

void Mi0360Model::Reset() {
  SensorModel::Reset();
  held_.clear();
}

void Mi0360Model::WriteRegister(uint16_t reg, uint16_t value) {
  // Checked before the hold, so a reset works during a hold too and drops the queued writes.
  if (reg == R::kReset && (value & 1) != 0) {
    Reset();
    return;
  }
  if (reg != R::kControl && (Reg(R::kControl) & 1) != 0) {
    held_.emplace_back(reg, value);
    return;
  }
  SensorModel::WriteRegister(reg, value);
  if (reg == R::kControl && (value & 1) == 0 && !held_.empty()) {
    auto held = std::move(held_);
    held_.clear();
    // Replayed in the order written, so the last write to a register wins.
    for (const auto& [r, v] : held) SensorModel::WriteRegister(r, v);
  }
}

// The coarse ranges use the low seven bits with growing steps: 32 gives 1.0, 160 gives 32 / 16 =
// 2.0, 448 gives 64 / 8 = 8.0. Codes between the ranges give 1.0.
double Mi0360Model::CodeGain(uint16_t c) {
  c &= 0x7FF;
  if (c <= 63) return c / 32.0;
  if (c >= 160 && c <= 255) return (c & 0x7F) / 16.0;
  if (c >= 448 && c <= 511) return (c & 0x7F) / 8.0;
  if (c >= 960 && c <= 1023) return (c & 0x7F) / 4.0;
  if (c >= 1984) return (c & 0x7F) / 2.0;
  return 1.0;
}

SensorImaging Mi0360Model::Imaging(uint32_t bridgePixelClock) const {
  SensorImaging s;
  const double pixelClock = static_cast<double>(bridgePixelClock) / ((Reg(R::kClockDivider) & 0x1F) + 2);
  const int mode = Reg(R::kBlankMode);
  const int overhead = (mode & 2) ? 121 : (mode & 1) ? 113 : 107;
  const double line = (Reg(R::kWindowWidth) & 0x3FF) + (Reg(R::kHBlank) & 0x3FF) + 1 + overhead;
  const int exposure = std::max(1, Reg(R::kExposure) & 0xFFF);
  // At power-on 25 + 483 = 508 lines; an exposure of 600 lines stretches the frame to 601.
  const int frameLines = std::max((Reg(R::kVBlank) & 0xFFF) + 483, exposure + 1);
  s.frameRate = pixelClock / (line * frameLines);
  s.rowSeconds = line / pixelClock;
  s.exposureSeconds = exposure * s.rowSeconds;
  s.gain = 1.0;
  const double green = (CodeGain(Reg(R::kGreenGain1)) + CodeGain(Reg(R::kGreenGain2))) / 2;
  s.colourGain = {CodeGain(Reg(R::kRedGain)), green, CodeGain(Reg(R::kBlueGain))};
  s.mirror = (Reg(R::kReadMode) & 0x4000) != 0;
  s.flip = (Reg(R::kReadMode) & 0x8000) != 0;
  s.standby = (Reg(R::kControl) & 0x02) == 0;
  return s;
}

}  // namespace sim
