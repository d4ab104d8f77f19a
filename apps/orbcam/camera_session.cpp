/*
 * Builds the chain that hosts one camera and takes it down again. Open goes from the description
 * to the simulated camera, the store, the host lock, the driver's services, the bus, the driver
 * and at last the started device. It returns at the first failure and leaves the finished part to
 * the destructor. The command context has to outlive the session, because the driver works on the
 * registry and files folder it attached.
 */
#include "apps/orbcam/camera_session.h"

#include "apps/orbcam/service_client.h"
#include "driver/core/stream_class_entry.h"
#include "host/kernel/threads.h"

namespace orbcam {

CameraSession::~CameraSession() {
  // The device goes first, while the driver and bus it was built from still exist. The lock goes
  // last, so no other process can host the camera during teardown. After a partial Open the unset
  // members are null and their resets do nothing.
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
  // A malformed description is wrong use (exit status 2) and is found before the store or the lock
  // is touched.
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
  // The trace is set before the driver loads, so it covers the device's start as well.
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

int FailWithCause(CommandContext& context, CameraSession& session, NTSTATUS status, const std::string& what) {
  // Removal is tested first, since it explains a failure whatever its status. The session must
  // have got as far as creating its camera.
  if (session.Camera().Unplugged()) return context.Fail(status, "the camera was removed: " + what);
  const std::string sensor = SensorKeyName(static_cast<long>(session.Camera().Config().sensor));
  host::RegistryStore* store = context.Registry();
  // Only this status is put down to the service mode, and a missing default counts as off.
  if (status == STATUS_UNSUCCESSFUL && store != nullptr && ServiceModeDefault(*store, sensor).value_or(0) != 0) {
    const int exit = context.Fail(status, what + ": the service mode is on");
    context.err << ServiceModeOnMessage(sensor);
    return exit;
  }
  return context.Fail(status, what);
}

}  // namespace orbcam
