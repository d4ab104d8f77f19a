// Ov7660Sensor: the OV7660 (sensor index 5), slave 0x21 on the bridge's sensor bus, a sibling of the
// OV7630 with the same identification and exposure registers. A frame of 508 lines plus dummy lines
// (registers 0x92, 0x93) of 784 pixel clocks plus dummy pixels; exposure counts lines, the part
// within the frame in fours (register 0x10) and the rest as extra lines (registers 0x2D, 0x2E) that
// lengthen the frame; an 8-bit global gain with four coarse doubling steps; red and blue gains with
// a fine scale below unity and a coarser one above. The chip runs on half the bridge's sensor
// clock, so the bridge's clock divider (register 0x17 bits 0-4) sets the pixel clock.
#pragma once

#include "driver/sensors/sensor.h"

// The 176 rows of the OV7660 register map (ov7660_register_map.cpp), values 0.
const RegisterField* Ov7660FieldTemplate();

// Field numbers of the OV7660 map that the driver's code names.
enum Ov7660Field : ULONG {
  kOv7660Gain = 0,               // 0x00: range bits 7-4, fine steps 3-0
  kOv7660BlueGain = 1,           // 0x01: blue gain code << 3
  kOv7660RedGain = 2,            // 0x02: red gain code << 3
  kOv7660FlipStart = 4,          // 0x03 bits 3-2: follow the flip
  kOv7660FlipRow = 5,            // 0x03 bits 1-0: follow the flip; low bits of the window start row
  kOv7660ProductHigh = 13,       // 0x0A
  kOv7660ProductLow = 14,        // 0x0B
  kOv7660Exposure = 19,          // 0x10: in-frame exposure in units of 4 lines
  kOv7660Clock = 20,             // 0x11: bit 6 = clock undivided, bits 5-0 prescaler
  kOv7660Control = 21,           // 0x12: bit 7 soft reset
  kOv7660Control2 = 22,          // 0x13
  kOv7660WindowColumn = 26,      // 0x17: window start column / 8
  kOv7660WindowRow = 28,         // 0x19: window start row / 4
  kOv7660MakerHigh = 31,         // 0x1C
  kOv7660MakerLow = 32,          // 0x1D
  kOv7660Mirror = 34,            // 0x1E bit 5
  kOv7660Flip = 35,              // 0x1E bit 4
  kOv7660DummyPixelsHigh = 48,   // 0x2A bits 6-4: dummy pixels bits 10-8
  kOv7660DummyPixelsLow = 51,    // 0x2B: dummy pixels bits 7-0
  kOv7660ExtraLinesLow = 53,     // 0x2D
  kOv7660ExtraLinesHigh = 54,    // 0x2E
  kOv7660WindowColumnLow = 60,   // 0x32 bits 2-0: low bits of the window start column
  kOv7660DummyLinesLow = 156,    // 0x92
  kOv7660DummyLinesHigh = 157,   // 0x93
};

class Ov7660Sensor : public Sensor {
 public:
  static constexpr LONG kFieldCount = 176;
  static constexpr LONG kRegisterCount = 166;  // 0x00..0xA5
  static constexpr LONG kBridgeDividers = 32;  // bridge register 0x17 bits 0-4

  Ov7660Sensor(BridgeIo* bridgeIo, ConfigEeprom* configEeprom);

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

  // The exposure write of the exposure routine: as SetExposure, but an in-frame part longer than
  // the frame is first cut down to a whole number of `step` lines (a flicker period); a step of 0
  // cuts nothing.
  bool SetExposureStepped(ULONG value, ULONG step, ULONG busFlags);

  // The red/blue gain code of a gain and the gain a code achieves (the chip's two-slope scale).
  static LONG ColorCode(double gain);
  static double ColorGainOfCode(LONG code);

  // Per bridge clock divider: the longest exposure in seconds (the frame with the most extra lines
  // the registers hold) at the line length SetFrameRate chose; filled from firstDividerIndex to 31.
  double maxExposure[kBridgeDividers];

 private:
  // Lines of the frame without extra lines: 508 plus the dummy lines.
  ULONG FrameLines() const;
  // The bridge's master clock as register 0x01 bit 6 selects it.
  ULONG MasterClock() const;
};
