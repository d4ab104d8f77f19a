// The video read: each stream header of the request gets one frame decoded into its buffer,
// stamped with the master clock's stream time (or the system time) and numbered.
#include "driver/core/frame_numbering.h"
#include "driver/core/request_handlers.h"
#include "driver/core/request_queue.h"
#include "driver/core/stream_request_access.h"
#include "driver/platform/ks.h"
#include "driver/usb/stream_control.h"
#include "driver/usb/usb_camera.h"

namespace {

// Each header is followed by the frame info the stream announced as its media-specific part.
constexpr ULONG kHeaderWithFrameInfo = sizeof(KSSTREAM_HEADER) + sizeof(KS_FRAME_INFO);  // 128

constexpr ULONG kI420BitCount = 12;

constexpr ULONG kClockedOptions = KSSTREAM_HEADER_OPTIONSF_TIMEVALID | KSSTREAM_HEADER_OPTIONSF_DURATIONVALID;

PKSSTREAM_HEADER HeaderAt(PHW_STREAM_REQUEST_BLOCK srb, ULONG offset) {
  return reinterpret_cast<PKSSTREAM_HEADER>(reinterpret_cast<PUCHAR>(srb->CommandData.DataBufferArray) + offset);
}

PKS_FRAME_INFO FrameInfoOf(PKSSTREAM_HEADER header) { return reinterpret_cast<PKS_FRAME_INFO>(header + 1); }

// The headers are application input: each must hold its frame info, and walking them at the
// stride of their Size must stay inside the array the class laid out for NumberOfBuffers of them.
bool HeadersAreSound(PHW_STREAM_REQUEST_BLOCK srb) {
  const ULONG count = srb->NumberOfBuffers;
  if (count == 0) return true;
  if (srb->CommandData.DataBufferArray == nullptr) return false;
  const ULONGLONG arrayBytes = static_cast<ULONGLONG>(count) * kHeaderWithFrameInfo;
  ULONGLONG offset = 0;
  for (ULONG i = 0; i < count; ++i) {
    if (offset + kHeaderWithFrameInfo > arrayBytes) return false;
    const ULONG size = HeaderAt(srb, static_cast<ULONG>(offset))->Size;
    if (size < kHeaderWithFrameInfo) return false;
    offset += size;
  }
  return true;
}

LONGLONG StreamTime(CameraAdapter* adapter, PHW_STREAM_REQUEST_BLOCK srb) {
  if (adapter->masterClock != nullptr) {
    HW_TIME_CONTEXT context{};
    context.HwDeviceExtension = static_cast<struct _HW_DEVICE_EXTENSION*>(srb->HwDeviceExtension);
    context.HwStreamObject = srb->StreamObject;
    context.Function = TIME_GET_STREAM_TIME;
    StreamClassQueryMasterClockSync(adapter->masterClock, &context);
    return static_cast<LONGLONG>(context.Time);
  }
  LARGE_INTEGER now;
  KeQuerySystemTime(&now);
  return now.QuadPart;
}

// One wait of the read follows the rate the sensor settled at, never shorter than the format's
// frame time.
LONGLONG WaitIntervalFor(UsbCamera* camera, LONGLONG formatInterval) {
  const LONG rate = ReadLongAcquire(&camera->currentFrameRate);
  const LONGLONG wait = rate > 0 ? kTimeUnitsPerSecond / rate : kDefaultFrameInterval;
  return wait < formatInterval ? formatInterval : wait;
}

// Not running: the read is answered at once, without data.
NTSTATUS AnswerIdleRead(CameraAdapter* adapter, PHW_STREAM_REQUEST_BLOCK srb, UsbCamera* camera,
                        PKS_VIDEOINFOHEADER format) {
  if (ReadUCharAcquire(&adapter->surpriseRemoved) != 0 && ReadLongAcquire(&camera->inFlight) == 0)
    return CompleteCurrentStreamRequest(adapter, STATUS_UNSUCCESSFUL);
  srb->ActualBytesTransferred = 0;
  if (srb->NumberOfBuffers != 0) {
    PKSSTREAM_HEADER first = HeaderAt(srb, 0);
    // An I420 read gets a black picture, and only into a buffer that holds the whole image.
    if (format->bmiHeader.biBitCount == kI420BitCount && first->Data != nullptr &&
        first->FrameExtent >= format->bmiHeader.biSizeImage)
      FillBlackPicture(first->Data, format);
    first->DataUsed = 0;
  }
  return CompleteStreamRequest(adapter, STATUS_CANCELLED);
}

VOID SleepFor(LONGLONG units) {
  LARGE_INTEGER interval;
  interval.QuadPart = -units;
  KeDelayExecutionThread(KernelMode, FALSE, &interval);
}

}  // namespace

