// Igt99268Sensor: the IGT99268 (sensor index 4), slave 0x3C on the bridge's sensor bus. The chip
// runs its own automatic exposure and white balance; the driver only configures them (see the
// engine's IGT99268 routine), so its exposure and gain slots accept everything and do nothing.
// Colour gains are the bridge's alone. The frame is set in pixel clocks per line (registers 0x14,
// 0x15) and lines per frame (registers 0x16, 0x17), and the chip's clock is the bridge's sensor
// clock times 1, 2 or 4 (register 0xCE), divided by 4.
#pragma once

#include "driver/sensors/sensor.h"

// The 215 rows of the IGT99268 register map (igt99268_register_map.cpp), values 0. Rows 163 and
// 164 are not in use.
const RegisterField* Igt99268FieldTemplate();

// Field numbers of the IGT99268 map that the driver's code names.
enum Igt99268Field : ULONG {
  kIgt99268Reset = 0,          // 0x00 bit 0, write-only
  kIgt99268ProductHigh = 1,    // 0x01
  kIgt99268ProductLow = 2,     // 0x02
  kIgt99268Enable = 3,         // 0x04 bit 0, write-only
  kIgt99268LineLow = 13,       // 0x14: line length - 1, bits 7-0
  kIgt99268LineHigh = 14,      // 0x15 bits 1-0: line length - 1, bits 9-8
  kIgt99268FrameLow = 15,      // 0x16: frame lines - 1, bits 7-0
  kIgt99268FrameHigh = 16,     // 0x17 bits 3-0: frame lines - 1, bits 11-8
  kIgt99268Mirror = 29,        // 0x24 bit 0
  kIgt99268AwbMode = 88,       // 0x65: 165 automatic white balance on, 164 off
  kIgt99268AeMode = 128,       // 0x8D bits 5-0: 7 automatic exposure on, 4 off
  kIgt99268ManualExposureLow = 142,   // 0x9B
  kIgt99268ManualExposureHigh = 143,  // 0x9C
  kIgt99268ManualGainA = 148,  // 0xA1 bits 6-0
  kIgt99268ManualGainB = 149,  // 0xA2
  kIgt99268ClockScale = 182,   // 0xCE: 164, 165 or 167 for a clock scale of 1, 2 or 4
  kIgt99268PowerMode = 185,    // 0xD1 bits 2-0: 7 running, 1 powered down
};

// The automatic modes the chip was last programmed for, as the engine's IGT99268 routine
// remembers them. Each camera keeps its own: a second camera must be programmed as well, and a
// chip that was initialised again starts from its start-up values.
struct Igt99268ChipModes {
  UCHAR autoExposure;
  UCHAR altLimits;
  UCHAR autoWhiteBalance;
};

class Igt99268Sensor : public Sensor {
 public:
  static constexpr LONG kFieldCount = 215;
  static constexpr LONG kRegisterCount = 0x100;  // 0x00..0xFF

  Igt99268Sensor(BridgeIo* bridgeIo, ConfigEeprom* configEeprom);

  bool ConfigureBridge() override;
  bool PowerUp() override;
  bool PowerDown() override;
  bool InitRegisters() override;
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
  ULONG GetLineLength() override;
  ULONG GetFrameLength() override;
  double GetExposureTime() override;
  double FrameRateForExposure(ULONG exposureValue, LONG dividerIndex) override;
  double SetFrameRate(double framesPerSecond) override;
  double GetFrameRate() override;

  LONG frameLines;  // lines per frame, set by SetFrameRate
  LONG lineLength;  // pixel clocks per line, set by SetFrameRate
  // Read and written by the engine's IGT99268 routine; all off at construction and after each
  // InitRegisters.
  Igt99268ChipModes modes;
};
