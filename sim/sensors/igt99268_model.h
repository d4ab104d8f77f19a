// The IGT99268 as the picture sees it: a line of registers 0x14:0x15 + 1 and a frame of registers
// 0x16:0x17 + 1 at a pixel clock of input x 1, 2 or 4 (register 0xCE bits 1-0) / 4, and its own
// automatic exposure: with register 0x8D at 7 the chip meters every picture it delivers and moves
// exposure time and gain toward its brightness aim; at 4 it exposes the lines of registers
// 0x9B:0x9C with the gain of register 0xA2 (64 = unity).
#pragma once

#include "sim/sensors/sensor_model.h"

namespace sim {

struct Igt99268Registers {
  static constexpr uint16_t kLineLow = 0x14;    // line length - 1, bits 7-0
  static constexpr uint16_t kLineHigh = 0x15;   // bits 1-0: bits 9-8
  static constexpr uint16_t kFrameLow = 0x16;   // frame lines - 1, bits 7-0
  static constexpr uint16_t kFrameHigh = 0x17;  // bits 3-0: bits 11-8
  static constexpr uint16_t kMirror = 0x24;     // bit 0
  static constexpr uint16_t kAeMode = 0x8D;     // 7 automatic, 4 manual
  static constexpr uint16_t kManualLinesLow = 0x9B;
  static constexpr uint16_t kManualLinesHigh = 0x9C;
  static constexpr uint16_t kManualGain = 0xA2;  // 64 = unity
  static constexpr uint16_t kClockScale = 0xCE;  // bits 1-0: 0 x1, 1 x2, 3 x4
  static constexpr uint16_t kPowerMode = 0xD1;   // bits 2-0: 1 powered down
};

class Igt99268Model : public SensorModel {
 public:
  using SensorModel::SensorModel;
  void Reset() override;
  SensorImaging Imaging(uint32_t bridgePixelClock) const override;
  void FrameCaptured(double meanLuminance) override;

  // The brightness (mean luminance 0..255) the chip's automatic exposure aims at.
  static constexpr double kAim = 120.0;
  static constexpr double kMaxGain = 8.0;

 protected:
  std::vector<std::pair<uint16_t, uint16_t>> PowerOnValues() const override;

 private:
  bool Automatic() const;
  double product_ = 0.01;               // exposure seconds x gain the automatic loop holds
  mutable double longestProduct_ = 0.5;  // one frame at the highest gain, as last seen
};

}  // namespace sim
