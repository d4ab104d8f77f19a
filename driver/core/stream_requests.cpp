// The video stream's own requests: open and close, the format request, the stream state, the
// master clock and the stream properties. The read is in stream_read.cpp.
#include "driver/core/request_handlers.h"
#include "driver/core/request_queue.h"
#include "driver/core/stream_class_entry.h"
#include "driver/core/stream_request_access.h"
#include "driver/platform/ks.h"
#include "driver/usb/stream_control.h"
#include "driver/usb/stream_engines.h"
#include "driver/usb/transfers.h"
#include "driver/usb/usb_camera.h"

namespace {

// Bridge register 0x02 (clock and sensor supply) while the stream is open and after it closes.
constexpr USHORT kRegisterClock = 0x02;
constexpr UCHAR kClockStreamOpen = 0x76;
constexpr UCHAR kClockStreamClosed = 0x75;

// The part of a KS_VIDEOINFOHEADER before its bitmap header.
constexpr ULONG kVideoInfoPrefix = offsetof(KS_VIDEOINFOHEADER, bmiHeader);  // 48

// Stream property answers.
constexpr ULONG kFramingRequirements = KSALLOCATOR_REQUIREMENTF_PREFERENCES_ONLY |
                                       KSALLOCATOR_REQUIREMENTF_SYSTEM_MEMORY |
                                       KSALLOCATOR_REQUIREMENTF_INPLACE_MODIFIER;  // 0x80000003

bool SameFormatHead(const KSDATAFORMAT& a, const KSDATAFORMAT& b) {
  return IsEqualGUID(a.MajorFormat, b.MajorFormat) && IsEqualGUID(a.SubFormat, b.SubFormat) &&
         IsEqualGUID(a.Specifier, b.Specifier);
}

// The caller's format is application input: the whole video info header, with a bitmap header of
// at least the standard size, must lie inside the FormatSize it declares.
bool VideoInfoFits(const KSDATAFORMAT& format) {
  if (format.FormatSize < sizeof(KS_DATAFORMAT_VIDEOINFOHEADER)) return false;
  const auto& video = reinterpret_cast<const KS_DATAFORMAT_VIDEOINFOHEADER&>(format);
  const ULONG biSize = video.VideoInfoHeader.bmiHeader.biSize;
  return biSize >= sizeof(KS_BITMAPINFOHEADER) && biSize <= format.FormatSize - sizeof(KSDATAFORMAT) - kVideoInfoPrefix;
}

// The offered entry the caller's format names: same size, image size and bit count (the output
// conversion follows the stored bit count, so a mismatched one would overrun the caller's buffers).
const KS_DATARANGE_VIDEO* MatchOfferedEntry(const StreamCatalogue& catalogue, const KS_DATAFORMAT_VIDEOINFOHEADER& wanted,
                                            NTSTATUS* status) {
  *status = STATUS_SUCCESS;
  const KS_BITMAPINFOHEADER& bitmap = wanted.VideoInfoHeader.bmiHeader;
  const ULONG count = catalogue.formatCount < StreamCatalogue::kMaxFormats ? catalogue.formatCount
                                                                            : StreamCatalogue::kMaxFormats;
  for (ULONG i = 0; i < count; ++i) {
    const KSDATAFORMAT* head = catalogue.formatList[i];
    if (head == nullptr || !SameFormatHead(*head, wanted.DataFormat)) continue;
    if (!IsEqualGUID(head->Specifier, KSDATAFORMAT_SPECIFIER_VIDEOINFO) || !VideoInfoFits(wanted.DataFormat)) {
      *status = STATUS_INVALID_PARAMETER;
      return nullptr;
    }
    const auto* entry = reinterpret_cast<const KS_DATARANGE_VIDEO*>(head);
    const KS_BITMAPINFOHEADER& offered = entry->VideoInfoHeader.bmiHeader;
    if (offered.biWidth == bitmap.biWidth && offered.biHeight == bitmap.biHeight &&
        offered.biSizeImage == bitmap.biSizeImage && offered.biBitCount == bitmap.biBitCount)
      return entry;
  }
  return nullptr;
}

VOID FreeFormatCopy(CameraAdapter* adapter) {
  PKS_VIDEOINFOHEADER format = adapter->streamFormat[0];
  if (format != nullptr && format != &adapter->defaultVideoInfo) ExFreePool(format);
  adapter->streamFormat[0] = nullptr;
}

// Stores a copy of the caller's video info header as the format in force.
NTSTATUS StoreFormatCopy(CameraAdapter* adapter, const KS_DATAFORMAT_VIDEOINFOHEADER& wanted,
                         const KS_DATARANGE_VIDEO& entry) {
  PKS_VIDEOINFOHEADER current = adapter->streamFormat[0];
  if (current != nullptr && current != &adapter->defaultVideoInfo) return STATUS_INVALID_PARAMETER;
  const SIZE_T size = kVideoInfoPrefix + wanted.VideoInfoHeader.bmiHeader.biSize;
  auto* copy = static_cast<PKS_VIDEOINFOHEADER>(ExAllocatePoolWithTag(NonPagedPool, size, ORB_POOL_TAG));
  if (copy == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  __builtin_memcpy(copy, &wanted.VideoInfoHeader, size);
  // The read wait and the stream start divide by the frame interval: a format without one runs at
  // the offered entry's.
  if (copy->AvgTimePerFrame <= 0) copy->AvgTimePerFrame = entry.VideoInfoHeader.AvgTimePerFrame;
  adapter->streamFormat[0] = copy;
  return STATUS_SUCCESS;
}

VOID FillStreamObject(PHW_STREAM_OBJECT stream) {
  stream->ReceiveDataPacket = ReceivePacket;
  stream->ReceiveControlPacket = ReceivePacket;
  stream->Dma = FALSE;
  stream->Pio = TRUE;
  stream->StreamHeaderMediaSpecific = sizeof(KS_FRAME_INFO);
  stream->StreamHeaderWorkspace = 0;
  stream->HwClockObject.HwClockFunction = nullptr;
  stream->HwClockObject.ClockSupportFlags = 0;
}

bool IsVideoStream(PHW_STREAM_REQUEST_BLOCK srb) {
  return srb->StreamObject != nullptr && srb->StreamObject->StreamNumber == kVideoStreamNumber;
}

// The camera call for a new stream state; STATUS_SUCCESS for states that need none.
NTSTATUS MoveCamera(CameraAdapter* adapter, UsbCamera* camera, KSSTATE state) {
  switch (state) {
    case KSSTATE_STOP: {
      const NTSTATUS status = StopStreaming(camera, false);
      adapter->firstFrameTime = 0;
      return status;
    }
    case KSSTATE_PAUSE:
      return PauseStreaming(camera);
    case KSSTATE_RUN:
      // Running needs a format: an open that matched no offered entry leaves none.
      if (adapter->streamFormat[0] == nullptr) return STATUS_UNSUCCESSFUL;
      return StartStreaming(camera, adapter->streamFormat[0]);
    default:
      return STATUS_SUCCESS;
  }
}

// Ends the camera's streaming and leaves the stream stopped.
VOID EndCameraStream(CameraAdapter* adapter, UsbCamera* camera) {
  if (camera != nullptr) StopStreaming(camera, false);
  adapter->firstFrameTime = 0;
  adapter->resumeOnRead = 0;
  WriteStreamState(adapter, KSSTATE_STOP);
}

bool CameraStreams(CameraAdapter* adapter) {
  return ReadStreamState(adapter) != KSSTATE_STOP || adapter->resumeOnRead;
}

}  // namespace

NTSTATUS HandleOpenStream(CameraAdapter* adapter) {
  PHW_STREAM_REQUEST_BLOCK srb = adapter->currentRequest;
  if (srb == nullptr) return STATUS_UNSUCCESSFUL;
  UsbCamera* camera = CameraOf(srb);
  if (camera == nullptr) return CompleteDeviceRequest(adapter, STATUS_UNSUCCESSFUL);
  if (!IsVideoStream(srb) || adapter->openCount[0] >= kVideoStreamInstances)
    return CompleteDeviceRequest(adapter, STATUS_INVALID_PARAMETER);
  const KSDATAFORMAT* requested = srb->CommandData.OpenFormat;
  if (requested == nullptr || requested->FormatSize < sizeof(KSDATAFORMAT))
    return CompleteDeviceRequest(adapter, STATUS_INVALID_PARAMETER);

  NTSTATUS status = STATUS_SUCCESS;
  const auto& wanted = reinterpret_cast<const KS_DATAFORMAT_VIDEOINFOHEADER&>(*requested);
  const KS_DATARANGE_VIDEO* entry = MatchOfferedEntry(camera->catalogue, wanted, &status);
  if (!NT_SUCCESS(status)) return CompleteDeviceRequest(adapter, status);
  // A control that restarts the stream while none is open leaves the camera running the built-in
  // format. The stream opened now must start on its own format when its application runs it, not
  // find the camera running and keep pictures that need not fit its buffers.
  if (adapter->openCount[0] == 0 && CameraStreams(adapter)) EndCameraStream(adapter, camera);
  // A format that matches no offered entry still opens the stream; it runs only on a format a
  // device property installed.
  if (entry != nullptr) {
    status = StoreFormatCopy(adapter, wanted, *entry);
    if (!NT_SUCCESS(status)) return CompleteDeviceRequest(adapter, status);
  }

  FillStreamObject(srb->StreamObject);
  ++adapter->openCount[0];
  WriteBridgeRegister(camera, kRegisterClock, kClockStreamOpen);
  return CompleteDeviceRequest(adapter, STATUS_SUCCESS);
}

NTSTATUS HandleCloseStream(CameraAdapter* adapter) {
  PHW_STREAM_REQUEST_BLOCK srb = adapter->currentRequest;
  if (srb == nullptr) return STATUS_UNSUCCESSFUL;
  if (ExtensionOf(srb) == nullptr) return CompleteDeviceRequest(adapter, STATUS_UNSUCCESSFUL);
  if (!IsVideoStream(srb) || adapter->openCount[0] < kVideoStreamInstances)
    return CompleteDeviceRequest(adapter, STATUS_INVALID_PARAMETER);
  // A stream closed while it runs or pauses (its application went away) must not leave the camera
  // streaming for a format about to be freed: a later open would find the decoder still making the
  // old format's pictures, which need not fit the new format's buffers.
  if (CameraStreams(adapter)) EndCameraStream(adapter, CameraOf(srb));
  FreeFormatCopy(adapter);
  --adapter->openCount[0];
  adapter->masterClock = nullptr;
  if (UsbCamera* camera = CameraOf(srb)) WriteBridgeRegister(camera, kRegisterClock, kClockStreamClosed);
  return CompleteDeviceRequest(adapter, STATUS_SUCCESS);
}

NTSTATUS HandleSetDataFormat(CameraAdapter* adapter) {
  PHW_STREAM_REQUEST_BLOCK srb = adapter->currentRequest;
  if (srb == nullptr) return STATUS_UNSUCCESSFUL;
  // The format never changes on an open stream: a change is a close and a new open.
  const bool accepted = IsVideoStream(srb) && adapter->openCount[0] == 0 && adapter->streamFormat[0] == nullptr;
  return CompleteStreamRequest(adapter, accepted ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL);
}

NTSTATUS HandleGetStreamState(CameraAdapter* adapter) {
  PHW_STREAM_REQUEST_BLOCK srb = adapter->currentRequest;
  if (srb == nullptr) return STATUS_UNSUCCESSFUL;
  const KSSTATE state = ReadStreamState(adapter);
  srb->CommandData.StreamState = state;
  srb->ActualBytesTransferred = sizeof(KSSTATE);
  // A paused capture stream has no data to give: the class expects this status then.
  return CompleteStreamRequest(adapter, state == KSSTATE_PAUSE ? STATUS_NO_DATA_DETECTED : STATUS_SUCCESS);
}

NTSTATUS HandleSetStreamState(CameraAdapter* adapter) {
  PHW_STREAM_REQUEST_BLOCK srb = adapter->currentRequest;
  if (srb == nullptr) return STATUS_UNSUCCESSFUL;
  const KSSTATE state = srb->CommandData.StreamState;
  if (state == ReadStreamState(adapter)) return CompleteStreamRequest(adapter, STATUS_SUCCESS);
  UsbCamera* camera = CameraOf(srb);
  const bool needsCamera = state == KSSTATE_STOP || state == KSSTATE_PAUSE || state == KSSTATE_RUN;
  if (needsCamera && camera == nullptr) return CompleteStreamRequest(adapter, STATUS_UNSUCCESSFUL);
  if (!NT_SUCCESS(MoveCamera(adapter, camera, state))) return CompleteStreamRequest(adapter, STATUS_UNSUCCESSFUL);
  WriteStreamState(adapter, state);
  return CompleteStreamRequest(adapter, STATUS_SUCCESS);
}

NTSTATUS HandleMasterClock(CameraAdapter* adapter) {
  PHW_STREAM_REQUEST_BLOCK srb = adapter->currentRequest;
  if (srb == nullptr) return STATUS_UNSUCCESSFUL;
  HANDLE clock = srb->CommandData.MasterClockHandle;
  // Stamps of another clock do not continue this one's numbering.
  if (clock != adapter->masterClock) adapter->firstFrameTime = 0;
  adapter->masterClock = clock;
  return CompleteStreamRequest(adapter, STATUS_SUCCESS);
}

NTSTATUS HandleGetStreamProperty(CameraAdapter* adapter) {
  PHW_STREAM_REQUEST_BLOCK srb = adapter->currentRequest;
  if (srb == nullptr) return STATUS_UNSUCCESSFUL;
  const PSTREAM_PROPERTY_DESCRIPTOR descriptor = srb->CommandData.PropertyInfo;
  PKS_VIDEOINFOHEADER format = adapter->streamFormat[0];
  if (!IsVideoStream(srb) || adapter->openCount[0] == 0 || format == nullptr || descriptor == nullptr ||
      descriptor->Property == nullptr)
    return CompleteStreamRequest(adapter, STATUS_INVALID_PARAMETER);

  const KSPROPERTY& property = *descriptor->Property;
  if (IsEqualGUID(property.Set, KSPROPSETID_Connection)) {
    if (property.Id != KSPROPERTY_CONNECTION_ALLOCATORFRAMING) return CompleteStreamRequest(adapter, STATUS_NOT_IMPLEMENTED);
    if (descriptor->PropertyInfo == nullptr || descriptor->PropertyOutputSize < sizeof(KSALLOCATOR_FRAMING))
      return CompleteStreamRequest(adapter, STATUS_BUFFER_TOO_SMALL);
    auto* framing = static_cast<PKSALLOCATOR_FRAMING>(descriptor->PropertyInfo);
    framing->RequirementsFlags = kFramingRequirements;
    framing->PoolType = PagedPool;
    framing->Frames = 1;
    framing->FrameSize = format->bmiHeader.biSizeImage;
    framing->FileAlignment = 0;
    framing->Reserved = 0;
    srb->ActualBytesTransferred = sizeof(KSALLOCATOR_FRAMING);
    return CompleteStreamRequest(adapter, STATUS_SUCCESS);
  }
  if (IsEqualGUID(property.Set, PROPSETID_VIDCAP_DROPPEDFRAMES)) {
    if (property.Id != KSPROPERTY_DROPPEDFRAMES_CURRENT) return CompleteStreamRequest(adapter, STATUS_NOT_IMPLEMENTED);
    if (descriptor->PropertyInfo == nullptr || descriptor->PropertyOutputSize < sizeof(KSPROPERTY_DROPPEDFRAMES_CURRENT_S))
      return CompleteStreamRequest(adapter, STATUS_BUFFER_TOO_SMALL);
    auto* dropped = static_cast<PKSPROPERTY_DROPPEDFRAMES_CURRENT_S>(descriptor->PropertyInfo);
    dropped->PictureNumber = adapter->pictureNumber;
    dropped->DropCount = adapter->reportedDrops;
    dropped->AverageFrameSize = format->bmiHeader.biSizeImage;
    srb->ActualBytesTransferred = sizeof(KSPROPERTY_DROPPEDFRAMES_CURRENT_S);
    return CompleteStreamRequest(adapter, STATUS_SUCCESS);
  }
  return CompleteStreamRequest(adapter, STATUS_NOT_IMPLEMENTED);
}
