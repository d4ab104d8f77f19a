// A UsbCamera driven by hand, outside the request path: a device extension of its own, the camera
// built in pool memory, and a teardown in the driver's order (abort the button read, drain, release).
#pragma once

#include "driver/core/device_extension.h"
#include "driver/platform/kernel.h"
#include "driver/usb/stream_control.h"
#include "driver/usb/usb_camera.h"

namespace bring_up {

class CameraOnStack {
 public:
  CameraOnStack() : camera(PoolNew<UsbCamera>()) {
    extension.camera = camera;
    camera->deviceExtension = &extension;
  }
  ~CameraOnStack() {
    if (camera == nullptr) return;
    if (ReadLongAcquire(&camera->inFlight) > 0) camera->AbortPipe(0, ButtonPipe);
    while (ReadLongAcquire(&camera->inFlight) > 0) SleepMilliseconds(5);
    ReleaseStreaming(camera);
    PoolDelete(camera);
  }
  CameraOnStack(const CameraOnStack&) = delete;
  CameraOnStack& operator=(const CameraOnStack&) = delete;

  NTSTATUS Start(PDEVICE_OBJECT lower, PDEVICE_OBJECT physical) {
    return camera->StartDevice(&extension, lower, physical);
  }

  DeviceExtension extension{};
  UsbCamera* camera;
};

}  // namespace bring_up
