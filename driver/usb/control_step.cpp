// The control step: picture controls changed while streaming reach the bridge and the exposure
// state between two frames. Each requested value is compared with its applied copy in the tuning
// record; the copy follows only when the operation accepted the value, so a refused value is tried
// again at the next change and never reported as applied.
#include "driver/core/control_values.h"
#include "driver/imaging/image_control.h"
#include "driver/usb/event_steps.h"

namespace {

// Persisted picture values are fixed point with 10000 = 1.0.
constexpr double kFixedOne = 10000.0;
// "Hue" is stored as degrees + 180.
constexpr double kHueStoredOffset = 180.0;
// "FrameRate" at or above this holds a forced rate that waits for the next stream start.
constexpr LONG kForcedRateBase = 1000;

enum class Record { Asic, Ae };

struct PictureControl {
  int setting;                                    // CameraSettings id
  Record record;                                  // where its applied copy lives
  int word;                                       // index of the applied copy
  bool (*allowed)(const CameraSettings& values);  // null: always
  bool (*apply)(ImageControl* engine, LONG value);
};

double Fixed(LONG value) { return value / kFixedOne; }

bool AutoExposureOn(const CameraSettings& s) { return s[kExposureAuto] != 0; }
bool InOutDoorIsSwitch(const CameraSettings& s) { return s[kInOutDoor] == 0 || s[kInOutDoor] == 1; }

bool ColorOffset(ImageControl* e, LONG v) { return e->bridge && e->bridge->SetColorOffset(static_cast<ULONG>(v)); }
bool Contrast(ImageControl* e, LONG v) { return e->bridge && e->bridge->SetContrast(Fixed(v)); }
bool Gamma(ImageControl* e, LONG v) { return e->bridge && e->bridge->SetGamma(Fixed(v)); }
bool Hue(ImageControl* e, LONG v) { return e->bridge && e->bridge->SetHue(Fixed(v) - kHueStoredOffset); }
bool Saturation(ImageControl* e, LONG v) { return e->bridge && e->bridge->SetSaturation(Fixed(v)); }
bool Sharpness(ImageControl* e, LONG v) { return e->bridge && e->bridge->SetSharpness(Fixed(v)); }
bool BandWidth(ImageControl* e, LONG v) {
  if (e->bridge == nullptr) return false;
  e->bridge->SetAlternateSetting(static_cast<ULONG>(v));
  return true;
}
// While automatic exposure runs, "Exposure" is its brightness target on the 0..255 scale.
bool ExposureTarget(ImageControl* e, LONG v) {
  e->exposure.SetTarget(Fixed(v));
  return true;
}
bool InOutDoor(ImageControl* e, LONG v) {
  e->exposure.SetFlickerLock(v != 0);
  return true;
}
bool BackLight(ImageControl* e, LONG v) {
  e->exposure.SetAltMetering(v != 0);
  return true;
}
bool Monochrome(ImageControl* e, LONG v) { return e->bridge && e->bridge->SetMonochrome(v != 0); }

using W = ControlTuningWord;

// In the order the operations reach the hardware; the gains, the flicker frequency and the frame
// rate follow in their own functions.
constexpr PictureControl kPictureControls[] = {
    {kBrightness, Record::Asic, W::kAsicBrightness, nullptr, ColorOffset},
    {kContrast, Record::Asic, W::kAsicContrast, nullptr, Contrast},
    {kGamma, Record::Asic, W::kAsicGamma, nullptr, Gamma},
    {kHue, Record::Asic, W::kAsicHue, nullptr, Hue},
    {kSaturation, Record::Asic, W::kAsicSaturation, nullptr, Saturation},
    {kSharpness, Record::Asic, W::kAsicSharpness, nullptr, Sharpness},
    {kUsbBandWidth, Record::Asic, W::kAsicBandWidth, nullptr, BandWidth},
    {kExposure, Record::Ae, W::kAeExposure, AutoExposureOn, ExposureTarget},
};
constexpr PictureControl kModeControls[] = {
    {kInOutDoor, Record::Ae, W::kAeInOutDoor, InOutDoorIsSwitch, InOutDoor},
};
constexpr PictureControl kLateControls[] = {
    {kBackLightComp, Record::Ae, W::kAeBackLight, nullptr, BackLight},
    {kBwMode, Record::Asic, W::kAsicMonochrome, nullptr, Monochrome},
};

ULONG* AppliedCopy(TuningRecord* tuning, const PictureControl& control) {
  return control.record == Record::Asic ? &tuning->asic[control.word] : &tuning->ae[control.word];
}

template <size_t N>
VOID ApplyChanged(UsbCamera* camera, ImageControl* engine, const PictureControl (&controls)[N]) {
  for (const PictureControl& control : controls) {
    const LONG requested = camera->settings[control.setting];
    ULONG* applied = AppliedCopy(&camera->tuning, control);
    if (static_cast<ULONG>(requested) == *applied) continue;
    if (control.allowed != nullptr && !control.allowed(camera->settings)) continue;
    if (control.apply(engine, requested)) *applied = static_cast<ULONG>(requested);
  }
}

// The three gains go to the bridge while white balance is automatic (its correction on top of the
// automatic one), to the engine's manual gains otherwise; each path keeps its own applied copies.
VOID ApplyGains(UsbCamera* camera, ImageControl* engine) {
  const LONG gains[3] = {camera->settings[kRGain], camera->settings[kGGain], camera->settings[kBGain]};
  const bool automatic = camera->tuning.awb[W::kAwbAuto] != 0;
  ULONG* applied = automatic ? &camera->tuning.asic[W::kAsicAutoGainR] : &camera->tuning.awb[W::kAwbManualGainR];
  bool differs = false;
  for (int c = 0; c < 3; ++c) differs |= static_cast<ULONG>(gains[c]) != applied[c];
  if (!differs) return;
  const bool accepted = automatic ? engine->bridge != nullptr &&
                                        engine->bridge->SetWhiteBalanceGains(Fixed(gains[0]), Fixed(gains[1]),
                                                                             Fixed(gains[2]))
                                  : engine->SetManualGains(Fixed(gains[0]), Fixed(gains[1]), Fixed(gains[2]));
  if (!accepted) return;
  for (int c = 0; c < 3; ++c) applied[c] = static_cast<ULONG>(gains[c]);
}

// Applied at every step: the mains frequency decides the exposure quantum.
VOID ApplyFlicker(UsbCamera* camera, ImageControl* engine) {
  const LONG flicker = camera->settings[kFlicker];
  if (flicker != 0 && flicker != 1) return;
  const ULONG hz = flicker == 1 ? kFlickerWord60Hz : kFlickerWord50Hz;
  engine->exposure.SetFlickerFrequency(static_cast<LONG>(hz));
  camera->tuning.ae[W::kAeFlicker] = hz;
}

// The rate the read path waits by; a forced rate still waiting for the next start is not a rate.
VOID CopyFrameRate(UsbCamera* camera) {
  const LONG rate = camera->settings[kFrameRate];
  if (rate > 0 && rate < kForcedRateBase) WriteLongRelease(&camera->currentFrameRate, rate);
}

}  // namespace

VOID RunControlStep(UsbCamera* camera) {
  ImageControl* engine = camera->imageControl;
  if (engine == nullptr) return;
  ApplyChanged(camera, engine, kPictureControls);
  ApplyGains(camera, engine);
  ApplyChanged(camera, engine, kModeControls);
  ApplyFlicker(camera, engine);
  ApplyChanged(camera, engine, kLateControls);
  CopyFrameRate(camera);
}
