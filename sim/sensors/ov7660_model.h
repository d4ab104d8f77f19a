// The OV7660 as the picture sees it: a 640x480 array read out in 508 lines plus dummy lines of 784
// pixel clocks plus dummy pixels; exposure in units of four lines within the frame plus extra lines
// that lengthen the frame; a global gain of four fine bits and four doubling bits; red and blue
// gains on a two-slope scale; the pixel clock half the input clock (register 0x11 bit 6) or
// prescaled.
#pragma once

#include "sim/sensors/sensor_model.h"

namespace sim {

// The registers of the chip that shape the picture.
struct Ov7660Registers {
  static constexpr uint16_t kGain = 0x00;             // bits 7-4 each double, 3-0 fine
  static constexpr uint16_t kBlueGain = 0x01;         // bits 7-3
  static constexpr uint16_t kRedGain = 0x02;          // bits 7-3
  static constexpr uint16_t kSleep = 0x09;            // bit 4 soft sleep
  static constexpr uint16_t kExposure = 0x10;         // in-frame exposure, units of 4 lines
  static constexpr uint16_t kClock = 0x11;            // bit 6: input / 2; else bits 5-0 prescale
  static constexpr uint16_t kControlA = 0x12;         // bit 7 soft reset
  static constexpr uint16_t kMirrorFlip = 0x1E;       // bit 5 mirror, bit 4 flip
  static constexpr uint16_t kDummyPixelsHigh = 0x2A;  // bits 6-4: dummy pixels bits 10-8
  static constexpr uint16_t kDummyPixelsLow = 0x2B;
  static constexpr uint16_t kExtraLinesLow = 0x2D;    // exposure lines beyond the frame
  static constexpr uint16_t kExtraLinesHigh = 0x2E;
  static constexpr uint16_t kDummyLinesLow = 0x92;
  static constexpr uint16_t kDummyLinesHigh = 0x93;
};

class Ov7660Model : public SensorModel {
 public:
  using SensorModel::SensorModel;
  void WriteRegister(uint16_t reg, uint16_t value) override;
  SensorImaging Imaging(uint32_t bridgePixelClock) const override;

  static constexpr int kBaseLineLength = 784;  // pixel clocks per line without dummy pixels
  static constexpr int kBaseFrameLines = 508;  // lines per frame without dummy lines

  // The red/blue gain of a 5-bit code: 0..15 from 0.3 to 1.0 in steps of 0.7 / 15, 18..31 from
  // 1.0 + 0.6 / 14 to 1.6.
  static double ColourGain(int code);

 protected:
  std::vector<std::pair<uint16_t, uint16_t>> PowerOnValues() const override;
};

}  // namespace sim
