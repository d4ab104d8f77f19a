// Ov7648Sensor: the OV7648 (sensor index 2), slave 0x21 on the bridge's sensor bus, a sibling of the
// OV7630 with the same identification, prescaler and exposure registers. A 640x480 frame read out
// in 525 lines, or 262 when register 0x14 bit 5 is set; exposure counts lines in steps of four,
// and an exposure longer than the frame adds extra lines (register 0x16) that lengthen the frame;
// a 6-bit global gain with two coarse doubling steps; red and blue gains with a fine scale below
// unity and a coarse one above; pixel clock = master clock / (2 x (prescaler + 1)). Mounted
// upright: mirror and flip bits are driven as they are.
#pragma once

#include "driver/sensors/sensor.h"

// The 206 rows of the OV7648 register map (ov7648_register_map.cpp), values 0.
const RegisterField* Ov7648FieldTemplate();

// Field numbers of the OV7648 map that the driver's code names.
enum Ov7648Field : ULONG {
  kOv7648Gain = 1,           // 0x00 bits 5-0: global gain code
  kOv7648BlueGain = 2,       // 0x01: blue gain code << 2
  kOv7648RedGain = 3,        // 0x02: red gain code << 2
  kOv7648ProductHigh = 12,   // 0x0A
  kOv7648ProductLow = 13,    // 0x0B
  kOv7648Exposure = 14,      // 0x10: in-frame exposure in units of 4 lines
  kOv7648Prescaler = 17,     // 0x11 bits 5-0
  kOv7648SoftReset = 18,     // 0x12 bit 7
  kOv7648Mirror = 19,        // 0x12 bit 6
  kOv7648HalfFrame = 36,     // 0x14 bit 5: 262-line frame
  kOv7648ExtraLines = 48,    // 0x16: exposure lines beyond the frame (the frame grows by them)
  kOv7648WindowColumn = 49,  // 0x17: window start column / 4
  kOv7648WindowRow = 51,     // 0x19: window start row / 2; 3 while flipped, 2 upright
  kOv7648MakerHigh = 54,     // 0x1C
  kOv7648MakerLow = 55,      // 0x1D
  kOv7648FrameExtend = 56,   // 0x1E: frame lengthened by 256 lines per unit
  kOv7648DummyHigh = 96,     // 0x2A bits 6-5: dummy pixels bits 9-8
  kOv7648DummyLow = 102,     // 0x2B: dummy pixels bits 7-0
  kOv7648Flip = 184,         // 0x75 bit 7
  kOv7648Standby = 190,      // 0x76 bit 5
};

class Ov7648Sensor : public Sensor {
 public:
  static constexpr LONG kFieldCount = 206;
  static constexpr LONG kRegisterCount = 129;  // 0x00..0x80
  static constexpr LONG kPrescalers = 64;      // register 0x11 bits 5-0

  Ov7648Sensor(BridgeIo* bridgeIo, ConfigEeprom* configEeprom);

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

  // The red/blue gain code of a gain and the gain a code achieves (the chip's two-slope scale).
  static LONG ColorCode(double gain);
  static double ColorGainOfCode(LONG code);

  // Per prescaler: the longest exposure in seconds, 780 lines at the line length SetFrameRate
  // chose; filled from firstDividerIndex to 63 by SetFrameRate.
  double maxExposure[kPrescalers];

 private:
  // Lines of the frame without extra lines: 262 or 525.
  ULONG FrameLines() const;
};
