// The device property sets the camera offers (the stream header's DevicePropertiesArray): the
// standard processing-amplifier, camera-control and video-control sets and the private set of
// every user control, with the ranges and defaults reported for basic support.
#pragma once

#include "driver/core/camera_settings.h"
#include "driver/platform/ks.h"
#include "driver/platform/types.h"

constexpr ULONG kDevicePropertySetCount = 4;
constexpr ULONG kPrivatePropertyCount = 33;
constexpr ULONG kControlPropertySize = sizeof(KSPROPERTY_VIDEOPROCAMP_S);  // 40, the private set's too

// In the order the stream header lists them.
extern const KSPROPERTY_SET kDevicePropertySets[kDevicePropertySetCount];

// Private property ids in the order of the private set's items.
extern const ULONG kPrivatePropertyOrder[kPrivatePropertyCount];

// An inclusive value range of a standard property.
struct PropertyRange {
  LONG minimum;
  LONG maximum;
  bool Contains(LONG v) const { return v >= minimum && v <= maximum; }
};
// Value ranges of the standard properties, in their own units.
inline constexpr PropertyRange kBrightnessRange = {0, 63};
inline constexpr PropertyRange kContrastRange = {100, 200};
inline constexpr PropertyRange kHueRange = {0, 360};
inline constexpr PropertyRange kSaturationRange = {0, 299};
inline constexpr PropertyRange kSharpnessRange = {0, 799};
inline constexpr PropertyRange kGammaRange = {0, 100};
inline constexpr PropertyRange kWhiteBalanceRange = {50, 200};
inline constexpr PropertyRange kExposureRange = {0, 255};

// The defaults applications read with basic support. One slot per private id; the standard
// properties share the slots of their private counterparts, except WHITEBALANCE, which has its own.
// Driver-wide: rewritten from the freshly read tuning values (LoadDefaults) on the worker thread.
struct PropertyDefaultSlots {
  LONG privateSlot[kCameraSettingCount];
  LONG whiteBalance;
};
extern PropertyDefaultSlots gPropertyDefaults;

// Puts the built-in defaults back (driver load, and tests).
void ResetPropertyDefaults();

// The default slots named after a setting, from freshly read settings (after SyncControls).
void RefreshPropertyDefaults(const CameraSettings& settings);
