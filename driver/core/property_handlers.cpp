/*
 * Answers GET and SET requests for the standard video-control, camera-control and
 * processing-amplifier sets and for the private set, working on the camera's settings array. The
 * two entry points dispatch on the set's GUID, check the buffer against the record size and hand
 * over to a helper for the set. Standard values are scaled on the way in and divided by the same
 * factor on the way out. A SET usually stores, then pushes the controls; work that needs the
 * camera object goes back as follow-up bits. No lock is taken here: the request handlers in
 * property_sets.cpp hold the engine lock around both entry points.
 */
#include "driver/core/property_handlers.h"

#include "driver/core/private_property_set.h"
#include "driver/core/property_tables.h"
#include "driver/core/white_balance_presets.h"
#include "driver/imaging/image_control.h"

namespace {

// Gains are stored as integers with 10000 for 1.0. The constant is a double so that the division
// keeps the fraction: 15000 becomes 1.5.
constexpr double kGainUnit = 10000.0;
// Standard properties report "manual" as both their state and their capability.
constexpr ULONG kManualFlag = 2;

// Fixed-point factors between the standard properties' units and CameraSettings.
constexpr LONG kPercent = 100;
// Doubles as the stored form of a neutral gain, since 10000 / kGainUnit is 1.0.
constexpr LONG kUnit = 10000;

// Integer ids 0..n of the private set, checked before they index CameraSettings.
bool PrivateReadable(ULONG id) {
  // An id that passes is used directly as an array index, so these ranges must stay within the
  // settings array.
  return id <= kSnapShotImageSize || id == kLowLight || (id >= kSetting28 && id <= kWbCtrl);
}

// Truncates, so 5050 at divisor 100 gives 50. Because the division is unsigned, a negative value
// would come out as a large positive one.
LONG Unsigned(LONG value, LONG divisor) {
  return static_cast<LONG>(static_cast<ULONG>(value) / static_cast<ULONG>(divisor));
}

// Returns null for a buffer shorter than the record and for null data, so callers test a single
// pointer for both.
KSPROPERTY_VIDEOPROCAMP_S* ControlRecord(PVOID data, ULONG size) {
  return size >= sizeof(KSPROPERTY_VIDEOPROCAMP_S) ? static_cast<KSPROPERTY_VIDEOPROCAMP_S*>(data) : nullptr;
}

// Reads the gains back from the settings, so callers store them first. Stored gains of 10000,
// 12500 and 8000 reach the engine as 1.0, 1.25 and 0.8; without an engine they just stay stored.
void SetManualGains(const PropertyContext& c) {
  const CameraSettings& s = *c.controls.settings;
  if (c.controls.engine == nullptr) return;
  c.controls.engine->SetManualGains(s[kRGain] / kGainUnit, s[kGGain] / kGainUnit, s[kBGain] / kGainUnit);
}

// Each case checks the buffer against its own structure. The count in returned is set on success
// and, for the frame-rate list, also on a size query.
NTSTATUS GetVideoControl(const PropertyContext& c, ULONG id, PVOID data, ULONG outputSize, ULONG* returned) {
  switch (id) {
    case KSPROPERTY_VIDEOCONTROL_CAPS: {
      if (outputSize < sizeof(KSPROPERTY_VIDEOCONTROL_CAPS_S)) return STATUS_UNSUCCESSFUL;
      static_cast<KSPROPERTY_VIDEOCONTROL_CAPS_S*>(data)->VideoControlCaps = 0;
      *returned = sizeof(KSPROPERTY_VIDEOCONTROL_CAPS_S);
      return STATUS_SUCCESS;
    }
    case KSPROPERTY_VIDEOCONTROL_ACTUAL_FRAME_RATE: {
      if (outputSize < sizeof(KSPROPERTY_VIDEOCONTROL_ACTUAL_FRAME_RATE_S)) return STATUS_UNSUCCESSFUL;
      // The driver keeps no measured rate.
      auto* rate = static_cast<KSPROPERTY_VIDEOCONTROL_ACTUAL_FRAME_RATE_S*>(data);
      rate->CurrentActualFrameRate = 0;
      rate->CurrentMaxAvailableFrameRate = 0;
      *returned = sizeof(KSPROPERTY_VIDEOCONTROL_ACTUAL_FRAME_RATE_S);
      return STATUS_SUCCESS;
    }
    case KSPROPERTY_VIDEOCONTROL_FRAME_RATES: {
      // An empty buffer is a size query: the caller learns the 64 bytes needed and can ask again.
      // The data pointer may be null here, so nothing may be written before this test.
      if (outputSize == 0) {
        *returned = kFrameRateListBytes;
        return STATUS_BUFFER_OVERFLOW;
      }
      if (outputSize < kFrameRateListBytes || c.frameRateList == nullptr) return STATUS_UNSUCCESSFUL;
      // The output size asked about travels in the property record, not in the list's buffer.
      if (c.property == nullptr || c.propertySize < sizeof(KSPROPERTY_VIDEOCONTROL_FRAME_RATES_S))
        return STATUS_INVALID_PARAMETER;
      // The longer record starts with the KSPROPERTY header, so the cast is valid only after the
      // size check above. Only the width is passed on to select the rates.
      const ULONG width =
          static_cast<ULONG>(reinterpret_cast<const KSPROPERTY_VIDEOCONTROL_FRAME_RATES_S*>(c.property)->Dimensions.cx);
      c.frameRateList(c.listContext, width, data);
      *returned = kFrameRateListBytes;
      return STATUS_SUCCESS;
    }
    case KSPROPERTY_VIDEOCONTROL_MODE: {
      if (outputSize < sizeof(KSPROPERTY_VIDEOCONTROL_MODE_S)) return STATUS_UNSUCCESSFUL;
      static_cast<KSPROPERTY_VIDEOCONTROL_MODE_S*>(data)->Mode = *c.videoControlMode;
      *returned = sizeof(KSPROPERTY_VIDEOCONTROL_MODE_S);
      return STATUS_SUCCESS;
    }
    default:
      return STATUS_UNSUCCESSFUL;
  }
}

// Reverses SetProcAmp: every divisor here must equal the factor of the same property in
// kProcAmpRows. A contrast of 50 is stored as 5000 and read back as 50. An unknown id returns
// before the record is touched.
NTSTATUS GetProcAmp(const CameraSettings& s, ULONG id, KSPROPERTY_VIDEOPROCAMP_S* r) {
  switch (id) {
    case KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS:
      r->Value = s[kBrightness];
      break;
    case KSPROPERTY_VIDEOPROCAMP_CONTRAST:
      r->Value = Unsigned(s[kContrast], kPercent);
      break;
    case KSPROPERTY_VIDEOPROCAMP_HUE:
      r->Value = Unsigned(s[kHue], kUnit);
      break;
    case KSPROPERTY_VIDEOPROCAMP_SATURATION:
      r->Value = Unsigned(s[kSaturation], kPercent);
      break;
    case KSPROPERTY_VIDEOPROCAMP_SHARPNESS:
      r->Value = Unsigned(s[kSharpness], kPercent);
      break;
    case KSPROPERTY_VIDEOPROCAMP_GAMMA:
      r->Value = Unsigned(s[kGamma], kPercent);
      break;
    // White balance has no setting of its own; it shows the red gain, so a stored 10000 reads as
    // 100 and a private change of that gain shows up here too.
    case KSPROPERTY_VIDEOPROCAMP_WHITEBALANCE:
      r->Value = Unsigned(s[kRGain], kPercent);
      break;
    default:
      return STATUS_UNSUCCESSFUL;
  }
  r->Flags = kManualFlag;
  r->Capabilities = kManualFlag;
  return STATUS_SUCCESS;
}

// One row per processing-amplifier property: its range, the setting it lands in and the factor.
struct ProcAmpRow {
  ULONG id;
  // Limits in the property's own units, tested before the factor is applied.
  const PropertyRange* range;
  // Index into CameraSettings.
  int setting;
  LONG factor;
  bool deferPicture;  // white balance is applied at once, the picture values between frames
};
// Searched by id, so the order of the rows is free.
const ProcAmpRow kProcAmpRows[] = {
    {KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS, &kBrightnessRange, kBrightness, 1, true},
    {KSPROPERTY_VIDEOPROCAMP_CONTRAST, &kContrastRange, kContrast, kPercent, true},
    {KSPROPERTY_VIDEOPROCAMP_HUE, &kHueRange, kHue, kUnit, true},
    {KSPROPERTY_VIDEOPROCAMP_SATURATION, &kSaturationRange, kSaturation, kPercent, true},
    {KSPROPERTY_VIDEOPROCAMP_SHARPNESS, &kSharpnessRange, kSharpness, kPercent, true},
    {KSPROPERTY_VIDEOPROCAMP_GAMMA, &kGammaRange, kGamma, kPercent, true},
    {KSPROPERTY_VIDEOPROCAMP_WHITEBALANCE, &kWhiteBalanceRange, kRGain, kPercent, false},
};

// An id without a row falls through the loop to STATUS_UNSUCCESSFUL, while a known id with a value
// out of range gets STATUS_INVALID_PARAMETER and leaves the setting as it was.
NTSTATUS SetProcAmp(const PropertyContext& c, ULONG id, LONG v) {
  for (const ProcAmpRow& row : kProcAmpRows) {
    if (row.id != id) continue;
    if (!row.range->Contains(v)) return STATUS_INVALID_PARAMETER;
    (*c.controls.settings)[row.setting] = v * row.factor;
    PushControls(c.controls, row.deferPicture);
    return STATUS_SUCCESS;
  }
  return STATUS_UNSUCCESSFUL;
}

// Cases are grouped by what has to follow the store: a deferred push, an immediate push, a
// restart, or nothing. SetDeviceProperty has already cleared followUp, so cases without follow-up
// work leave it alone.
NTSTATUS SetPrivate(const PropertyContext& c, ULONG id, LONG v, ULONG* followUp) {
  CameraSettings& s = *c.controls.settings;
  ImageControl* engine = c.controls.engine;
  switch (id) {
    case kMirror:
    case kVerticalFlip:
    case kBrightness:
    case kContrast:
    case kGamma:
    case kHue:
    case kSaturation:
    case kSharpness:
    case kExposure:
    case kInOutDoor:
    case kFlicker:
    case kBackLightComp:
    case kBwMode:
    case kExposureCtrl:
      s[static_cast<int>(id)] = v;
      PushControls(c.controls, true);
      return STATUS_SUCCESS;
    // Stored only, with neither a push nor a restart; the value counts when the setting is next
    // read.
    case kSetting8:
    case kSetting19:
    case kSnapShotImageSize:
      s[static_cast<int>(id)] = v;
      return STATUS_SUCCESS;
    case kUsbBandWidthAuto:
    case kUsbBandWidth:
      s[static_cast<int>(id)] = v;
      *followUp = FollowRestart;
      return STATUS_SUCCESS;
    case kExposureAuto:
      s[kExposureAuto] = v;
      PushControls(c.controls, true);
      // Only switching off captures the exposure reached. No restart is involved, so it can happen
      // at once, unlike in the kAutoCtrl case.
      if (v == 0) CaptureExposureCtrl(c.controls);
      return STATUS_SUCCESS;
    // Both branches settle the gains before SetAutoWhiteBalance changes the mode, so the gains the
    // automatic balance reached are read while they still stand.
    case kWhiteBalanceAuto:
      s[kWhiteBalanceAuto] = v;
      if (v != 0) {
        // The automatic balance starts from neutral bridge gains.
        s[kRGain] = s[kGGain] = s[kBGain] = kUnit;
        // The bridge can be missing even when the engine exists; the stored gains are neutral
        // either way.
        if (engine != nullptr && engine->bridge != nullptr) engine->bridge->SetWhiteBalanceGains(1.0, 1.0, 1.0);
      } else if (engine != nullptr) {
        // Manual balance starts from the gains the automatic one reached.
        s[kRGain] = static_cast<LONG>(engine->wb.currentGains[0] * kGainUnit);
        // The cast truncates: a gain of 1.23456 is stored as 12345.
        s[kGGain] = static_cast<LONG>(engine->wb.currentGains[1] * kGainUnit);
        s[kBGain] = static_cast<LONG>(engine->wb.currentGains[2] * kGainUnit);
        SetManualGains(c);
      }
      PushControls(c.controls, false);
      if (engine != nullptr) engine->SetAutoWhiteBalance(v != 0);
      return STATUS_SUCCESS;
    case kRGain:
    case kBGain:
      s[static_cast<int>(id)] = v;
      PushControls(c.controls, false);
      SetManualGains(c);
      return STATUS_SUCCESS;
    case kGGain:
    case kAuxLedMode:
      s[static_cast<int>(id)] = v;
      PushControls(c.controls, false);
      return STATUS_SUCCESS;
    case kLowLight:
      s[kLowLight] = v;
      PushControls(c.controls, false);
      // The IGT99268's low-light limits only take effect with a new stream configuration.
      if (c.sensorIndex == 4) *followUp = FollowRestart;
      return STATUS_SUCCESS;
    // The three commands ignore the value and store nothing; they only name work. RunFollowUp
    // returns early when a reload or load fails, so the restart is then skipped.
    case kReloadDefaults:
      *followUp = FollowReloadDefaults | FollowRestart;
      return STATUS_SUCCESS;
    case kSaveSettings:
      *followUp = FollowSaveSettings;
      return STATUS_SUCCESS;
    case kLoadSettings:
      *followUp = FollowLoadSettings | FollowRestart;
      return STATUS_SUCCESS;
    case kSetting28:
      // Only the refresh matters; the value itself selects nothing.
      s[kSetting28] = v;
      if (c.streaming) *followUp = FollowRefreshWindow;
      return STATUS_SUCCESS;
    // The setting holds the request plus 1000, so 30 is stored as 1030 and code reading it must
    // expect the offset.
    case kFrameRate:
      // Forced at the next stream start, which the restart makes at once.
      s[kFrameRate] = v + 1000;
      PushControls(c.controls, true);
      *followUp = FollowRestart;
      return STATUS_SUCCESS;
    case kAutoCtrl:
      s[kAutoCtrl] = v;
      // Switching on saves the present values of the group, so that a later switch-off can bring
      // them back.
      if (v == 0) {
        RestoreAutoGroup(&s, c.autoGroup);
      } else {
        SaveAutoGroup(s, c.autoGroup);
      }
      // Pushed after the restore, so that the restored values are included. The exposure capture
      // is left as follow-up work because it has to come after the restart.
      PushControls(c.controls, true);
      *followUp = v == 0 ? (FollowRestart | FollowCaptureExposure) : FollowRestart;
      return STATUS_SUCCESS;
    case kWbCtrl:
      s[kWbCtrl] = v;
      PushControls(c.controls, true);
      // SetManualGains reads the settings, so it must come after the preset has been applied to
      // them.
      ApplyWhiteBalancePreset(&s, v);
      SetManualGains(c);
      return STATUS_SUCCESS;
    default:  // 22 and 23 are the installation's, not the user's
      return STATUS_UNSUCCESSFUL;
  }
}

}  // namespace

