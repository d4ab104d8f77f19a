// Requests of the video capture stream. Until the stream side exists, opening only routes the
// stream's requests to the queue and the others complete with success.
#include "driver/core/device_extension.h"
#include "driver/core/request_handlers.h"
#include "driver/core/request_queue.h"
#include "driver/core/stream_class_entry.h"

NTSTATUS HandleOpenStream(CameraAdapter* adapter) {
  PHW_STREAM_REQUEST_BLOCK srb = adapter->currentRequest;
  if (srb == nullptr) return STATUS_UNSUCCESSFUL;
  PHW_STREAM_OBJECT stream = srb->StreamObject;
  if (stream != nullptr) {
    stream->ReceiveDataPacket = ReceivePacket;
    stream->ReceiveControlPacket = ReceivePacket;
    stream->Dma = FALSE;
    stream->Pio = TRUE;
    stream->StreamHeaderMediaSpecific = sizeof(KS_FRAME_INFO);
    stream->StreamHeaderWorkspace = 0;
    stream->HwClockObject.HwClockFunction = nullptr;
    stream->HwClockObject.ClockSupportFlags = 0;
  }
  return CompleteDeviceRequest(adapter, STATUS_SUCCESS);
}

NTSTATUS HandleCloseStream(CameraAdapter* adapter) { return CompleteDeviceRequest(adapter, STATUS_SUCCESS); }

NTSTATUS HandleReadData(CameraAdapter* adapter) {
  PHW_STREAM_REQUEST_BLOCK srb = adapter->currentRequest;
  if (srb == nullptr) return STATUS_UNSUCCESSFUL;
  // In service mode the command channel has the sensor bus to itself: no video.
  auto* extension = static_cast<DeviceExtension*>(srb->HwDeviceExtension);
  if (extension != nullptr && extension->apInterfaceEnable != 0) return CompleteStreamRequest(adapter, STATUS_UNSUCCESSFUL);
  return CompleteStreamRequest(adapter, STATUS_SUCCESS);
}

NTSTATUS HandleGetStreamState(CameraAdapter* adapter) { return CompleteStreamRequest(adapter, STATUS_SUCCESS); }

NTSTATUS HandleSetStreamState(CameraAdapter* adapter) { return CompleteStreamRequest(adapter, STATUS_SUCCESS); }

NTSTATUS HandleGetStreamProperty(CameraAdapter* adapter) {
  return CompleteStreamRequest(adapter, STATUS_SUCCESS);
}

NTSTATUS HandleMasterClock(CameraAdapter* adapter) { return CompleteStreamRequest(adapter, STATUS_SUCCESS); }

NTSTATUS HandleSetDataFormat(CameraAdapter* adapter) { return CompleteStreamRequest(adapter, STATUS_SUCCESS); }
