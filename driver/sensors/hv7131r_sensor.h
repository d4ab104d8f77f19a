// Hv7131rSensor: the HV7131R (sensor index 0), slave 0x11 on the bridge's sensor bus. A 640x480
// array whose exposure counts pixel clocks (24 bits, registers 0x25..0x27); the frame is set by a
// horizontal and a vertical blank (registers 0x20..0x23) around a 642 x 484 readout; an 8-bit
// global gain of 1/16 steps from 0.5 and 6-bit red, green and blue gains of 1/32 steps from 0.5;
// its own pixel-clock divider (register 0x01 bits 6-4) halves the clock per step.
#pragma once

#include "driver/sensors/sensor.h"

// The 45 rows of the HV7131R register map (hv7131r_register_map.cpp), values 0.
const RegisterField* Hv7131rFieldTemplate();

// Field numbers of the HV7131R map that the driver's code names.
enum Hv7131rField : ULONG {
  kHv7131rDeviceHigh = 0,     // 0x00 bits 7-4
  kHv7131rDeviceLow = 1,      // 0x00 bits 3-0
  kHv7131rClockDivider = 2,   // 0x01 bits 6-4: pixel clock = input >> (divider + 1)
  kHv7131rLongBlank = 3,      // 0x01 bit 3: a longer frame blank (4H + 2048 pixel clocks)
  kHv7131rMirror = 5,         // 0x01 bit 1
  kHv7131rFlip = 6,           // 0x01 bit 0
  kHv7131rStandby = 10,       // 0x02 bit 3
  kHv7131rRowStartHigh = 18,  // 0x10 bit 0
  kHv7131rRowStartLow = 19,   // 0x11
  kHv7131rColumnStartHigh = 20,  // 0x12 bits 1-0
  kHv7131rColumnStartLow = 21,   // 0x13
  kHv7131rHBlankHigh = 26,    // 0x20
  kHv7131rHBlankLow = 27,     // 0x21
  kHv7131rVBlankHigh = 28,    // 0x22
  kHv7131rVBlankLow = 29,     // 0x23
  kHv7131rExposureHigh = 30,  // 0x25: exposure bits 23-16
  kHv7131rExposureMid = 31,   // 0x26
  kHv7131rExposureLow = 32,   // 0x27
  kHv7131rGain = 33,          // 0x30
  kHv7131rRedGain = 34,       // 0x31 bits 5-0
  kHv7131rGreenGain = 35,     // 0x32 bits 5-0
  kHv7131rBlueGain = 36,      // 0x33 bits 5-0
};

class Hv7131rSensor : public Sensor {
 public:
  static constexpr LONG kFieldCount = 45;
  static constexpr LONG kRegisterCount = 0x44;  // 0x00..0x43
  static constexpr LONG kClockDividers = 8;     // register 0x01 bits 6-4

  Hv7131rSensor(BridgeIo* bridgeIo, ConfigEeprom* configEeprom);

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
  double GetExposureTime() override;
  double FrameRateForExposure(ULONG exposureValue, LONG dividerIndex) override;
  double SetFrameRate(double framesPerSecond) override;
  double GetFrameRate() override;

  // Per clock divider: the longest exposure, in seconds, the 24-bit exposure register reaches.
  double maxExposure[kClockDividers];

 private:
  // The frame in pixel clocks for an exposure of `exposureClocks`: the blanks' frame, or the
  // exposure plus the vertical blank when the exposure is longer.
  double FrameClocks(ULONG exposureClocks) const;
};