// The video-control set is left out: its SETs store a mode at most and never ask for a restart.
bool SetNeedsStreamFormat(const GUID& set) {
  return IsEqualGUID(set, PROPSETID_VIDCAP_CAMERACONTROL) || IsEqualGUID(set, PROPSETID_VIDCAP_VIDEOPROCAMP) ||
         IsEqualGUID(set, PROPSETID_CAMERA_PRIVATE);
}

// Converts the engine's logarithmic exposure to the scale of the setting and stores it; nothing is
// pushed from here.
void CaptureExposureCtrl(const ControlTargets& controls) {
  if (controls.engine == nullptr) return;
  (*controls.settings)[kExposureCtrl] = EvToExposureCtrl(controls.engine->exposure.logExposure);
}

NTSTATUS GetDeviceProperty(const PropertyContext& c, const GUID& set, ULONG id, PVOID data, ULONG outputSize,
                           ULONG* returned) {
  *returned = 0;
  // Null data is let through only with a zero size, which the frame-rate size query needs. The
  // other sets then fail on the null record.
  if (data == nullptr && outputSize != 0) return STATUS_UNSUCCESSFUL;
  if (IsEqualGUID(set, PROPSETID_VIDCAP_VIDEOCONTROL)) return GetVideoControl(c, id, data, outputSize, returned);

  const CameraSettings& s = *c.controls.settings;
  // The camera-control and private sets use the same record layout, with value, flags and
  // capabilities, so one pointer serves all three.
  KSPROPERTY_VIDEOPROCAMP_S* r = ControlRecord(data, outputSize);
  if (IsEqualGUID(set, PROPSETID_VIDCAP_CAMERACONTROL)) {
    if (id != KSPROPERTY_CAMERACONTROL_EXPOSURE || r == nullptr) return STATUS_UNSUCCESSFUL;
    r->Value = Unsigned(s[kExposure], kUnit);
    r->Flags = kManualFlag;
    r->Capabilities = kManualFlag;
    *returned = kControlPropertySize;
    return STATUS_SUCCESS;
  }
  if (IsEqualGUID(set, PROPSETID_VIDCAP_VIDEOPROCAMP)) {
    if (r == nullptr) return STATUS_UNSUCCESSFUL;
    const NTSTATUS status = GetProcAmp(s, id, r);
    if (NT_SUCCESS(status)) *returned = kControlPropertySize;
    return status;
  }
  if (IsEqualGUID(set, PROPSETID_CAMERA_PRIVATE)) {
    // Brings the settings up to date from the tuning record before one is read; the standard sets
    // above answer from the settings as they stand.
    PullControls(c.controls);
    if (!PrivateReadable(id) || r == nullptr) return STATUS_UNSUCCESSFUL;
    r->Value = s[static_cast<int>(id)];
    r->Flags = 0;
    r->Capabilities = 0;
    *returned = kControlPropertySize;
    return STATUS_SUCCESS;
  }
  return STATUS_UNSUCCESSFUL;
}

