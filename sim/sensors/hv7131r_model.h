// The HV7131R as the picture sees it: a 640x480 array read out in (642 + H) x (484 + V) pixel
// clocks (plus 4H + 2048 with the long blank), an exposure of up to 2^24 pixel clocks that
// stretches the frame when it is longer, an 8-bit global gain and 6-bit colour gains, and a clock
// divider that halves the pixel clock per step.
#pragma once

#include "sim/sensors/sensor_model.h"

namespace sim {

struct Hv7131rRegisters {
  static constexpr uint16_t kControl = 0x01;    // bits 6-4 clock divider, bit 3 long blank, bit 1 mirror, bit 0 flip
  static constexpr uint16_t kPower = 0x02;      // bit 3 standby
  static constexpr uint16_t kHBlankHigh = 0x20;
  static constexpr uint16_t kHBlankLow = 0x21;
  static constexpr uint16_t kVBlankHigh = 0x22;
  static constexpr uint16_t kVBlankLow = 0x23;
  static constexpr uint16_t kExposureHigh = 0x25;  // exposure bits 23-16, then 0x26, 0x27
  static constexpr uint16_t kGain = 0x30;          // 0.5 + code / 16
  static constexpr uint16_t kRedGain = 0x31;       // bits 5-0: 0.5 + code / 32
  static constexpr uint16_t kGreenGain = 0x32;
  static constexpr uint16_t kBlueGain = 0x33;
};

class Hv7131rModel : public SensorModel {
 public:
  using SensorModel::SensorModel;
  SensorImaging Imaging(uint32_t bridgePixelClock) const override;

  static constexpr int kReadoutColumns = 642;
  static constexpr int kReadoutRows = 484;

 protected:
  std::vector<std::pair<uint16_t, uint16_t>> PowerOnValues() const override;
};

}  // namespace sim
