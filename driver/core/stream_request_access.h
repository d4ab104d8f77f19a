// What the stream and property handlers reach through their request: the device extension, the
// camera, and the format in force.
#pragma once

#include "driver/core/camera_adapter.h"
#include "driver/core/device_extension.h"

inline DeviceExtension* ExtensionOf(PHW_STREAM_REQUEST_BLOCK srb) {
  return srb != nullptr ? static_cast<DeviceExtension*>(srb->HwDeviceExtension) : nullptr;
}

// Null before initialization made one, or when initialization failed: the handlers then answer
// without touching a camera.
inline UsbCamera* CameraOf(PHW_STREAM_REQUEST_BLOCK srb) {
  DeviceExtension* extension = ExtensionOf(srb);
  return extension != nullptr ? extension->camera : nullptr;
}

// The stream allows one instance, numbered 0.
constexpr ULONG kVideoStreamNumber = 0;
constexpr UCHAR kVideoStreamInstances = 1;

// The built-in format's frame interval, and the read wait before the engine has settled a rate:
// 30 frames per second.
constexpr LONGLONG kDefaultFrameInterval = 333'333;

// Installs the built-in 320 x 240 RGB24 format when no format is in force (a device property set
// before the stream was ever opened).
inline VOID InstallDefaultFormat(CameraAdapter* adapter) {
  if (adapter->streamFormat[0] == nullptr) adapter->streamFormat[0] = &adapter->defaultVideoInfo;
}
