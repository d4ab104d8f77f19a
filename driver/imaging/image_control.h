// ImageControl: the per-device image control engine between the camera object and the chip
// drivers. It owns the bridge register object, the configuration-memory object and the one sensor
// object of the camera's sensor index; runs the power sequences; configures bridge, sensor and the
// exposure state at stream start; sets the frame rate and the per-frame byte budget; keeps the
// compression quality matched to that budget; drives the auxiliary LED line; programs the bridge's
// white-balance detection windows; and is the per-frame entry of the automatic exposure and white
// balance (exposure_state.h, white_balance.h, exposure_routine.h).
//
// UsbCamera creates one at the first stream start and keeps it until the device stops.
// Threads: ProcessFrame runs on the event thread; everything else on the request worker while the
// stream starts or stops or a property is set. No lock: the start and stop sequences run while the
// event thread has no frame, and property handlers during streaming only store values.
#pragma once

#include "driver/bridge/bridge_io.h"
#include "driver/bridge/config_eeprom.h"
#include "driver/bridge/register_channel.h"
#include "driver/imaging/exposure_state.h"
#include "driver/imaging/frame_parameters.h"
#include "driver/imaging/quality_steps.h"
#include "driver/imaging/rate_control.h"
#include "driver/imaging/white_balance.h"
#include "driver/platform/types.h"
#include "driver/sensors/sensor.h"
#include "driver/usb/frame_status.h"

// Words of the ASC tuning record ("ASC0000".."ASC0009").
constexpr ULONG kAscWordCount = 10;

// One general-purpose line of bridge register 0x02 (or the power-down bit of register 0x01):
// the field that sets its level and the field that enables it as an output.
struct AuxLinePair {
  ULONG levelField;
  ULONG enableField;
};
constexpr LONG kAuxPairCount = 4;

// Modes of the auxiliary line (the AuxLEDMode setting).
enum AuxLineMode : ULONG {
  kAuxOff = 0,
  kAuxForcedOff = 1,  // keep the line low
  kAuxForcedOn = 2,   // keep the line high
  kAuxAutomatic = 3,  // switched by the scene's darkness
};

// Exposure phases whose measured brightness the transition hold compares.
constexpr LONG kBrightnessHistory = 5;

class ImageControl {
 public:
  // Creates the bridge object for the camera's register channel, the configuration memory on it
  // and the sensor of `sensorIndex` (none outside 0..6 or without memory). `status` is the record
  // the event thread fills for the engine before every ProcessFrame.
  ImageControl(RegisterChannel* camera, LONG sensorIndex, FrameStatus* status);
  ~ImageControl();
  ImageControl(const ImageControl&) = delete;
  ImageControl& operator=(const ImageControl&) = delete;

  // A sensor object built elsewhere replaces the engine's own (owned from then on; null removes
  // it). Used where the sensor is made by other means than the sensor index, e.g. a bench.
  void AdoptSensor(Sensor* replacement);

  void LoadExposureSettings(const ULONG* ascWords);
  void LoadColorSettings(const ULONG* awbWords);

  // bridgeOk receives the bridge power hook's result; the caller treats false from either as a
  // failed start.
  bool PowerUp(bool* bridgeOk, ULONG argument);
  bool PowerDown(ULONG flag);
  void LoadDefects();

  bool SetFormat(LONG width, LONG height, ULONG columnOffset, ULONG rowOffset, ULONG reserved, ULONG scale);
  void SetMirrorRegister(bool flag);
  bool SetFrameRate(double rate);
  bool SetAuxLineMode(ULONG mode);
  bool SetAutoWhiteBalance(bool on);
  bool SetManualGains(double red, double green, double blue);
  // Returns false when a chip object is missing.
  bool ConfigureStream();
  void SetCompression(LONG step);
  void ProcessFrame(ULONG frameBytes);

  // The bridge's colour detection windows (registers 0xC0..0xC5, 0xCA..0xCD, 0xCE..0xD1).
  bool SetHueWindow(double angle, ULONG a, ULONG b, ULONG c, ULONG d);
  bool SetWindowA(LONG a, LONG b, LONG c, LONG d);
  bool SetWindowB(LONG a, LONG b, LONG c, LONG d);

  // The line pair the settings choose for this bridge, or null when the index is outside the table.
  const AuxLinePair* AuxPair() const;

  // ---- white balance and exposure state
  WhiteBalanceState wb;
  ExposureState exposure;

  // ---- chips
  LONG sensorIndex;  // 0 HV7131R, 1 MI0360, 2 OV7648, 3 OV7630, 4 IGT99268, 5 OV7660, 6 PAS202
  FrameStatus* status;
  BridgeIo* bridge;      // owned; null when memory ran out
  Sensor* sensor;        // owned; null outside 0..6 or when memory ran out
  ConfigEeprom* eeprom;  // owned

  // ---- settings (ASC record)
  LONG aePeriod;            // w0: frames per exposure cycle, at least 1
  double frameRate;         // w1/10000: requested, then achieved frame rate
  double minRateFraction;   // w2/10000: lowest rate the exposure loop may fall to, share of frameRate
  ULONG auxMode;            // w3 / AuxLEDMode: AuxLineMode
  ULONG auxPairIndex;       // w4: line pair on QX20P, QX30, QX40
  ULONG auxPairIndexQx25;   // w9: line pair on QX25 (variants 1 and 3)
  double lineOffThreshold;  // 10000/w5: exposure product at or below which mode 3 switches off
  double lineOnThreshold;   // 10000/w6: exposure product at or above which mode 3 switches on
  ULONG holdAfterOff;       // w7: frames without a new switch after switching off
  ULONG holdAfterOn;        // w8: frames without a new switch after switching on

  // ---- per-frame results and the exposure cycle
  FrameParameters parameters;
  LONG phase;  // exposure cycle phase, 0..aePeriod - 1

  // ---- compression
  UCHAR quantLevels[2][kQualitySteps][kQuantTableSize];  // luminance steps, then chrominance steps
  QuantBanks banks;
  RateControl rate;

  UCHAR exposureChanged;                         // the last exposure split changed the exposure count
  double brightnessHistory[kBrightnessHistory];  // meanBrightness at the start of phases 0..4
  UCHAR firstConfig;                             // true until the first stream configuration

  // ---- auxiliary line
  AuxLinePair auxPairs[kAuxPairCount];
  UCHAR auxLatch;    // cleared with the hold-off counter
  ULONG auxHoldOff;  // frames during which the automatic mode may not switch again

 private:
  void EnableAuxLine();
  void StepAuxLine();
  bool WriteLinePattern(USHORT line0Level, USHORT line1Level);
};
