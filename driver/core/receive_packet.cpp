// The arrival and cancel callbacks. Arrival only links the request into the device's queue, except
// that it brackets the adapter's life (INITIALIZE_DEVICE creates it, UNINITIALIZE_DEVICE waits for
// the worker and frees it) and answers requests that arrive without an adapter.
#include "driver/core/request_queue.h"
#include "driver/core/stream_class_entry.h"

namespace {

CameraAdapter* ReadAdapter(DeviceExtension* extension) {
  return static_cast<CameraAdapter*>(ReadPointerAcquire(reinterpret_cast<PVOID volatile*>(&extension->adapter)));
}

VOID WriteAdapter(DeviceExtension* extension, CameraAdapter* adapter) {
  WritePointerRelease(reinterpret_cast<PVOID volatile*>(&extension->adapter), adapter);
}

}  // namespace

VOID STREAMAPI ReceivePacket(PHW_STREAM_REQUEST_BLOCK srb) {
  if (srb == nullptr || srb->HwDeviceExtension == nullptr) return;
  auto* extension = static_cast<DeviceExtension*>(srb->HwDeviceExtension);
  InterlockedIncrement(&extension->busyCount);

  if (srb->Command == SRB_INITIALIZE_DEVICE) {
    WriteUCharRelease(&extension->cancelSeen, 0);
    // A second initialize would orphan the running adapter and its worker.
    if (ReadAdapter(extension) != nullptr) {
      CompleteDeviceSrb(srb, STATUS_UNSUCCESSFUL);
      return;
    }
    CameraAdapter* adapter = CreateCameraAdapter();
    if (adapter == nullptr) {
      CompleteDeviceSrb(srb, STATUS_UNSUCCESSFUL);
      return;
    }
    WriteAdapter(extension, adapter);
    Enqueue(adapter, srb);
    return;
  }

  CameraAdapter* adapter = ReadAdapter(extension);
  // Without a device, or once its worker has gone, the stream may still be closed; nothing else is
  // served.
  if (adapter == nullptr || !NT_SUCCESS(Enqueue(adapter, srb))) {
    CompleteUnserved(srb);
    return;
  }
  if (srb->Command != SRB_UNINITIALIZE_DEVICE) return;

  // The uninitialize handler stops the worker; only then may the adapter go. Requests that came in
  // behind the uninitialize are answered first, as their callers would otherwise wait forever.
  WaitWorkerExit(adapter);
  CloseQueue(adapter);
  WriteAdapter(extension, nullptr);
  DestroyCameraAdapter(adapter);
  CompleteDeviceSrb(srb, STATUS_SUCCESS);
}

VOID STREAMAPI CancelPacket(PHW_STREAM_REQUEST_BLOCK srb) {
  if (srb == nullptr) return;
  WriteRequestStatus(srb, STATUS_CANCELLED);
  auto* extension = static_cast<DeviceExtension*>(srb->HwDeviceExtension);
  if (extension != nullptr) WriteUCharRelease(&extension->cancelSeen, 1);
}
