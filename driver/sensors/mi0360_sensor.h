// Mi0360Sensor: the MI0360 (sensor index 1), slave 0x5D on the bridge's sensor bus. Its registers
// are 16 bits wide and travel high byte first, so it brings its own transport (two registers per
// write transaction, two per read). A 640x480 array; exposure counts lines (12 bits, register
// 0x09); no global gain register: the global gain rides on the four colour gains (registers
// 0x2B..0x2E), whose codes have a fine range and three coarse doubling ranges; the pixel clock is
// the bridge's sensor clock divided by (register 0x0A + 2).
#pragma once

#include "driver/sensors/sensor.h"

// The 81 rows of the MI0360 register map (mi0360_register_map.cpp), values 0.
const RegisterField* Mi0360FieldTemplate();

// Field numbers of the MI0360 map that the driver's code names.
enum Mi0360Field : ULONG {
  kMi0360ChipVersion = 0,    // 0x00
  kMi0360RowStart = 1,       // 0x01 bits 8-0
  kMi0360ColumnStart = 2,    // 0x02 bits 9-0
  kMi0360WindowWidth = 4,    // 0x04 bits 9-0
  kMi0360HBlank = 5,         // 0x05 bits 9-0
  kMi0360VBlank = 6,         // 0x06 bits 11-0
  kMi0360UpdateHold = 7,     // 0x07 bit 0: register updates wait while set
  kMi0360ChipEnable = 8,     // 0x07 bit 1
  kMi0360Exposure = 14,      // 0x09 bits 11-0: lines
  kMi0360ClockDivider = 15,  // 0x0A bits 4-0: pixel clock = input / (divider + 2)
  kMi0360Reset = 18,         // 0x0D bit 0
  kMi0360Mirror = 34,        // 0x20 bit 14
  kMi0360Flip = 35,          // 0x20 bit 15
  kMi0360GreenGain1 = 38,    // 0x2B
  kMi0360BlueGain = 39,      // 0x2C
  kMi0360RedGain = 40,       // 0x2D
  kMi0360GreenGain2 = 41,    // 0x2E
  kMi0360BlankModeA = 43,    // 0x30 bit 0
  kMi0360BlankModeB = 44,    // 0x30 bit 1
};

class Mi0360Sensor : public Sensor {
 public:
  static constexpr LONG kFieldCount = 81;
  static constexpr LONG kRegisterCount = 0x65;  // 0x00..0x64
  static constexpr LONG kClockDividers = 16;

  Mi0360Sensor(BridgeIo* bridgeIo, ConfigEeprom* configEeprom);

  bool ReadRegisters(ULONG first, USHORT* values, ULONG count, bool refresh) override;
  bool WriteRegisters(ULONG first, const USHORT* values, ULONG count, ULONG busFlags) override;
  bool ConfigureBridge() override;
  bool PowerUp() override;
  bool PowerDown() override;
  bool InitRegisters() override;
  bool LoadDefectTable() override;
  bool Identify() override;
  bool GetBridgeWindow(ULONG* width, ULONG* height, ULONG* startColumn, ULONG* startRow, ULONG unused,
                       ULONG* scale) override;
  bool SetWindow(LONG width, LONG height, ULONG columnOffset, ULONG rowOffset, ULONG reserved, ULONG scale) override;
  bool SetMirror(bool on) override;
  bool SetFlip(bool on) override;
  bool SetExposureDefault(ULONG value) override;
  bool SetExposure(ULONG value, ULONG busFlags) override;
  bool SetGainRange(double scale, double maximum) override;
  bool SetGain(double requested, ULONG busFlags) override;
  bool SetColorGainScale(double red, double green, double blue) override;
  bool SetColorGainLimits(double redMaximum, double redMinimum, double greenMaximum, double greenMinimum,
                          double blueMaximum, double blueMinimum) override;
  bool SetColorGains(double red, double green, double blue, ULONG busFlags) override;
  ULONG GetPixelClock() override;
  ULONG GetLineLength() override;
  ULONG GetFrameLength() override;
  double GetExposureTime() override;
  double FrameRateForExposure(ULONG exposureValue, LONG dividerIndex) override;
  double SetFrameRate(double framesPerSecond) override;
  double GetFrameRate() override;

  // Per clock divider: the longest exposure, in seconds, of 4095 lines.
  double maxExposure[kClockDividers];

 private:
  // Pixel clocks a line takes beyond the registers' width and blank (register 0x30 bits 1-0).
  ULONG LineOverhead() const;
};
