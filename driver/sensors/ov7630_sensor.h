// Ov7630Sensor: the OV7630 (sensor index 3), slave 0x21 on the bridge's sensor bus. A 640x480 frame
// read out in 525 lines, or 262 lines when register 0x14 bit 5 is set; exposure counts lines in
// steps of four; a 6-bit global gain with two coarse doubling steps; separate red and blue gains,
// no green gain (green is done on the bridge); pixel clock = master clock / (2 x (prescaler + 1)).
// The chip is mounted so that the driver drives its mirror and flip bits inverted.
#pragma once

#include "driver/sensors/sensor.h"

// The 223 rows of the OV7630 register map (ov7630_register_map.cpp), values 0.
const RegisterField* Ov7630FieldTemplate();

// Field numbers of the OV7630 map that the driver's code names.
enum Ov7630Field : ULONG {
  kOv7630Gain = 1,            // 0x00 bits 5-0: global gain code
  kOv7630BlueGain = 2,        // 0x01: blue gain code << 3
  kOv7630RedGain = 3,         // 0x02: red gain code << 3
  kOv7630ProductHigh = 13,    // 0x0A
  kOv7630ProductLow = 14,     // 0x0B
  kOv7630Exposure = 19,       // 0x10: exposure in units of 4 lines
  kOv7630Prescaler = 22,      // 0x11 bits 5-0
  kOv7630SoftReset = 23,      // 0x12 bit 7
  kOv7630MirrorOff = 24,      // 0x12 bit 6: set = not mirrored, as mounted
  kOv7630MirrorCompanion = 26,  // 0x12 bit 4: follows the mirror setting
  kOv7630HalfFrame = 41,      // 0x14 bit 5: 262-line frame
  kOv7630WindowColumn = 55,   // 0x17: window start column / 4
  kOv7630WindowRow = 57,      // 0x19: window start row / 2
  kOv7630MakerHigh = 60,      // 0x1C
  kOv7630MakerLow = 61,       // 0x1D
  kOv7630DummyHigh = 113,     // 0x2A bits 6-5: dummy pixels bits 9-8
  kOv7630DummyLow = 119,      // 0x2B: dummy pixels bits 7-0
  kOv7630FlipOff = 198,       // 0x75 bit 7: set = not flipped, as mounted
  kOv7630Standby = 205,       // 0x76 bit 5
};

class Ov7630Sensor : public Sensor {
 public:
  static constexpr LONG kFieldCount = 223;
  static constexpr LONG kRegisterCount = 129;  // 0x00..0x80
  static constexpr LONG kPrescalers = 64;      // register 0x11 bits 5-0

  Ov7630Sensor(BridgeIo* bridgeIo, ConfigEeprom* configEeprom);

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

  // Members after Sensor's, read by the OV7630 exposure routine.
  LONG lineLengthCache;  // line period in pixel clocks (764 + dummy pixels) as SetFrameRate left it
  // Per prescaler: the longest frame time in seconds with the longest line (764 + 1023 pixel
  // clocks); filled from firstDividerIndex to 63 by SetFrameRate.
  double maxExposure[kPrescalers];
  USHORT windowStartColumn;  // bridge register 0x12 as the last SetWindow left it
};
