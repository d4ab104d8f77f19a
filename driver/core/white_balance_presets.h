// The light sources "WBCtrl" selects: fixed red, green and blue gains (10000 = 1.0).
#pragma once

#include "driver/core/camera_settings.h"
#include "driver/platform/types.h"

struct WhiteBalancePreset {
  LONG red;
  LONG green;
  LONG blue;
};
constexpr LONG kWhiteBalancePresetCount = 3;
// "WBCtrl" 3 keeps the gains in force.
constexpr LONG kWhiteBalanceKeepGains = 3;

// The preset of a "WBCtrl" value, or null for a value that names none (3 and above, negatives).
const WhiteBalancePreset* FindWhiteBalancePreset(LONG wbCtrl);

// Sets RGain, GGain and BGain from the preset of `wbCtrl`; false (gains unchanged) without one.
bool ApplyWhiteBalancePreset(CameraSettings* settings, LONG wbCtrl);
