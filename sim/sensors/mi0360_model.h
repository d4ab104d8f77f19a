// The MI0360 as the picture sees it: 16-bit registers; a line of window width + horizontal blank
// + 1 + an overhead of 107, 113 or 121 pixel clocks (register 0x30 bits 1-0); a frame of 483 +
// vertical blank lines, longer when the exposure (register 0x09, lines) is; colour gains with a
// fine and coarse ranges (the chip has no global gain); pixel clock = input / (register 0x0A + 2).
// While register 0x07 bit 0 is set the chip holds register writes and takes them all when the
// bit is cleared; a 1 in register 0x0D bit 0 resets it, and register 0x07 bit 1 enables it.
#pragma once

#include "sim/sensors/sensor_model.h"

namespace sim {

struct Mi0360Registers {
  static constexpr uint16_t kWindowWidth = 0x04;
  static constexpr uint16_t kHBlank = 0x05;
  static constexpr uint16_t kVBlank = 0x06;
  static constexpr uint16_t kControl = 0x07;  // bit 0 update hold, bit 1 chip enable
  static constexpr uint16_t kExposure = 0x09;
  static constexpr uint16_t kClockDivider = 0x0A;
  static constexpr uint16_t kReset = 0x0D;
  static constexpr uint16_t kReadMode = 0x20;  // bit 14 mirror, bit 15 flip
  static constexpr uint16_t kGreenGain1 = 0x2B;
  static constexpr uint16_t kBlueGain = 0x2C;
  static constexpr uint16_t kRedGain = 0x2D;
  static constexpr uint16_t kGreenGain2 = 0x2E;
  static constexpr uint16_t kBlankMode = 0x30;
};

class Mi0360Model : public SensorModel {
 public:
  using SensorModel::SensorModel;
  void WriteRegister(uint16_t reg, uint16_t value) override;
  void Reset() override;
  SensorImaging Imaging(uint32_t bridgePixelClock) const override;
  // The gain a colour-gain code gives.
  static double CodeGain(uint16_t code);

 protected:
  std::vector<std::pair<uint16_t, uint16_t>> PowerOnValues() const override;

 private:
  std::vector<std::pair<uint16_t, uint16_t>> held_;  // writes waiting for the hold bit to clear
};

}  // namespace sim
