// Pas202Sensor: the PAS202 (sensor index 6), slave 0x40 on the bridge's sensor bus. A 640x480
// array; exposure counts pixel clocks and is set as a frame length in lines (registers 0x04, 0x05)
// with an offset from the frame's end (registers 0x0E, 0x0F); a 5-bit global gain and 4-bit
// colour gains in 1/8 steps from 1.0; the pixel clock is the bridge's sensor clock divided by
// register 0x02. Register writes take effect at the update latch (register 0x11 bit 0). The chip
// has no mirror, flip or defect-table support.
#pragma once

#include "driver/sensors/sensor.h"

// The 40 rows of the PAS202 register map (pas202_register_map.cpp), values 0.
const RegisterField* Pas202FieldTemplate();

// Field numbers of the PAS202 map that the driver's code names.
enum Pas202Field : ULONG {
  kPas202ProductId = 0,      // 0x00
  kPas202VersionHigh = 1,    // 0x01 bits 7-4
  kPas202VersionLow = 2,     // 0x01 bits 3-0
  kPas202ClockDivider = 4,   // 0x02 bits 5-0: pixel clock = input / divider
  kPas202LineExtra = 5,      // 0x03: line length = 2 x value + 644
  kPas202FrameHigh = 6,      // 0x04: frame lines - 1, bits 13-6
  kPas202FrameLow = 8,       // 0x05 bits 5-0: frame lines - 1, bits 5-0
  kPas202BlueGain = 12,      // 0x07 bits 3-0
  kPas202GreenGain = 14,     // 0x08 bits 3-0
  kPas202RedGain = 16,       // 0x09 bits 3-0
  kPas202OffsetLow = 23,     // 0x0E bit 0: exposure offset from the frame's end, bit 0
  kPas202OffsetHigh = 24,    // 0x0F: exposure offset bits 8-1
  kPas202Gain = 26,          // 0x10 bits 4-0
  kPas202UpdateLatch = 28,   // 0x11 bit 0: 1 takes the written registers into effect
};

class Pas202Sensor : public Sensor {
 public:
  static constexpr LONG kFieldCount = 40;
  static constexpr LONG kRegisterCount = 0x19;  // 0x00..0x18
  static constexpr LONG kClockDividers = 64;    // register 0x02 bits 5-0

  Pas202Sensor(BridgeIo* bridgeIo, ConfigEeprom* configEeprom);

  bool ConfigureBridge() override;
  bool PowerUp() override;
  bool PowerDown() override;
  bool InitRegisters() override;
  bool Identify() override;
  bool SetWindow(LONG width, LONG height, ULONG columnOffset, ULONG rowOffset, ULONG reserved, ULONG scale) override;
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

  LONG frameLinesMinus1;  // the frame's lines - 1 as SetFrameRate set them
  // Per clock divider: the longest exposure, in seconds, of 4095 lines.
  double maxExposure[kClockDividers];

 private:
  // Writes made without timing flags take effect at once: the latch follows them.
  void Latch(ULONG busFlags);
};
