#include "sim/sensors/igt99268_model.h"

#include <algorithm>
#include <cmath>

namespace sim {

using R = Igt99268Registers;

namespace {
// Step of the chip's loop per picture: a part of the way in the logarithm of the error, and at
// most a factor of four.
constexpr double kLoopGain = 0.6;
constexpr double kLargestStep = 4.0;
constexpr double kShortestProduct = 1e-5;
}  // namespace

std::vector<std::pair<uint16_t, uint16_t>> Igt99268Model::PowerOnValues() const {
  // clang-format off
  return {
    {R::kLineLow, 0x00}, {R::kLineHigh, 0x03}, {R::kFrameLow, 0x00}, {R::kFrameHigh, 0x02},
    {R::kAeMode, 0x04}, {R::kManualLinesLow, 0x00}, {R::kManualLinesHigh, 0x01}, {R::kManualGain, 0x40},
    {R::kClockScale, 0xA4}, {R::kPowerMode, 0x07},
  };
  // clang-format on
}

void Igt99268Model::Reset() {
  SensorModel::Reset();
  product_ = 0.01;
}

bool Igt99268Model::Automatic() const { return (Reg(R::kAeMode) & 0x3F) == 7; }

SensorImaging Igt99268Model::Imaging(uint32_t bridgePixelClock) const {
  SensorImaging s;
  const int scaleCode = Reg(R::kClockScale) & 3;
  const double scale = scaleCode == 0 ? 1.0 : (scaleCode == 1 ? 2.0 : 4.0);
  const double pixelClock = bridgePixelClock * scale / 4.0;
  const double line = ((Reg(R::kLineHigh) & 3) << 8 | Reg(R::kLineLow)) + 1;
  const int frameLines = ((Reg(R::kFrameHigh) & 0x0F) << 8 | Reg(R::kFrameLow)) + 1;
  s.frameRate = pixelClock / (line * frameLines);
  s.rowSeconds = line / pixelClock;
  const double frameSeconds = frameLines * s.rowSeconds;
  longestProduct_ = frameSeconds * kMaxGain;
  if (Automatic()) {
    // The loop's product as time first, up to one frame, then as gain.
    const double product = std::clamp(product_, kShortestProduct, longestProduct_);
    s.exposureSeconds = std::min(product, frameSeconds);
    s.gain = product / s.exposureSeconds;
  } else {
    const int lines = std::clamp(Reg(R::kManualLinesHigh) << 8 | Reg(R::kManualLinesLow), 1, frameLines);
    s.exposureSeconds = lines * s.rowSeconds;
    s.gain = Reg(R::kManualGain) / 64.0;
  }
  s.mirror = (Reg(R::kMirror) & 1) != 0;
  s.standby = (Reg(R::kPowerMode) & 7) == 1;
  return s;
}

void Igt99268Model::FrameCaptured(double meanLuminance) {
  if (!Automatic()) return;
  const double measured = std::max(meanLuminance, 1.0);
  const double step = std::clamp(std::pow(kAim / measured, kLoopGain), 1.0 / kLargestStep, kLargestStep);
  product_ = std::clamp(product_ * step, kShortestProduct, longestProduct_);
}

}  // namespace sim
