/*
 * Turns the device's stream calls into a small capture interface. An entry from OfferedFormats
 * feeds both FrameRateIntervals, which asks for the rates of that entry, and VideoCapture::Open,
 * which builds the open request from the entry's stored range. Run and Read need the stream that
 * Open leaves in stream_, and return STATUS_UNSUCCESSFUL without one. Close undoes Open and Run,
 * and also serves Open's own failure path and the destructor.
 */
#include "apps/orbcam/video_capture.h"

#include <algorithm>
#include <cstring>

namespace orbcam {

std::vector<OfferedFormat> OfferedFormats(host::stream::DeviceHandle& device) {
  std::vector<OfferedFormat> formats;
  if (device.ConfigInfo().StreamDescriptorSize == 0) return formats;
  const HW_STREAM_INFORMATION* info = device.StreamInfo(0);
  if (info == nullptr) return formats;
  for (ULONG i = 0; i < info->NumberOfFormatArrayEntries; ++i) {
    const KSDATAFORMAT* entry = info->StreamFormatsArray[i];
    // The size check makes the fixed-size copy below stay within the entry. Skipped entries still
    // count in i, so format.index can be larger than the position in the returned vector.
    if (entry == nullptr || entry->FormatSize < sizeof(KS_DATARANGE_VIDEO) ||
        !IsEqualGUID(entry->Specifier, KSDATAFORMAT_SPECIFIER_VIDEOINFO))
      continue;
    OfferedFormat format;
    format.index = i;
    std::memcpy(&format.range, entry, sizeof format.range);
    const KS_BITMAPINFOHEADER& bitmap = format.range.VideoInfoHeader.bmiHeader;
    // Other subformats stay in the list, labelled "unknown"; callers have to filter them.
    format.subformat = IsEqualGUID(entry->SubFormat, MEDIASUBTYPE_I420)    ? "I420"
                       : IsEqualGUID(entry->SubFormat, MEDIASUBTYPE_RGB24) ? "RGB24"
                                                                           : "unknown";
    format.width = bitmap.biWidth;
    format.height = bitmap.biHeight;
    format.imageSize = bitmap.biSizeImage;
    format.interval = format.range.VideoInfoHeader.AvgTimePerFrame;
    formats.push_back(format);
  }
  return formats;
}

NTSTATUS FrameRateIntervals(host::stream::DeviceHandle& device, const OfferedFormat& format,
                            std::vector<LONGLONG>* intervals) {
  intervals->clear();
  KSPROPERTY_VIDEOCONTROL_FRAME_RATES_S request{};
  request.StreamIndex = 0;
  request.RangeIndex = format.index;
  request.Dimensions = {format.width, format.height};
  host::stream::PropertyCall call;
  call.set = PROPSETID_VIDCAP_VIDEOCONTROL;
  call.id = KSPROPERTY_VIDEOCONTROL_FRAME_RATES;
  call.flags = KSPROPERTY_TYPE_GET;
  call.property.resize(sizeof request);
  std::memcpy(call.property.data(), &request, sizeof request);
  // Room for the 8-byte item header and seven intervals, 64 bytes in all.
  call.data.assign(sizeof(KSMULTIPLE_ITEM) + 7 * sizeof(LONGLONG), 0);
  const host::stream::Result result = device.DeviceProperty(call);
  if (!NT_SUCCESS(result.status)) return result.status;
  KSMULTIPLE_ITEM item;
  if (result.bytes < sizeof item) return STATUS_BUFFER_TOO_SMALL;
  std::memcpy(&item, call.data.data(), sizeof item);
  // Takes the smallest of the claimed count, the bytes returned and the buffer's room: a claim of
  // 9 with 64 bytes returned gives (64 - 8) / 8 = 7. The size check above keeps the subtraction
  // from wrapping.
  const size_t count =
      std::min<size_t>(item.Count, (std::min<size_t>(result.bytes, call.data.size()) - sizeof item) / 8);
  for (size_t i = 0; i < count; ++i) {
    LONGLONG interval;
    std::memcpy(&interval, call.data.data() + sizeof item + i * sizeof interval, sizeof interval);
    if (interval > 0) intervals->push_back(interval);
  }
  return STATUS_SUCCESS;
}

VideoCapture::~VideoCapture() { Close(); }

NTSTATUS VideoCapture::Open(const OfferedFormat& format, LONGLONG interval) {
  if (stream_ != nullptr) return STATUS_UNSUCCESSFUL;
  KS_DATAFORMAT_VIDEOINFOHEADER open{};
  open.DataFormat = format.range.DataRange;
  // The copied header still carries the size of the whole data range, so it is set to that of the
  // structure being sent.
  open.DataFormat.FormatSize = sizeof open;
  open.DataFormat.SampleSize = format.imageSize;
  open.VideoInfoHeader = format.range.VideoInfoHeader;
  if (interval > 0) open.VideoInfoHeader.AvgTimePerFrame = interval;
  NTSTATUS status = device_.OpenStream(0, &open, sizeof open, &stream_);
  if (!NT_SUCCESS(status)) {
    stream_ = nullptr;
    return status;
  }
  format_ = format;
  status = device_.SetMasterClock(stream_, device_.CreateMasterClock(0));
  // A stream without its clock is not kept; the caller gets the clock's status, not that of Close.
  if (!NT_SUCCESS(status)) Close();
  return status;
}

NTSTATUS VideoCapture::Run() {
  if (stream_ == nullptr) return STATUS_UNSUCCESSFUL;
  NTSTATUS status = device_.SetState(stream_, KSSTATE_ACQUIRE);
  if (NT_SUCCESS(status)) status = device_.SetState(stream_, KSSTATE_RUN);
  if (NT_SUCCESS(status)) running_ = true;
  return status;
}

NTSTATUS VideoCapture::Read(CapturedFrame* frame, int64_t timeout) {
  if (stream_ == nullptr) return STATUS_UNSUCCESSFUL;
  host::stream::RequestPtr read = device_.NewRead(stream_, format_.imageSize, 1);
  const host::stream::Result result = device_.Read(stream_, read, timeout);
  // Replaced only now, even when the read failed, so the previous buffer was still allocated while
  // NewRead made this one.
  previous_ = read;
  if (!NT_SUCCESS(result.status)) return result.status;
  const KSSTREAM_HEADER* header = read->Header(0);
  // Never copies more than the size the buffer was requested with. On this and the earlier error
  // returns the caller's frame is left untouched.
  const ULONG used = std::min(header->DataUsed, format_.imageSize);
  if (used == 0) return STATUS_NO_DATA_DETECTED;
  frame->data.assign(read->Data(0), read->Data(0) + used);
  frame->time = header->PresentationTime.Time;
  frame->options = header->OptionsFlags;
  const KS_FRAME_INFO* info = read->FrameInfo(0);
  frame->picture = info != nullptr ? info->PictureNumber : 0;
  frame->drops = info != nullptr ? info->DropCount : 0;
  return STATUS_SUCCESS;
}

// A second call does nothing and succeeds. A failed stop does not prevent the close, and stream_
// is cleared even if closing fails, so there is no retry.
NTSTATUS VideoCapture::Close() {
  if (stream_ == nullptr) return STATUS_SUCCESS;
  NTSTATUS first = STATUS_SUCCESS;
  if (running_) {
    first = device_.SetState(stream_, KSSTATE_STOP);
    running_ = false;
  }
  const NTSTATUS closed = device_.CloseStream(stream_);
  previous_.reset();
  if (NT_SUCCESS(first)) first = closed;
  stream_ = nullptr;
  return first;
}

}  // namespace orbcam
