// The settings the global automatic mode ("AutoCTRL") takes over: saved when it is switched on,
// restored when it is switched off.
#pragma once

#include "driver/core/camera_settings.h"
#include "driver/platform/types.h"

struct AutoControlGroup {
  LONG frameRate;
  LONG exposureCtrl;
  LONG exposureAuto;
  LONG whiteBalanceAuto;
  LONG wbCtrl;
  LONG rGain;
  LONG bGain;
  bool valid;
};

// Copies the group out of the settings and marks the copy valid.
void SaveAutoGroup(const CameraSettings& settings, AutoControlGroup* group);

// With a valid copy: clears the mark and puts the group back, the frame rate as a rate forced at
// the next stream start. Without one it saves instead.
void RestoreAutoGroup(CameraSettings* settings, AutoControlGroup* group);
