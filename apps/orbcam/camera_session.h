// A camera hosted by this process for the length of one command: the store's host lock, the
// driver's registry and files, the device named by --device plugged into a bus of its own, the
// driver loaded into the stream class and the device started as the class starts it. Torn down in
// the reverse order: the device uninitialized, unplugged, the driver unloaded, the lock released.
#pragma once

#include <memory>

#include "apps/orbcam/command.h"
#include "host/stream/device_handle.h"
#include "host/stream/stream_driver.h"
#include "host/usb/bus.h"
#include "sim/sim_camera.h"

struct DeviceExtension;

namespace orbcam {

class CameraSession {
 public:
  CameraSession() = default;
  ~CameraSession();
  CameraSession(const CameraSession&) = delete;
  CameraSession& operator=(const CameraSession&) = delete;

  // kExitSuccess once the device has started; otherwise the exit status after the message.
  int Open(CommandContext& context);

  host::stream::DeviceHandle& Device() { return *device_; }
  sim::SimCamera& Camera() { return *camera_; }
  // The driver's own view of the device, for diagnostics.
  DeviceExtension* Extension();
  // The device started with a stream to offer (the driver found and configured the camera).
  bool HasStream() { return device_->ConfigInfo().StreamDescriptorSize != 0; }

 private:
  std::unique_ptr<host::HostLock> lock_;
  std::unique_ptr<sim::SimCamera> camera_;
  std::unique_ptr<host::usb::Bus> bus_;
  std::unique_ptr<host::stream::StreamDriver> driver_;
  std::unique_ptr<host::stream::DeviceHandle> device_;
};

// A failure of the hosted camera's stream, with the cause where orbcam can know it: a removed
// camera, or the service mode (the driver refuses video while its command channel is on, which the
// sensor's "APInterfaceEnable" turns on). Returns kExitFailure.
int FailWithCause(CommandContext& context, CameraSession& session, NTSTATUS status, const std::string& what);

}  // namespace orbcam
