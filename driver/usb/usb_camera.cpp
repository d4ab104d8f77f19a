// Construction of the camera object and the device start sequence.
#include "driver/usb/usb_camera.h"

#include "driver/core/camera_adapter.h"
#include "driver/core/device_extension.h"
#include "driver/core/request_queue.h"
#include "driver/core/settings_store.h"
#include "driver/usb/engine_lock.h"
#include "driver/usb/event_thread.h"
#include "driver/usb/transfers.h"

namespace {

// The largest positive LONG: KeReleaseSemaphore raises an exception when a release would take the
// count past the limit, so the limit is set as high as the type allows.
constexpr LONG kSemaphoreLimit = 0x7FFFFFFF;

}  // namespace

// Only members that must not start at zero are set here; the initializers in the class clear the
// rest.
UsbCamera::UsbCamera() {
  isoMode = 1;
  powerSaveHold = 1;  // initialization complete lowers it
  KeInitializeSemaphore(&eventSemaphore, 0, kSemaphoreLimit);
  // Notification events stay set until cleared, so a wait that begins after the set still returns
  // at once.
  KeInitializeEvent(&readWait, NotificationEvent, FALSE);
  KeInitializeEvent(&recoveryWake, NotificationEvent, FALSE);
  InitializeEngineLock(this);
  PrepareSnapShotQuery(this);
  InitializeCatalogue(&catalogue);
}

UsbCamera::~UsbCamera() { ReleaseDeviceResources(); }

// A failed step returns without undoing the earlier ones; what they allocated stays in the members
// until ReleaseDeviceResources, which the destructor also calls.
NTSTATUS UsbCamera::StartDevice(DeviceExtension* extension, PDEVICE_OBJECT lower, PDEVICE_OBJECT physical) {
  deviceExtension = extension;
  if (lower == nullptr || extension == nullptr) return STATUS_UNSUCCESSFUL;
  lowerDevice = lower;
  // Comes first because it also selects the configuration and fills `interfaces`, without which
  // SelectAlternateSetting fails.
  if (!NT_SUCCESS(ReadDescriptors())) return STATUS_UNSUCCESSFUL;
  // Without bandwidth for alternate setting 0 the camera can still stream in bulk mode.
  if (!NT_SUCCESS(SelectAlternateSetting(0, 0))) isoMode = 0;
  if (!NT_SUCCESS(IdentifyBridge(physical))) return STATUS_UNSUCCESSFUL;
  if (!NT_SUCCESS(FindSensor(this))) return STATUS_UNSUCCESSFUL;
  if (!NT_SUCCESS(BuildDeviceSettingsPath(this, physical))) return STATUS_UNSUCCESSFUL;

  if (!NT_SUCCESS(AllocateFrameAssembler(&frameAssembly, PostFrameReady, this))) return STATUS_INSUFFICIENT_RESOURCES;
  if (!NT_SUCCESS(AllocateTransfers(this))) return STATUS_INSUFFICIENT_RESOURCES;

  // Follows AllocateTransfers, which makes the button read's packet and buffer.
  const NTSTATUS status = ArmButtonTransfer(this);
  if (NT_SUCCESS(status)) WriteSnapShotState(this);
  return status;
}

bool UsbCamera::TakeWorkerCancel() {
  if (deviceExtension == nullptr || ReadUCharAcquire(&deviceExtension->cancelSeen) == 0) return false;
  auto* adapter =
      static_cast<CameraAdapter*>(ReadPointerAcquire(reinterpret_cast<PVOID volatile*>(&deviceExtension->adapter)));
  // A latch found set while the current request is not cancelled stays set for a later call.
  if (adapter == nullptr || CurrentRequestStatus(adapter) != STATUS_CANCELLED) return false;
  WriteUCharRelease(&deviceExtension->cancelSeen, 0);
  return true;
}

// Each pointer is cleared once freed, so a second call, such as the destructor's, skips it.
void UsbCamera::ReleaseDeviceResources() {
  FreeFrameAssembler(&frameAssembly);
  FreeTransfers(this);
  if (intermediatePicture != nullptr) ExFreePool(intermediatePicture);
  intermediatePicture = nullptr;
  if (workBuffer != nullptr) ExFreePool(workBuffer);
  workBuffer = nullptr;
  if (controlStatus != nullptr) ExFreePool(controlStatus);
  controlStatus = nullptr;
  if (decodeStatus != nullptr) ExFreePool(decodeStatus);
  decodeStatus = nullptr;
  FreeConfiguration();
}
