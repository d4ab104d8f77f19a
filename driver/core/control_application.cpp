// The tuning record holds the applied copy of most user controls; these two move values between it
// and CameraSettings. Engine and decoder calls join them once the camera has those objects.
#include "driver/core/control_application.h"

#include "driver/usb/usb_camera.h"

namespace {

// Tuning words paired with a user control.
constexpr int kShellMirror = 1;
constexpr int kShellFlip = 2;
constexpr int kAsicGamma = 8;
constexpr int kAsicBrightness = 9;
constexpr int kAsicContrast = 10;
constexpr int kAsicHue = 11;
constexpr int kAsicSaturation = 12;
constexpr int kAsicAutoGainR = 25;  // gains while white balance is automatic: R, G, B
constexpr int kAsicSharpness = 31;
constexpr int kAsicBandWidth = 0;
constexpr int kAsicMonochrome = 33;
constexpr int kAeAuto = 0;
constexpr int kAeInOutDoor = 1;
constexpr int kAeFlicker = 2;  // mains frequency: 100 for 50 Hz, 120 for 60 Hz
constexpr int kAeExposure = 4;
constexpr int kAeLowLight = 13;
constexpr int kAeBackLight = 25;
constexpr int kAwbAuto = 0;
constexpr int kAwbManualGainR = 2;  // gains while white balance is manual: R, G, B
constexpr int kAscAuxLine = 3;

constexpr ULONG kFlicker50Hz = 100;
constexpr ULONG kFlicker60Hz = 120;

}  // namespace

VOID SyncControls(UsbCamera* camera) {
  CameraSettings& s = camera->settings;
  const TuningRecord& t = camera->tuning;
  s[kMirror] = static_cast<LONG>(t.shell[kShellMirror]);
  s[kVerticalFlip] = static_cast<LONG>(t.shell[kShellFlip]);
  s[kBrightness] = static_cast<LONG>(t.asic[kAsicBrightness]);
  s[kContrast] = static_cast<LONG>(t.asic[kAsicContrast]);
  s[kGamma] = static_cast<LONG>(t.asic[kAsicGamma]);
  s[kHue] = static_cast<LONG>(t.asic[kAsicHue]);
  s[kSaturation] = static_cast<LONG>(t.asic[kAsicSaturation]);
  s[kSharpness] = static_cast<LONG>(t.asic[kAsicSharpness]);

  s[kExposureAuto] = static_cast<LONG>(t.ae[kAeAuto]);
  if (s[kExposureAuto] != 0) s[kExposure] = static_cast<LONG>(t.ae[kAeExposure]);

  s[kWhiteBalanceAuto] = static_cast<LONG>(t.awb[kAwbAuto]);
  const ULONG* gains = s[kWhiteBalanceAuto] != 0 ? &t.asic[kAsicAutoGainR] : &t.awb[kAwbManualGainR];
  s[kRGain] = static_cast<LONG>(gains[0]);
  s[kGGain] = static_cast<LONG>(gains[1]);
  s[kBGain] = static_cast<LONG>(gains[2]);

  s[kInOutDoor] = static_cast<LONG>(t.ae[kAeInOutDoor]);
  if (t.ae[kAeFlicker] == kFlicker50Hz) s[kFlicker] = 0;
  if (t.ae[kAeFlicker] == kFlicker60Hz) s[kFlicker] = 1;
  s[kLowLight] = static_cast<LONG>(t.ae[kAeLowLight]);
  s[kBackLightComp] = static_cast<LONG>(t.ae[kAeBackLight]);
  s[kAuxLedMode] = static_cast<LONG>(t.asc[kAscAuxLine]);
  s[kBwMode] = static_cast<LONG>(t.asic[kAsicMonochrome]);
}

VOID ApplyControls(UsbCamera* camera, bool deferPicture) {
  const CameraSettings& s = camera->settings;
  TuningRecord& t = camera->tuning;
  t.ae[kAeAuto] = static_cast<ULONG>(s[kExposureAuto]);
  t.awb[kAwbAuto] = static_cast<ULONG>(s[kWhiteBalanceAuto]);
  t.ae[kAeLowLight] = static_cast<ULONG>(s[kLowLight]);
  t.asc[kAscAuxLine] = static_cast<ULONG>(s[kAuxLedMode]);
  t.shell[kShellMirror] = static_cast<ULONG>(s[kMirror]);
  t.shell[kShellFlip] = static_cast<ULONG>(s[kVerticalFlip]);

  if (deferPicture) {
    InterlockedOr(&camera->eventFlags, EventControlsChanged);
    return;
  }
  t.asic[kAsicBrightness] = static_cast<ULONG>(s[kBrightness]);
  t.asic[kAsicContrast] = static_cast<ULONG>(s[kContrast]);
  t.asic[kAsicGamma] = static_cast<ULONG>(s[kGamma]);
  t.asic[kAsicHue] = static_cast<ULONG>(s[kHue]);
  t.asic[kAsicSaturation] = static_cast<ULONG>(s[kSaturation]);
  t.asic[kAsicSharpness] = static_cast<ULONG>(s[kSharpness]);
  t.asic[kAsicBandWidth] = static_cast<ULONG>(s[kUsbBandWidth]);
  if (s[kExposureAuto] != 0) t.ae[kAeExposure] = static_cast<ULONG>(s[kExposure]);
  ULONG* gains = s[kWhiteBalanceAuto] != 0 ? &t.asic[kAsicAutoGainR] : &t.awb[kAwbManualGainR];
  gains[0] = static_cast<ULONG>(s[kRGain]);
  gains[1] = static_cast<ULONG>(s[kGGain]);
  gains[2] = static_cast<ULONG>(s[kBGain]);
  t.ae[kAeInOutDoor] = static_cast<ULONG>(s[kInOutDoor]);
  t.ae[kAeFlicker] = s[kFlicker] == 1 ? kFlicker60Hz : kFlicker50Hz;
  t.ae[kAeBackLight] = static_cast<ULONG>(s[kBackLightComp]);
  t.asic[kAsicMonochrome] = static_cast<ULONG>(s[kBwMode]);
}

NTSTATUS ApplyAllSettings(UsbCamera*, PKS_VIDEOINFOHEADER, bool) { return STATUS_UNSUCCESSFUL; }
VOID SetDecoderWindow(UsbCamera*, LONG, bool) {}
