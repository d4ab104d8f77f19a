#include "apps/orbcam/camera_session.h"

#include "driver/core/stream_class_entry.h"
#include "host/kernel/threads.h"

namespace orbcam {

CameraSession::~CameraSession() {
  device_.reset();
  // The driver's threads have ended with the device; reap them before the camera goes.
  host::WaitForSystemThreads();
  bus_.reset();
  camera_.reset();
  driver_.reset();
  lock_.reset();
}

DeviceExtension* CameraSession::Extension() {
  return device_ != nullptr ? static_cast<DeviceExtension*>(device_->Extension()) : nullptr;
}

int CameraSession::Open(CommandContext& context) {
  const std::string& description = context.options.device;
  if (description.rfind("usb:", 0) == 0)
    return context.Fail(STATUS_NOT_SUPPORTED, "--device " + description + ": real cameras are not supported yet");
  std::string error;
  camera_ = sim::SimCamera::FromDescription(description, &error);
  if (camera_ == nullptr) return context.Usage("--device " + description + ": " + error);

  // The store (and its folder) first: the host lock lives beside it.
  if (context.Registry() == nullptr) return kExitFailure;
  int status = context.HostCamera(&lock_);
  if (status != kExitSuccess) return status;
  status = context.AttachDriverServices();
  if (status != kExitSuccess) return status;

  bus_ = std::make_unique<host::usb::Bus>(*camera_);
  // "-" puts the trace on stdout.
  const std::string trace = context.options.tracePath == "-" ? std::string("/dev/stdout") : context.options.tracePath;
  if (!trace.empty() && !bus_->SetTraceFile(trace))
    return context.Fail(STATUS_OBJECT_PATH_NOT_FOUND, "cannot write the trace " + context.options.tracePath);

  driver_ = std::make_unique<host::stream::StreamDriver>(DriverEntry);
  if (!driver_->Loaded()) return context.Fail(driver_->LoadStatus(), "loading the driver");
  device_ = std::make_unique<host::stream::DeviceHandle>(
      *driver_, host::stream::DeviceStack{bus_->LowerDeviceObject(), bus_->PhysicalDeviceObject()});
  const NTSTATUS started = device_->Start();
  if (!NT_SUCCESS(started)) return context.Fail(started, "starting the device " + description);
  context.Info("device " + description + " started");
  return kExitSuccess;
}

}  // namespace orbcam
