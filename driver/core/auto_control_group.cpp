#include "driver/core/auto_control_group.h"

namespace {
constexpr LONG kForcedRateOffset = 1000;
}

void SaveAutoGroup(const CameraSettings& s, AutoControlGroup* group) {
  // A rate still waiting to be forced is saved as the rate itself, so that restoring it (which
  // forces it again) cannot add the offset twice.
  group->frameRate = s[kFrameRate] >= kForcedRateOffset ? s[kFrameRate] - kForcedRateOffset : s[kFrameRate];
  group->exposureCtrl = s[kExposureCtrl];
  group->exposureAuto = s[kExposureAuto];
  group->whiteBalanceAuto = s[kWhiteBalanceAuto];
  group->wbCtrl = s[kWbCtrl];
  group->rGain = s[kRGain];
  group->bGain = s[kBGain];
  group->valid = true;
}

void RestoreAutoGroup(CameraSettings* settings, AutoControlGroup* group) {
  if (!group->valid) {
    SaveAutoGroup(*settings, group);
    return;
  }
  group->valid = false;
  CameraSettings& s = *settings;
  s[kFrameRate] = group->frameRate + kForcedRateOffset;
  s[kExposureCtrl] = group->exposureCtrl;
  s[kExposureAuto] = group->exposureAuto;
  s[kWhiteBalanceAuto] = group->whiteBalanceAuto;
  s[kWbCtrl] = group->wbCtrl;
  s[kRGain] = group->rGain;
  s[kBGain] = group->bGain;
}