NTSTATUS HandleReadData(CameraAdapter* adapter) {
  PHW_STREAM_REQUEST_BLOCK srb = adapter->currentRequest;
  if (srb == nullptr) return STATUS_UNSUCCESSFUL;
  DeviceExtension* extension = ExtensionOf(srb);
  // In service mode the command channel has the sensor bus to itself: no video.
  if (extension == nullptr || extension->apInterfaceEnable != 0) return CompleteStreamRequest(adapter, STATUS_UNSUCCESSFUL);
  UsbCamera* camera = extension->camera;
  PKS_VIDEOINFOHEADER format = adapter->streamFormat[0];
  // An open whose format matched no offered entry, with no property set before it, leaves no format.
  if (camera == nullptr || format == nullptr) return CompleteStreamRequest(adapter, STATUS_UNSUCCESSFUL);
  if (!HeadersAreSound(srb)) return CompleteStreamRequest(adapter, STATUS_INVALID_PARAMETER);

  // Back from D3 while the stream ran: the first read starts it again.
  if (adapter->resumeOnRead && extension->powerState == PowerDeviceD0) {
    adapter->resumeOnRead = 0;
    WriteStreamState(adapter, KSSTATE_RUN);
    StartStreaming(camera, format);
  }
  if (ReadStreamState(adapter) != KSSTATE_RUN) return AnswerIdleRead(adapter, srb, camera, format);

  const ULONG imageSize = format->bmiHeader.biSizeImage;
  const LONGLONG interval = format->AvgTimePerFrame > 0 ? format->AvgTimePerFrame : kDefaultFrameInterval;
  srb->ActualBytesTransferred = 0;
  ULONG offset = 0;
  for (ULONG i = 0; i < srb->NumberOfBuffers; ++i) {
    PKSSTREAM_HEADER header = HeaderAt(srb, offset);
    offset += header->Size;
    PKS_FRAME_INFO info = FrameInfoOf(header);
    if (header->FrameExtent != imageSize || header->Data == nullptr) {
      // A buffer of another size cannot take this format's frame: hand it back empty.
      header->DataUsed = 0;
      header->OptionsFlags = KSSTREAM_HEADER_OPTIONSF_DATADISCONTINUITY;
      info->PictureNumber = adapter->pictureNumber;
      info->DropCount = adapter->dropCount;
      continue;
    }

    const LONGLONG waitInterval = WaitIntervalFor(camera, interval);
    const bool clocked = adapter->masterClock != nullptr;
    header->Duration = clocked ? interval : 0;
    header->OptionsFlags = clocked ? kClockedOptions : 0;
    header->PresentationTime.Numerator = 1;
    header->PresentationTime.Denominator = 1;

    const bool firstFrame = adapter->firstFrameTime == 0;
    if (!NT_SUCCESS(FillReadBuffer(camera, header->Data, format, waitInterval, firstFrame))) {
      srb->ActualBytesTransferred = 0;
      header->DataUsed = 0;
      return CompleteStreamRequest(adapter, STATUS_CANCELLED);
    }
    header->OptionsFlags |= KSSTREAM_HEADER_OPTIONSF_SPLICEPOINT;
    header->DataUsed = imageSize;
    srb->ActualBytesTransferred += imageSize;

    FrameNumbering numbering{adapter->pictureNumber, adapter->dropCount, adapter->reportedDrops,
                             adapter->firstFrameTime};
    const NumberedFrame frame = NumberFrame(&numbering, StreamTime(adapter, srb), interval);
    header->PresentationTime.Time = frame.presentationTime;
    info->PictureNumber = frame.pictureNumber;
    info->DropCount = frame.dropCount;
    adapter->pictureNumber = numbering.pictureNumber;
    adapter->dropCount = numbering.dropCount;
    adapter->reportedDrops = numbering.reportedDrops;
    adapter->firstFrameTime = numbering.firstFrameTime;
    // An early frame is held back to its slot so that the stream keeps its pace.
    if (frame.earlyBy > 0) SleepFor(frame.earlyBy);
  }
  return CompleteStreamRequest(adapter, STATUS_SUCCESS);
}
