#include "driver/core/control_values.h"

#include "driver/imaging/image_control.h"
#include "driver/platform/kernel.h"

namespace {

using W = ControlTuningWord;

LONG AsLong(ULONG word) { return static_cast<LONG>(word); }
ULONG AsWord(LONG value) { return static_cast<ULONG>(value); }

// The gains live in the automatic balance's words or the manual ones, whichever mode is on.
ULONG* GainWords(TuningRecord* t, LONG whiteBalanceAuto) {
  return whiteBalanceAuto != 0 ? &t->asic[W::kAsicAutoGainR] : &t->awb[W::kAwbManualGainR];
}

}  // namespace

void PullControls(const ControlTargets& targets) {
  CameraSettings& s = *targets.settings;
  TuningRecord* t = targets.tuning;
  // Picture values set while streaming wait in the settings for the event thread's next frame. Until
  // it has applied them, their applied copies are older than the settings: pulling those back would
  // silently undo what the user just set.
  const bool picturePending = targets.eventFlags != nullptr &&
                              (static_cast<ULONG>(ReadLongAcquire(targets.eventFlags)) &
                               static_cast<ULONG>(targets.controlsChangedFlag)) != 0;

  s[kMirror] = AsLong(t->shell[W::kShellMirror]);
  s[kVerticalFlip] = AsLong(t->shell[W::kShellFlip]);
  s[kExposureAuto] = AsLong(t->ae[W::kAeAuto]);
  s[kWhiteBalanceAuto] = AsLong(t->awb[W::kAwbAuto]);
  s[kLowLight] = AsLong(t->ae[W::kAeLowLight]);
  s[kAuxLedMode] = AsLong(t->asc[W::kAscAuxLine]);
  if (s[kExposureAuto] == 0 && targets.engine != nullptr)
    targets.engine->exposure.SetManualExposure(ExposureCtrlToEv(s[kExposureCtrl]));
  if (picturePending) return;

  s[kBrightness] = AsLong(t->asic[W::kAsicBrightness]);
  s[kContrast] = AsLong(t->asic[W::kAsicContrast]);
  s[kGamma] = AsLong(t->asic[W::kAsicGamma]);
  s[kHue] = AsLong(t->asic[W::kAsicHue]);
  s[kSaturation] = AsLong(t->asic[W::kAsicSaturation]);
  s[kSharpness] = AsLong(t->asic[W::kAsicSharpness]);
  if (s[kExposureAuto] != 0) s[kExposure] = AsLong(t->ae[W::kAeExposure]);

  const ULONG* gains = GainWords(t, s[kWhiteBalanceAuto]);
  s[kRGain] = AsLong(gains[0]);
  s[kGGain] = AsLong(gains[1]);
  s[kBGain] = AsLong(gains[2]);

  s[kInOutDoor] = AsLong(t->ae[W::kAeInOutDoor]);
  // Any other frequency word leaves the setting as it was.
  if (t->ae[W::kAeFlicker] == kFlickerWord50Hz) s[kFlicker] = 0;
  if (t->ae[W::kAeFlicker] == kFlickerWord60Hz) s[kFlicker] = 1;
  s[kBackLightComp] = AsLong(t->ae[W::kAeBackLight]);
  s[kBwMode] = AsLong(t->asic[W::kAsicMonochrome]);
}

void PushControls(const ControlTargets& targets, bool deferPicture) {
  const CameraSettings& s = *targets.settings;
  TuningRecord* t = targets.tuning;
  ImageControl* engine = targets.engine;

  // Mode switches go through at once, even while streaming.
  if (engine != nullptr) engine->exposure.SetAutoExposure(s[kExposureAuto] != 0);
  t->ae[W::kAeAuto] = AsWord(s[kExposureAuto]);
  if (s[kExposureAuto] == 0 && engine != nullptr) {
    engine->exposure.SetManualExposure(ExposureCtrlToEv(s[kExposureCtrl]));
  }
  if (engine != nullptr) engine->SetAutoWhiteBalance(s[kWhiteBalanceAuto] != 0);
  t->awb[W::kAwbAuto] = AsWord(s[kWhiteBalanceAuto]);
  if (engine != nullptr) engine->exposure.SetAltLimits(s[kLowLight] != 0);
  t->ae[W::kAeLowLight] = AsWord(s[kLowLight]);
  if (engine != nullptr) engine->SetAuxLineMode(AsWord(s[kAuxLedMode]));
  t->asc[W::kAscAuxLine] = AsWord(s[kAuxLedMode]);
  if (targets.decoder != nullptr && targets.orientDecoder != nullptr) {
    targets.orientDecoder(targets.decoder, s[kMirror], DecoderFlipFor(s[kVerticalFlip], t->shell[W::kShellRgbOutput]));
  }
  // Stored with or without a decoder: the next pull reads the mirror and flip back from here, so a
  // value set before the first stream start would otherwise be lost.
  t->shell[W::kShellMirror] = AsWord(s[kMirror]);
  t->shell[W::kShellFlip] = AsWord(s[kVerticalFlip]);

  if (deferPicture) {
    // The event thread compares these with the applied copies between frames.
    InterlockedOr(targets.eventFlags, targets.controlsChangedFlag);
    return;
  }

  t->asic[W::kAsicBrightness] = AsWord(s[kBrightness]);
  t->asic[W::kAsicContrast] = AsWord(s[kContrast]);
  t->asic[W::kAsicGamma] = AsWord(s[kGamma]);
  t->asic[W::kAsicHue] = AsWord(s[kHue]);
  t->asic[W::kAsicSaturation] = AsWord(s[kSaturation]);
  t->asic[W::kAsicSharpness] = AsWord(s[kSharpness]);
  t->asic[W::kAsicBandWidth] = AsWord(s[kUsbBandWidth]);
  if (s[kExposureAuto] != 0) t->ae[W::kAeExposure] = AsWord(s[kExposure]);
  ULONG* gains = GainWords(t, s[kWhiteBalanceAuto]);
  gains[0] = AsWord(s[kRGain]);
  gains[1] = AsWord(s[kGGain]);
  gains[2] = AsWord(s[kBGain]);
  t->ae[W::kAeInOutDoor] = AsWord(s[kInOutDoor]);
  t->ae[W::kAeFlicker] = s[kFlicker] == 1 ? kFlickerWord60Hz : kFlickerWord50Hz;
  t->ae[W::kAeBackLight] = AsWord(s[kBackLightComp]);
  t->asic[W::kAsicMonochrome] = AsWord(s[kBwMode]);
}
