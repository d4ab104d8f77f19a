// The OV7630 as the picture sees it: a 640x480 array read out in 525 (or 262) lines of 764 pixel
// clocks plus dummy pixels; exposure in units of four lines; a 6-bit global gain with two doubling
// steps; red and blue gains; a clock prescaler; mounted so that its mirror and flip bits act
// inverted.
#pragma once

#include "sim/sensors/sensor_model.h"

namespace sim {

// The registers of the chip that shape the picture.
struct Ov7630Registers {
  static constexpr uint16_t kGain = 0x00;       // bits 5-0: bit 4 and bit 5 each double, 3-0 fine
  static constexpr uint16_t kBlueGain = 0x01;   // bits 7-3
  static constexpr uint16_t kRedGain = 0x02;    // bits 7-3
  static constexpr uint16_t kExposure = 0x10;   // units of 4 lines
  static constexpr uint16_t kPrescaler = 0x11;  // bits 5-0: pixel clock = input / (2p + 2)
  static constexpr uint16_t kControlA = 0x12;   // bit 7 soft reset, bit 6 mirror (active low here)
  static constexpr uint16_t kControlC = 0x14;   // bit 5: 262-line mode
  static constexpr uint16_t kDummyHigh = 0x2A;  // bits 6-5: dummy pixels bits 9-8
  static constexpr uint16_t kDummyLow = 0x2B;   // dummy pixels bits 7-0
  static constexpr uint16_t kFlipControl = 0x75;  // bit 7 flip (active low here)
  static constexpr uint16_t kStandby = 0x76;    // bit 5 standby
};

class Ov7630Model : public SensorModel {
 public:
  using SensorModel::SensorModel;
  void WriteRegister(uint16_t reg, uint16_t value) override;
  SensorImaging Imaging(uint32_t bridgePixelClock) const override;

  static constexpr int kBaseLineLength = 764;  // pixel clocks per line without dummy pixels
  static constexpr int kFullFrameLines = 525;
  static constexpr int kHalfFrameLines = 262;

 protected:
  std::vector<std::pair<uint16_t, uint16_t>> PowerOnValues() const override;
};

}  // namespace sim
