// The PAS202 as the picture sees it: a line of 644 + 2 x register 0x03 pixel clocks, a frame of
// registers 0x04:0x05 + 1 lines, an exposure that starts registers 0x0E:0x0F lines before the
// frame's end, a 5-bit global gain and 4-bit colour gains of 1/8 steps from 1.0, and a pixel clock
// of input / register 0x02. Written registers take effect only when register 0x11 bit 0 is set
// (the update latch, which clears itself).
#pragma once

#include <array>

#include "sim/sensors/sensor_model.h"

namespace sim {

struct Pas202Registers {
  static constexpr uint16_t kClockDivider = 0x02;  // bits 5-0
  static constexpr uint16_t kLineExtra = 0x03;
  static constexpr uint16_t kFrameHigh = 0x04;     // frame lines - 1, bits 13-6
  static constexpr uint16_t kFrameLow = 0x05;      // bits 5-0
  static constexpr uint16_t kBlueGain = 0x07;      // bits 3-0
  static constexpr uint16_t kGreenGain = 0x08;
  static constexpr uint16_t kRedGain = 0x09;
  static constexpr uint16_t kOffsetLow = 0x0E;     // bit 0
  static constexpr uint16_t kOffsetHigh = 0x0F;    // offset bits 8-1
  static constexpr uint16_t kGain = 0x10;          // bits 4-0
  static constexpr uint16_t kLatch = 0x11;         // bit 0
};

class Pas202Model : public SensorModel {
 public:
  using SensorModel::SensorModel;
  void WriteRegister(uint16_t reg, uint16_t value) override;
  void Reset() override;
  SensorImaging Imaging(uint32_t bridgePixelClock) const override;
  // Latched updates so far (for tests).
  int Latches() const { return latches_; }

 protected:
  std::vector<std::pair<uint16_t, uint16_t>> PowerOnValues() const override;

 private:
  void Latch();
  std::array<uint16_t, 0x19> active_{};  // the registers in effect
  int latches_ = 0;
};

}  // namespace sim
