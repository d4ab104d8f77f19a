// Completion of a request: status, busy count, then the class notification. After the notification
// the SRB belongs to the class again and is not touched.
#include "driver/core/request_queue.h"

#include "driver/core/request_handlers.h"

namespace {

// Sets the status and releases the busy count; returns the device extension for the notification.
PVOID FinishRequest(PHW_STREAM_REQUEST_BLOCK srb, NTSTATUS status) {
  WriteRequestStatus(srb, status);
  auto* extension = static_cast<DeviceExtension*>(srb->HwDeviceExtension);
  if (extension != nullptr) InterlockedDecrement(&extension->busyCount);
  return extension;
}

}  // namespace

NTSTATUS CompleteDeviceSrb(PHW_STREAM_REQUEST_BLOCK srb, NTSTATUS status) {
  PVOID extension = FinishRequest(srb, status);
  StreamClassDeviceNotification(DeviceRequestComplete, extension, srb, nullptr, nullptr, 0);
  return status;
}

NTSTATUS CompleteStreamSrb(PHW_STREAM_REQUEST_BLOCK srb, NTSTATUS status) {
  PHW_STREAM_OBJECT stream = srb->StreamObject;
  FinishRequest(srb, status);
  StreamClassStreamNotification(StreamRequestComplete, stream, srb);
  return status;
}

NTSTATUS CompleteDeviceRequest(CameraAdapter* adapter, NTSTATUS status) {
  PHW_STREAM_REQUEST_BLOCK srb = adapter != nullptr ? adapter->currentRequest : nullptr;
  return srb != nullptr ? CompleteDeviceSrb(srb, status) : STATUS_UNSUCCESSFUL;
}

NTSTATUS CompleteStreamRequest(CameraAdapter* adapter, NTSTATUS status) {
  PHW_STREAM_REQUEST_BLOCK srb = adapter != nullptr ? adapter->currentRequest : nullptr;
  return srb != nullptr ? CompleteStreamSrb(srb, status) : STATUS_UNSUCCESSFUL;
}

NTSTATUS CompleteCurrentStreamRequest(CameraAdapter* adapter, NTSTATUS status) {
  return CompleteStreamRequest(adapter, status);
}

VOID CompleteUnserved(PHW_STREAM_REQUEST_BLOCK srb) {
  const NTSTATUS status = srb->Command == SRB_CLOSE_STREAM ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
  if (static_cast<ULONG>(srb->Command) <= kLastStreamCommandRange) {
    ClearReadData(srb);
    CompleteStreamSrb(srb, status);
  } else {
    CompleteDeviceSrb(srb, status);
  }
}
