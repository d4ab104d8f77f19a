// The bridge's register space 0x00..0x17F as vendor requests reach it: identification, capture
// control, channel gains, the sensor-bus command registers and the two banks of quantisation tables.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "sim/bridge_pipeline.h"
#include "sim/sensor_bus.h"

namespace sim {

// Registers with a behaviour of their own.
struct BridgeReg {
  static constexpr uint16_t kChipId = 0x00;      // 0x11 or 0x12 by variant and by register 0xF1
  static constexpr uint16_t kControl = 0x01;     // bit 2 capture, bit 4 button (read-only), bit 6 clock
  static constexpr uint16_t kRedGain = 0x05;     // channel gain = code / 64 + 0.5
  static constexpr uint16_t kBlueGain = 0x06;
  static constexpr uint16_t kGreenGain = 0x07;
  static constexpr uint16_t kBusControl = 0x08;  // bit 1 read, bit 2 done, bit 3 no ack, bits 4-6 count
  static constexpr uint16_t kBusSlave = 0x09;    // bits 6-0
  static constexpr uint16_t kBusData = 0x0A;     // 0x0A..0x0E
  static constexpr uint16_t kBusStart = 0x0F;    // bits 0-3 timing, bit 4 start
  static constexpr uint16_t kWidth = 0x15;       // bits 5-0, units of 16 pixels
  static constexpr uint16_t kHeight = 0x16;      // bits 4-0, units of 16 lines
  static constexpr uint16_t kClockDivider = 0x17;  // bits 4-0
  static constexpr uint16_t kCompression = 0x18;   // bit 6 quantisation bank in use
  static constexpr uint16_t kToneCurve = 0x20;     // 0x20..0x30, 17 points
  static constexpr uint16_t kMatrix = 0x84;        // 0x84..0x95, 9 x 12-bit two's complement, low byte first
  static constexpr uint16_t kOffsets = 0x96;       // 0x96..0x98, 6-bit two's complement: Y, Cb, Cr
  static constexpr uint16_t kSharpness = 0x99;
  static constexpr uint16_t kLumaHigh = 0xC2;      // bits 5-0, units of 4 levels: colour detection's range
  static constexpr uint16_t kLumaLow = 0xC3;
  static constexpr uint16_t kWindowA = 0xCA;       // 0xCA..0xCD: Cb high, Cb low, Cr high, Cr low (signed)
  static constexpr uint16_t kWindowB = 0xCE;       // 0xCE..0xD1
  static constexpr uint16_t kPower = 0xF1;
  static constexpr uint16_t kLumaTable = 0x100;    // 64 entries, zig-zag order
  static constexpr uint16_t kChromaTable = 0x140;  // 64 entries, zig-zag order
  static constexpr uint16_t kEnd = 0x180;
};

using QuantTable = std::array<uint8_t, 64>;  // zig-zag order

class BridgeRegisters {
 public:
  BridgeRegisters(int variant, SensorBus* bus);

  // One vendor write: `count` bytes to consecutive registers from `first`. A write that reaches
  // register 0x0F with the start bit runs one sensor-bus transaction afterwards.
  void Write(uint16_t first, const uint8_t* data, size_t count, int64_t now);
  void Read(uint16_t first, uint8_t* data, size_t count) const;
  uint8_t ReadOne(uint16_t reg) const;

  bool CaptureEnabled() const { return (regs_[BridgeReg::kControl] & 0x04) != 0; }
  int SelectedBank() const { return (regs_[BridgeReg::kCompression] >> 6) & 1; }
  const QuantTable& LumaTable(int bank) const { return luma_[bank & 1]; }
  const QuantTable& ChromaTable(int bank) const { return chroma_[bank & 1]; }
  uint32_t PixelClockHz() const;
  // Red, green, blue channel gains.
  std::array<double, 3> ChannelGains() const;
  // The pixel pipeline's parameters: channel gains, tone curve, colour matrix, edge enhancement and
  // the colour detection.
  BridgeImaging Imaging() const;
  // Pixels in the output window (registers 0x15, 0x16); 640x480 until they are set.
  uint32_t WindowPixels() const;

  void SetButtonLevel(bool pressed) { button_ = pressed; }
  void SetChipIdOverride(std::optional<uint8_t> id) { chipIdOverride_ = id; }

 private:
  uint8_t ChipId() const;
  void SetPowerOnImaging();
  void RunBusTransaction(int64_t now);

  int variant_;
  SensorBus* bus_;
  std::array<uint8_t, BridgeReg::kEnd> regs_{};
  std::array<QuantTable, 2> luma_{};
  std::array<QuantTable, 2> chroma_{};
  uint8_t lastPowerWrite_ = 0;
  bool button_ = false;
  std::optional<uint8_t> chipIdOverride_;
};

// The example tables of T.81 Annex K (K.1, K.2) in zig-zag order: the banks' power-on content.
const QuantTable& AnnexKLumaTable();
const QuantTable& AnnexKChromaTable();

}  // namespace sim
