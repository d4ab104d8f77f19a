/*
 * Derives the picture's timing, gains and orientation from the HV7131R's registers. Imaging
 * computes them afresh from the current register values on each call and keeps no state. Times are
 * counted in pixel clocks and divided by the pixel clock at the end.
 */
#include "sim/sensors/hv7131r_model.h"

namespace sim {

using R = Hv7131rRegisters;

std::vector<std::pair<uint16_t, uint16_t>> Hv7131rModel::PowerOnValues() const {
  // clang-format off
  return {
    {R::kControl, 0x08}, {R::kPower, 0x01}, {R::kHBlankHigh, 0x00}, {R::kHBlankLow, 0xD0}, {R::kVBlankHigh, 0x00},
    {R::kVBlankLow, 0x08}, {R::kExposureHigh, 0x01}, {0x26, 0x00}, {0x27, 0x00}, {R::kGain, 0x08},
    {R::kRedGain, 0x10}, {R::kGreenGain, 0x10}, {R::kBlueGain, 0x10},
  };
  // clang-format on
}

SensorImaging Hv7131rModel::Imaging(uint32_t bridgePixelClock) const {
  SensorImaging s;
  const int control = Reg(R::kControl);
  // Divider code 0 already halves the clock, code 1 quarters it.
  const double pixelClock = static_cast<double>(bridgePixelClock >> (((control >> 4) & 7) + 1));
  if (pixelClock <= 0) {
    s.standby = true;
    return s;
  }
  const double h = Reg(R::kHBlankHigh) << 8 | Reg(R::kHBlankLow);
  const double v = Reg(R::kVBlankHigh) << 8 | Reg(R::kVBlankLow);
  const double line = h + kReadoutColumns;
  const double blankFrame = ((control & 0x08) ? 4 * h + 2048 : 0) + line * (v + kReadoutRows);
  uint32_t exposure = Reg(R::kExposureHigh) << 16 | Reg(0x26) << 8 | Reg(0x27);
  if (exposure == 0) exposure = 1;
  // An exposure longer than the frame stretches it by the vertical blank's lines.
  const double frame = exposure < blankFrame ? blankFrame : exposure + v * line;
  s.frameRate = pixelClock / frame;
  s.rowSeconds = line / pixelClock;
  s.exposureSeconds = exposure / pixelClock;
  s.gain = Reg(R::kGain) / 16.0 + 0.5;
  // The power-on code 0x10 gives 16 / 32 + 0.5 = 1.0.
  auto colour = [this](uint16_t reg) { return (Reg(reg) & 0x3F) / 32.0 + 0.5; };
  s.colourGain = {colour(R::kRedGain), colour(R::kGreenGain), colour(R::kBlueGain)};
  s.mirror = (control & 0x02) != 0;
  s.flip = (control & 0x01) != 0;
  s.standby = (Reg(R::kPower) & 0x08) != 0;
  return s;
}

}  // namespace sim