// Clearing followUp first means that a refused SET leaves the caller no work. Only the private set
// can add bits to it.
NTSTATUS SetDeviceProperty(const PropertyContext& c, const GUID& set, ULONG id, PVOID data, ULONG dataSize,
                           ULONG* followUp) {
  *followUp = FollowNone;
  if (data == nullptr) return STATUS_UNSUCCESSFUL;
  if (IsEqualGUID(set, PROPSETID_VIDCAP_VIDEOCONTROL)) {
    switch (id) {
      // Accepted without effect: nothing is stored or pushed.
      case KSPROPERTY_VIDEOCONTROL_ACTUAL_FRAME_RATE:
      case KSPROPERTY_VIDEOCONTROL_FRAME_RATES:
        return STATUS_SUCCESS;
      case KSPROPERTY_VIDEOCONTROL_MODE:
        if (dataSize < sizeof(KSPROPERTY_VIDEOCONTROL_MODE_S)) return STATUS_UNSUCCESSFUL;
        *c.videoControlMode = static_cast<const KSPROPERTY_VIDEOCONTROL_MODE_S*>(data)->Mode;
        return STATUS_SUCCESS;
      default:
        return STATUS_UNSUCCESSFUL;
    }
  }

  const KSPROPERTY_VIDEOPROCAMP_S* r = ControlRecord(data, dataSize);
  if (IsEqualGUID(set, PROPSETID_VIDCAP_CAMERACONTROL)) {
    if (id != KSPROPERTY_CAMERACONTROL_EXPOSURE || r == nullptr) return STATUS_UNSUCCESSFUL;
    // The range is in property units, so 60 is compared as 60 and then stored as 600000.
    if (!kExposureRange.Contains(r->Value)) return STATUS_INVALID_PARAMETER;
    (*c.controls.settings)[kExposure] = r->Value * kUnit;
    PushControls(c.controls, true);
    return STATUS_SUCCESS;
  }
  if (IsEqualGUID(set, PROPSETID_VIDCAP_VIDEOPROCAMP)) {
    if (r == nullptr) return STATUS_UNSUCCESSFUL;
    return SetProcAmp(c, id, r->Value);
  }
  if (IsEqualGUID(set, PROPSETID_CAMERA_PRIVATE)) {
    if (r == nullptr) return STATUS_UNSUCCESSFUL;
    return SetPrivate(c, id, r->Value, followUp);
  }
  return STATUS_UNSUCCESSFUL;
}
