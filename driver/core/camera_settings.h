// The per-camera settings records: the user's controls (`CameraSettings`, indexed by the private
// property id) and the sensor's tuning values as the installation ships them (`TuningRecord`).
#pragma once

#include "driver/platform/types.h"

// Index of each user control; the same number is the private property id.
enum CameraSettingId : int {
  kMirror = 0,
  kVerticalFlip = 1,
  kBrightness = 2,
  kContrast = 3,
  kGamma = 4,
  kHue = 5,
  kSaturation = 6,
  kSharpness = 7,
  kSetting8 = 8,
  kUsbBandWidthAuto = 9,
  kUsbBandWidth = 10,
  kExposureAuto = 11,
  kExposure = 12,
  kWhiteBalanceAuto = 13,
  kRGain = 14,
  kBGain = 15,
  kGGain = 16,
  kInOutDoor = 17,
  kFlicker = 18,
  kSetting19 = 19,
  kBackLightComp = 20,
  kSnapShotImageSize = 21,
  kImageFormatControl = 22,
  kVgaSubSample = 23,
  kLowLight = 24,
  kReloadDefaults = 25,
  kSaveSettings = 26,
  kLoadSettings = 27,
  kSetting28 = 28,
  kAuxLedMode = 29,
  kBwMode = 30,
  kFrameRate = 31,
  kAutoCtrl = 32,
  kExposureCtrl = 33,
  kWbCtrl = 34,
  kCameraSettingCount = 35,
};

struct CameraSettings {
  LONG value[kCameraSettingCount];

  LONG& operator[](int id) { return value[id]; }
  LONG operator[](int id) const { return value[id]; }
};

// The tuning values of one sensor, one record per consumer. Each word is the registry value of the
// family with the same index ("ASC0003" is asc[3]).
struct TuningRecord {
  static constexpr int kAscCount = 10;
  static constexpr int kSensorCount = 14;
  static constexpr int kAsicCount = 37;
  static constexpr int kAeCount = 31;  // words 1 and 2 come from the user's settings, not the installation
  static constexpr int kAwbCount = 26;
  static constexpr int kShellCount = 4;
  static constexpr int kScaleCount = 1;

  ULONG asc[kAscCount];
  ULONG sensor[kSensorCount];
  ULONG asic[kAsicCount];
  ULONG ae[kAeCount];
  ULONG awb[kAwbCount];
  ULONG shell[kShellCount];
  ULONG scale[kScaleCount];
};
