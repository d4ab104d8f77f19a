// The OV7648 as the picture sees it: a 640x480 array read out in 525 (or 262) lines of 764 pixel
// clocks plus dummy pixels; exposure in units of four lines within the frame plus extra lines that
// lengthen the frame; a 6-bit global gain with two doubling steps; red and blue gains on a
// two-slope scale; a clock prescaler. Mounted upright: mirror and flip bits act as they are.
#pragma once

#include "sim/sensors/sensor_model.h"

namespace sim {

// The registers of the chip that shape the picture.
struct Ov7648Registers {
  static constexpr uint16_t kGain = 0x00;         // bits 5-0: bit 4 and bit 5 each double, 3-0 fine
  static constexpr uint16_t kBlueGain = 0x01;     // bits 7-2
  static constexpr uint16_t kRedGain = 0x02;      // bits 7-2
  static constexpr uint16_t kExposure = 0x10;     // in-frame exposure, units of 4 lines
  static constexpr uint16_t kPrescaler = 0x11;    // bits 5-0: pixel clock = input / (2p + 2)
  static constexpr uint16_t kControlA = 0x12;     // bit 7 soft reset, bit 6 mirror
  static constexpr uint16_t kControlC = 0x14;     // bit 5: 262-line mode
  static constexpr uint16_t kExtraLines = 0x16;   // exposure lines beyond the frame; the frame grows
  static constexpr uint16_t kFrameExtend = 0x1E;  // the frame grows by 256 lines per unit
  static constexpr uint16_t kDummyHigh = 0x2A;    // bits 6-5: dummy pixels bits 9-8
  static constexpr uint16_t kDummyLow = 0x2B;     // dummy pixels bits 7-0
  static constexpr uint16_t kFlipControl = 0x75;  // bit 7 flip
  static constexpr uint16_t kStandby = 0x76;      // bit 5 standby
};

class Ov7648Model : public SensorModel {
 public:
  using SensorModel::SensorModel;
  void WriteRegister(uint16_t reg, uint16_t value) override;
  SensorImaging Imaging(uint32_t bridgePixelClock) const override;

  static constexpr int kBaseLineLength = 764;  // pixel clocks per line without dummy pixels
  static constexpr int kFullFrameLines = 525;
  static constexpr int kHalfFrameLines = 262;

  // The red/blue gain of a 6-bit code: odd codes 1..27 from 0.2 to 1.0 in steps of 0.8 / 13,
  // codes 33, 35, ... from 1.05 in steps of 0.05.
  static double ColourGain(int code);

 protected:
  std::vector<std::pair<uint16_t, uint16_t>> PowerOnValues() const override;
};

}  // namespace sim
