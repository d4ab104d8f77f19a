/*
 * Maps a small index to a fixed gain triple and copies it into the caller's settings; the setter
 * relies on the finder's range check.
 */
#include "driver/core/white_balance_presets.h"

namespace {

// By "WBCtrl" value.
constexpr WhiteBalancePreset kPresets[kWhiteBalancePresetCount] = {
    {8800, 10000, 11500},  // 0
    {5001, 10000, 19900},  // 1
    {7000, 10000, 19000},  // 2
};

}  // namespace

const WhiteBalancePreset* FindWhiteBalancePreset(LONG wbCtrl) {
  // 3 equals the count, so it yields null here instead of indexing past the table.
  if (wbCtrl < 0 || wbCtrl >= kWhiteBalancePresetCount) return nullptr;
  return &kPresets[wbCtrl];
}

bool ApplyWhiteBalancePreset(CameraSettings* settings, LONG wbCtrl) {
  const WhiteBalancePreset* preset = FindWhiteBalancePreset(wbCtrl);
  if (preset == nullptr) return false;
  (*settings)[kRGain] = preset->red;
  (*settings)[kGGain] = preset->green;
  (*settings)[kBGain] = preset->blue;
  return true;
}
