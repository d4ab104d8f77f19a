// Completion of the request the worker serves: status, busy count, then the class notification.
// After the notification the SRB belongs to the class again and is not touched.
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

NTSTATUS CompleteDeviceRequest(CameraAdapter* adapter, NTSTATUS status) {
  PHW_STREAM_REQUEST_BLOCK srb = adapter != nullptr ? adapter->currentRequest : nullptr;
  if (srb == nullptr) return STATUS_UNSUCCESSFUL;
  PVOID extension = FinishRequest(srb, status);
  StreamClassDeviceNotification(DeviceRequestComplete, extension, srb, nullptr, nullptr, 0);
  return status;
}

NTSTATUS CompleteStreamRequest(CameraAdapter* adapter, NTSTATUS status) {
  PHW_STREAM_REQUEST_BLOCK srb = adapter != nullptr ? adapter->currentRequest : nullptr;
  if (srb == nullptr) return STATUS_UNSUCCESSFUL;
  PHW_STREAM_OBJECT stream = srb->StreamObject;
  FinishRequest(srb, status);
  StreamClassStreamNotification(StreamRequestComplete, stream, srb);
  return status;
}

NTSTATUS CompleteCurrentStreamRequest(CameraAdapter* adapter, NTSTATUS status) {
  return CompleteStreamRequest(adapter, status);
}

VOID CompleteUnserved(PHW_STREAM_REQUEST_BLOCK srb) {
  const NTSTATUS status = srb->Command == SRB_CLOSE_STREAM ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
  if (static_cast<ULONG>(srb->Command) <= kLastStreamCommandRange) {
    if (srb->Command == SRB_READ_DATA && srb->CommandData.DataBufferArray != nullptr && srb->NumberOfBuffers > 0)
      srb->CommandData.DataBufferArray->DataUsed = 0;
    PHW_STREAM_OBJECT stream = srb->StreamObject;
    FinishRequest(srb, status);
    StreamClassStreamNotification(StreamRequestComplete, stream, srb);
  } else {
    PVOID extension = FinishRequest(srb, status);
    StreamClassDeviceNotification(DeviceRequestComplete, extension, srb, nullptr, nullptr, 0);
  }
}
