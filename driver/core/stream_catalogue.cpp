// The capture pin's formats and their negotiation.
#include "driver/core/stream_catalogue.h"

#include "driver/core/camera_adapter.h"
#include "driver/core/device_extension.h"
#include "driver/core/property_tables.h"
#include "driver/core/request_queue.h"
#include "driver/core/stream_property_sets.h"
#include "driver/usb/usb_camera.h"

namespace {

// ------------------------------------------------------------------ the data range table
// One row per entry, as the table of offered formats lists them. The RGB bit rate is in bytes per
// second at the fastest rate, the I420 one in bits per second: both are what applications have
// always been shown.
struct RangeRow {
  // Selects the subformat, the FOURCC and 12 instead of 24 bits per pixel.
  bool i420;
  LONG width;
  LONG height;
  // Bytes of one picture: width x height x 3 for RGB24 and x 3 / 2 for I420, so 320 x 240 takes
  // 230400 or 115200. None of the RGB widths needs padding, as each row is already a multiple of
  // four bytes.
  ULONG imageSize;
  // Intervals are in units of 100 ns: 333333 is 30 frames per second, 666666 is 15, 1250000 is 8,
  // 2000000 is 5 and 3333333 is 3.
  LONGLONG minFrameInterval;
  LONGLONG maxFrameInterval;
  // The rate proposed by default. It equals the fastest one except for 640 x 480, which proposes
  // 15 frames per second while still allowing 30.
  LONGLONG avgTimePerFrame;
  // Image size x 8 x the slowest rate; the maximum uses the fastest. For 320 x 240 RGB24 that is
  // 230400 x 8 x 15 = 27648000 and 230400 x 8 x 30 = 55296000.
  LONG minBitsPerSecond;
  LONG maxBitsPerSecond;
  DWORD bitRate;
};

// The position of a row is its meaning: BuildFormatList uses the RGB entry number as the size
// number, and the I420 row of the same size must stay kI420Offset further on.
constexpr RangeRow kRangeRows[kDataRangeCount] = {
    // entry 0..7: RGB24
    {false, 88, 72, 19008, 333333, 666666, 333333, 2280960, 4561920, 570240},
    {false, 160, 120, 57600, 333333, 666666, 333333, 6912000, 13824000, 1728000},
    {false, 176, 144, 76032, 333333, 666666, 333333, 9123840, 18247680, 2280960},
    {false, 320, 240, 230400, 333333, 666666, 333333, 27648000, 55296000, 6912000},
    {false, 352, 288, 304128, 333333, 666666, 333333, 36495360, 72990720, 9123840},
    {false, 640, 480, 921600, 333333, 666666, 666666, 110592000, 221184000, 27648000},
    {false, 800, 600, 1440000, 1250000, 3333333, 1250000, 34560000, 92160000, 11520000},
    {false, 1280, 960, 3686400, 1250000, 3333333, 1250000, 88473600, 235929600, 29491200},
    // entry 8..15: I420
    {true, 88, 72, 9504, 333333, 666666, 333333, 1140480, 2280960, 2280960},
    {true, 160, 120, 28800, 333333, 666666, 333333, 3456000, 6912000, 6912000},
    {true, 176, 144, 38016, 333333, 666666, 333333, 4561920, 9123840, 9123840},
    {true, 320, 240, 115200, 333333, 666666, 333333, 13824000, 27648000, 27648000},
    {true, 352, 288, 152064, 333333, 666666, 333333, 18247680, 36495360, 36495360},
    {true, 640, 480, 460800, 333333, 666666, 666666, 55296000, 110592000, 110592000},
    {true, 800, 600, 720000, 1250000, 3333333, 1250000, 17280000, 46080000, 46080000},
    {true, 1280, 960, 1843200, 2000000, 3333333, 2000000, 44236800, 73728000, 73728000},
};

// Stored with the first letter in the lowest byte, so the bytes read 'I', '4', '2', '0' in memory.
constexpr DWORD kFourccI420 = 0x30323449;  // 'I' '4' '2' '0'

// Expands one row into the full structure that the class expects. It is constexpr so that
// DataRangeTable can be built entirely at compile time.
constexpr KS_DATARANGE_VIDEO MakeRange(const RangeRow& row) {
  KS_DATARANGE_VIDEO range{};
  // HandleGetDataIntersection compares this size with the caller's, and that match is what lets it
  // read the caller's range as a complete video range.
  range.DataRange.FormatSize = sizeof(KS_DATARANGE_VIDEO);
  range.DataRange.Flags = 0;
  range.DataRange.SampleSize = row.imageSize;
  range.DataRange.Reserved = 0;
  range.DataRange.MajorFormat = KSDATAFORMAT_TYPE_VIDEO;
  range.DataRange.SubFormat = row.i420 ? MEDIASUBTYPE_I420 : MEDIASUBTYPE_RGB24;
  range.DataRange.Specifier = KSDATAFORMAT_SPECIFIER_VIDEOINFO;
  range.bFixedSizeSamples = TRUE;
  range.bTemporalCompression = TRUE;
  range.StreamDescriptionFlags = 0;
  range.MemoryAllocationFlags = 0;

  KS_VIDEO_STREAM_CONFIG_CAPS& caps = range.ConfigCaps;
  const SIZE size = {row.width, row.height};
  caps.guid = KSDATAFORMAT_SPECIFIER_VIDEOINFO;
  caps.VideoStandard = 0;
  // Input, cropping and output sizes are all the same, so an entry offers exactly one picture size
  // without cropping or scaling.
  caps.InputSize = size;
  caps.MinCroppingSize = size;
  caps.MaxCroppingSize = size;
  caps.CropGranularityX = 1;
  caps.CropGranularityY = 1;
  caps.CropAlignX = 1;
  caps.CropAlignY = 1;
  caps.MinOutputSize = size;
  caps.MaxOutputSize = size;
  caps.OutputGranularityX = 1;
  caps.OutputGranularityY = 1;
  caps.MinFrameInterval = row.minFrameInterval;
  caps.MaxFrameInterval = row.maxFrameInterval;
  caps.MinBitsPerSecond = row.minBitsPerSecond;
  caps.MaxBitsPerSecond = row.maxBitsPerSecond;

  KS_VIDEOINFOHEADER& info = range.VideoInfoHeader;
  info.dwBitRate = row.bitRate;
  info.dwBitErrorRate = 0;
  info.AvgTimePerFrame = row.avgTimePerFrame;
  info.bmiHeader.biSize = sizeof(KS_BITMAPINFOHEADER);
  info.bmiHeader.biWidth = row.width;
  info.bmiHeader.biHeight = row.height;
  info.bmiHeader.biPlanes = 1;
  // I420 has one full-size brightness plane and two colour planes of a quarter size each: 8 + 2 +
  // 2 = 12 bits per pixel.
  info.bmiHeader.biBitCount = row.i420 ? 12 : 24;
  info.bmiHeader.biCompression = row.i420 ? kFourccI420 : KS_BI_RGB;
  info.bmiHeader.biSizeImage = row.imageSize;
  return range;
}

// For example, 320 x 240 is entry 3 in RGB24 and entry 11 in I420.
constexpr ULONG kI420Offset = kFrameSizeCount;  // entry of the same size in I420

// ------------------------------------------------------------------ "ImageFormatControl"
constexpr ULONG kPreferredMask = 0x3F;  // low six bits: preferred RGB entry
constexpr ULONG kNoPreferredLimit = 7;  // 6 and 7: no preferred size; above: keep the offer
constexpr ULONG kLargestRegular = 5;    // 640 x 480: the largest size that can be preferred
constexpr ULONG kEnableShift = 8;       // bit 8 + k enables RGB entry k
constexpr ULONG kEntry800x600 = 6;
constexpr ULONG kEntry1280x960 = 7;

// The offer built into the driver: RGB24 sizes 5, 4, 3, 2, 1.
constexpr UCHAR kDefaultOffer[] = {5, 4, 3, 2, 1};

// Writes the RGB24 entries first and then the same sizes in I420. The entries 5, 4, 3, 2, 1 fill
// slots 0 to 4, and 13, 12, 11, 10, 9 fill slots 5 to 9, for a formatCount of 10. The list needs
// room for twice the count.
void SetOffer(StreamCatalogue* catalogue, const UCHAR* rgbEntries, ULONG count) {
  // Clears the whole list first, so that a shorter offer leaves no pointers of a longer one behind
  // its end.
  for (ULONG i = 0; i < StreamCatalogue::kMaxFormats; ++i) catalogue->formatList[i] = nullptr;
  for (ULONG i = 0; i < count; ++i) {
    // The list points into the constant table and owns nothing. The cast only satisfies the
    // class's non-const type; the entries must not be written through it.
    catalogue->formatList[i] = const_cast<PKSDATAFORMAT>(&DataRangeTable[rgbEntries[i]].DataRange);
    catalogue->formatList[count + i] =
        const_cast<PKSDATAFORMAT>(&DataRangeTable[rgbEntries[i] + kI420Offset].DataRange);
  }
  catalogue->formatCount = 2 * count;
}

// ------------------------------------------------------------------ stream descriptor
const GUID kPinCategories[] = {KSCATEGORY_VIDEO, KSCATEGORY_CAPTURE};
// Two categories and no nodes or connections.
const KSTOPOLOGY kTopology = {2, kPinCategories, 0, nullptr, 0, nullptr, nullptr, 0};
const KSPIN_MEDIUM kStandardMedium = {{{KSMEDIUMSETID_Standard, 0, 0}}};
GUID gPinName = PINNAME_VIDEO_CAPTURE;

constexpr ULONG kStreamDescriptorSize = sizeof(HW_STREAM_DESCRIPTOR);  // 208

// Null when the request has no device extension or the extension has no camera yet.
// HandleGetStreamInfo then offers the built-in list, while HandleGetDataIntersection matches
// nothing.
UsbCamera* CameraOf(PHW_STREAM_REQUEST_BLOCK srb) {
  auto* extension = static_cast<DeviceExtension*>(srb->HwDeviceExtension);
  return extension != nullptr ? extension->camera : nullptr;
}

// Compares the three GUIDs and the size only. Flags and SampleSize of the caller's range are not
// considered.
bool SameRangeHead(const KSDATARANGE& a, const KSDATARANGE& b) {
  return IsEqualGUID(a.MajorFormat, b.MajorFormat) && IsEqualGUID(a.SubFormat, b.SubFormat) &&
         IsEqualGUID(a.Specifier, b.Specifier) && a.FormatSize == b.FormatSize;
}

bool SameBytes(const void* a, const void* b, SIZE_T count) { return __builtin_memcmp(a, b, count) == 0; }

// ((width x bits + 31) / 32) x 4 x |height|, the size of a bottom-up or top-down DIB. False when the
// caller's numbers give no size that fits 32 bits.
bool DibImageSize(const KS_BITMAPINFOHEADER& header, ULONG* size) {
  const LONGLONG width = header.biWidth;
  if (width < 0) return false;
  // A negative height marks a top-down picture. It is widened before the sign is changed, because
  // the lowest 32-bit value has no positive counterpart in 32 bits.
  const LONGLONG height = header.biHeight < 0 ? -static_cast<LONGLONG>(header.biHeight) : header.biHeight;
  // Rounds each row up to a multiple of four bytes. For 88 pixels of 24 bits this gives (2112 +
  // 31) / 32 = 66 and a stride of 264, and with 72 rows 19008 bytes, as in the table.
  const LONGLONG stride = ((width * header.biBitCount + 31) / 32) * 4;
  const LONGLONG bytes = stride * height;
  if (bytes > 0xFFFFFFFFLL) return false;
  *size = static_cast<ULONG>(bytes);
  return true;
}

}  // namespace

// Being constinit, the table is ready without start-up code, and its addresses can be used in the
// constant catalogue below.
constinit const KS_DATARANGE_VIDEO DataRangeTable[kDataRangeCount] = {
    MakeRange(kRangeRows[0]),  MakeRange(kRangeRows[1]),  MakeRange(kRangeRows[2]),  MakeRange(kRangeRows[3]),
    MakeRange(kRangeRows[4]),  MakeRange(kRangeRows[5]),  MakeRange(kRangeRows[6]),  MakeRange(kRangeRows[7]),
    MakeRange(kRangeRows[8]),  MakeRange(kRangeRows[9]),  MakeRange(kRangeRows[10]), MakeRange(kRangeRows[11]),
    MakeRange(kRangeRows[12]), MakeRange(kRangeRows[13]), MakeRange(kRangeRows[14]), MakeRange(kRangeRows[15]),
};

namespace {

// The offer of a device without a camera object: the built-in one, shared and never changed.
constexpr StreamCatalogue MakeBuiltInCatalogue() {
  // Lays out the default offer the way SetOffer does, in a form that can be evaluated at compile
  // time. The two must keep the same order, or a device would show different formats before and
  // after its camera exists.
  StreamCatalogue catalogue{};
  ULONG i = 0;
  for (UCHAR entry : kDefaultOffer)
    catalogue.formatList[i++] = const_cast<PKSDATAFORMAT>(&DataRangeTable[entry].DataRange);
  for (UCHAR entry : kDefaultOffer)
    catalogue.formatList[i++] = const_cast<PKSDATAFORMAT>(&DataRangeTable[entry + kI420Offset].DataRange);
  catalogue.formatCount = i;
  return catalogue;
}
constinit const StreamCatalogue kBuiltInCatalogue = MakeBuiltInCatalogue();

}  // namespace

// The entries are single bytes, so sizeof is also their count, 5.
VOID InitializeCatalogue(StreamCatalogue* catalogue) { SetOffer(catalogue, kDefaultOffer, sizeof(kDefaultOffer)); }

// Turns the control value into an ordered offer. With 0x2E03 the preferred entry is 3 and entries
// 1, 2, 3 and 5 are enabled, so the order becomes 3, 5, 2, 1 and the catalogue holds eight
// formats.
NTSTATUS BuildFormatList(StreamCatalogue* catalogue, ULONG imageFormatControl) {
  const ULONG preferred = imageFormatControl & kPreferredMask;
  // Values 8 to 63 in the low bits leave the catalogue exactly as it was, and the enable bits are
  // then ignored.
  if (preferred > kNoPreferredLimit) return STATUS_SUCCESS;

  bool enabled[kFrameSizeCount];
  ULONG count = 0;
  for (ULONG k = 0; k < kFrameSizeCount; ++k) enabled[k] = (imageFormatControl >> (kEnableShift + k)) & 1;
  // Only one large size is offered; 1280 x 960 wins over 800 x 600.
  if (enabled[kEntry800x600] && enabled[kEntry1280x960]) enabled[kEntry800x600] = false;
  // Counted after 800 x 600 may have been dropped, so that the dropped size does not lengthen the
  // offer.
  for (ULONG k = 0; k < kFrameSizeCount; ++k) count += enabled[k] ? 1 : 0;

  // Large size first, then the preferred one, then the other enabled sizes from large to small.
  // When the preferred size is not itself enabled the list is one longer than the count, and the
  // smallest enabled size falls outside the offer.
  UCHAR order[kFrameSizeCount + 1];
  ULONG length = 0;
  if (enabled[kEntry1280x960])
    order[length++] = kEntry1280x960;
  else if (enabled[kEntry800x600])
    order[length++] = kEntry800x600;
  // With 6 or 7 nothing is added here, and the enabled sizes simply follow from large to small.
  if (preferred <= kLargestRegular) order[length++] = static_cast<UCHAR>(preferred);
  for (LONG k = kLargestRegular; k >= 0; --k)
    if (enabled[k] && static_cast<ULONG>(k) != preferred) order[length++] = static_cast<UCHAR>(k);

  // With 0x2604 the order is 4, 5, 2, 1 but only three sizes are enabled, so 4, 5 and 2 are
  // offered. Without any enable bit the count is 0 and the offer is empty, even if a preferred
  // size is given.
  SetOffer(catalogue, order, count < length ? count : length);
  return STATUS_SUCCESS;
}

// Describes a single output pin. A null catalogue selects the built-in offer, so a device can be
// described before its camera object exists.
VOID FillStreamDescriptor(PHW_STREAM_DESCRIPTOR descriptor, const StreamCatalogue* catalogue) {
  if (catalogue == nullptr) catalogue = &kBuiltInCatalogue;
  // Fields not set below are meant to be zero, and the caller's buffer may hold anything.
  __builtin_memset(descriptor, 0, sizeof(*descriptor));
  HW_STREAM_HEADER& header = descriptor->StreamHeader;
  header.NumberOfStreams = 1;
  header.SizeOfHwStreamInformation = sizeof(HW_STREAM_INFORMATION);
  header.Topology = const_cast<PKSTOPOLOGY>(&kTopology);
  header.NumDevPropArrayEntries = kDevicePropertySetCount;
  header.DevicePropertiesArray = const_cast<PKSPROPERTY_SET>(kDevicePropertySets);

  HW_STREAM_INFORMATION& info = descriptor->StreamInfo;
  info.NumberOfPossibleInstances = 1;
  info.DataFlow = KSPIN_DATAFLOW_OUT;
  info.DataAccessible = TRUE;
  info.NumberOfFormatArrayEntries = catalogue->formatCount;
  // The class keeps using the list after the request: it lives as long as the camera (or forever).
  info.StreamFormatsArray = const_cast<PKSDATAFORMAT*>(catalogue->formatList);
  info.NumStreamPropArrayEntries = kStreamPropertySetCount;
  info.StreamPropertiesArray = const_cast<PKSPROPERTY_SET>(kStreamPropertySets);
  info.Category = &gPinName;
  info.Name = &gPinName;
  info.MediumsCount = 1;
  info.Mediums = &kStandardMedium;
  info.BridgeStream = FALSE;
}

// Every path past the null check ends in one CompleteDeviceRequest. That call hands the request
// back to the class, so srb must not be touched after it.
NTSTATUS HandleGetStreamInfo(CameraAdapter* adapter) {
  PHW_STREAM_REQUEST_BLOCK srb = adapter->currentRequest;
  if (srb == nullptr) return STATUS_UNSUCCESSFUL;
  // Checked before anything is written, since FillStreamDescriptor clears and fills the whole
  // descriptor.
  if (srb->NumberOfBytesToTransfer < kStreamDescriptorSize)
    return CompleteDeviceRequest(adapter, STATUS_INSUFFICIENT_RESOURCES);
  if (srb->CommandData.StreamBuffer == nullptr) return CompleteDeviceRequest(adapter, STATUS_INVALID_PARAMETER);
  UsbCamera* camera = CameraOf(srb);
  FillStreamDescriptor(srb->CommandData.StreamBuffer, camera != nullptr ? &camera->catalogue : nullptr);
  return CompleteDeviceRequest(adapter, STATUS_SUCCESS);
}

// Walks the offer in list order and answers with the first entry that fits the caller's range, so
// the order set by BuildFormatList also decides which format wins. The answer is either the size
// needed, the complete format, or a success without a format.
NTSTATUS HandleGetDataIntersection(CameraAdapter* adapter) {
  PHW_STREAM_REQUEST_BLOCK srb = adapter->currentRequest;
  if (srb == nullptr) return STATUS_UNSUCCESSFUL;
  if (!adapter->settingsLoaded) return CompleteDeviceRequest(adapter, STATUS_UNSUCCESSFUL);
  PSTREAM_DATA_INTERSECT_INFO intersect = srb->CommandData.IntersectInfo;
  if (intersect == nullptr || intersect->DataRange == nullptr)
    return CompleteDeviceRequest(adapter, STATUS_INVALID_PARAMETER);
  if (intersect->StreamNumber != 0) return CompleteDeviceRequest(adapter, STATUS_NOT_IMPLEMENTED);

  UsbCamera* camera = CameraOf(srb);
  const StreamCatalogue* catalogue = camera != nullptr ? &camera->catalogue : nullptr;
  // Without a camera the loop does not run and the request ends in the answer without a format.
  const ULONG count = catalogue != nullptr ? catalogue->formatCount : 0;
  const KSDATARANGE* callerHead = intersect->DataRange;

  for (ULONG i = 0; i < count; ++i) {
    const auto* entry = reinterpret_cast<const KS_DATARANGE_VIDEO*>(catalogue->formatList[i]);
    // Until this comparison succeeds only the common head of the caller's range may be read,
    // because its size is not yet known to be that of a video range.
    if (!SameRangeHead(entry->DataRange, *callerHead)) continue;
    // MakeRange gives this specifier to each table entry, so the check matters only if a range
    // with another layout is added.
    if (!IsEqualGUID(entry->DataRange.Specifier, KSDATAFORMAT_SPECIFIER_VIDEOINFO))
      return CompleteDeviceRequest(adapter, STATUS_NO_MATCH);
    // The caller's FormatSize equals the entry's, so the caller's range is a whole video range.
    const auto* caller = reinterpret_cast<const KS_DATARANGE_VIDEO*>(callerHead);
    // All RGB24 entries share the same head, and it is ConfigCaps that tells 320 x 240 from 640 x
    // 480. A difference therefore moves on to the next entry instead of ending the search. The
    // video info header is not compared; the answer is built from the caller's copy.
    if (caller->bFixedSizeSamples != entry->bFixedSizeSamples ||
        caller->bTemporalCompression != entry->bTemporalCompression ||
        caller->StreamDescriptionFlags != entry->StreamDescriptionFlags ||
        caller->MemoryAllocationFlags != entry->MemoryAllocationFlags ||
        !SameBytes(&caller->ConfigCaps, &entry->ConfigCaps, sizeof(entry->ConfigCaps)))
      continue;

    // The video info header is copied with the caller's biSize: it must be a whole bitmap header
    // and lie inside the caller's range, or the copy would read past it and the size fields
    // written below would land past the answer.
    const ULONG biSize = caller->VideoInfoHeader.bmiHeader.biSize;
    const ULONG headerOffset = offsetof(KS_DATARANGE_VIDEO, VideoInfoHeader);
    const ULONG infoPrefix = offsetof(KS_VIDEOINFOHEADER, bmiHeader);  // 48
    // The subtraction cannot wrap, because FormatSize was found equal to the size of a whole
    // KS_DATARANGE_VIDEO.
    if (biSize < sizeof(KS_BITMAPINFOHEADER) || biSize > callerHead->FormatSize - headerOffset - infoPrefix)
      return CompleteDeviceRequest(adapter, STATUS_INVALID_PARAMETER);
    // The usual 40-byte bitmap header gives 64 + 48 + 40 = 152.
    const ULONG formatSize = sizeof(KSDATAFORMAT) + infoPrefix + biSize;  // 112 + biSize

    // A buffer of exactly one ULONG is a question for the size: it receives 152 for a 40-byte
    // header, and the caller can ask again with a buffer of that length.
    if (intersect->SizeOfDataFormatBuffer == sizeof(ULONG)) {
      if (intersect->DataFormatBuffer == nullptr) return CompleteDeviceRequest(adapter, STATUS_INVALID_PARAMETER);
      *static_cast<ULONG*>(intersect->DataFormatBuffer) = formatSize;
      srb->ActualBytesTransferred = sizeof(ULONG);
      return CompleteDeviceRequest(adapter, STATUS_SUCCESS);
    }
    if (intersect->SizeOfDataFormatBuffer < formatSize) return CompleteDeviceRequest(adapter, STATUS_BUFFER_TOO_SMALL);
    if (intersect->DataFormatBuffer == nullptr) return CompleteDeviceRequest(adapter, STATUS_INVALID_PARAMETER);
    // Worked out before the first write to the buffer, so unusable dimensions leave it unchanged.
    ULONG imageSize = 0;
    if (!DibImageSize(caller->VideoInfoHeader.bmiHeader, &imageSize))
      return CompleteDeviceRequest(adapter, STATUS_INVALID_PARAMETER);

    auto* out = static_cast<PUCHAR>(intersect->DataFormatBuffer);
    __builtin_memcpy(out, callerHead, sizeof(KSDATAFORMAT));
    // Placed directly behind the common head. The sample flags and ConfigCaps that lie between the
    // two in a data range have no place in a data format.
    __builtin_memcpy(out + sizeof(KSDATAFORMAT), &caller->VideoInfoHeader, infoPrefix + biSize);
    auto* format = reinterpret_cast<PKS_DATAFORMAT_VIDEOINFOHEADER>(out);
    // The copied head still holds the size of the range, and the sizes in it and in the bitmap
    // header are the caller's, so all three are replaced by computed values.
    format->DataFormat.FormatSize = formatSize;
    format->DataFormat.SampleSize = imageSize;
    format->VideoInfoHeader.bmiHeader.biSizeImage = imageSize;
    srb->ActualBytesTransferred = formatSize;
    return CompleteDeviceRequest(adapter, STATUS_SUCCESS);
  }

  // No format of the offer fits: success with no format.
  if (intersect->SizeOfDataFormatBuffer == sizeof(ULONG) && intersect->DataFormatBuffer != nullptr) {
    *static_cast<ULONG*>(intersect->DataFormatBuffer) = 0;
    // A size question is answered with 0, which tells the caller that there is no format to fetch.
    srb->ActualBytesTransferred = sizeof(ULONG);
  } else {
    srb->ActualBytesTransferred = 0;
  }
  return CompleteDeviceRequest(adapter, STATUS_SUCCESS);
}

// The result is a row of the adapter's frameIntervals. The rows carry the numbers of the RGB24
// entries, but width 88 shares row 4 with 352 instead of using row 0.
ULONG FrameIntervalTableForWidth(ULONG width) {
  switch (width) {
    case 160:
      return 1;
    case 176:
      return 2;
    case 320:
      return 3;
    case 640:
      return 5;
    case 800:
      return 6;
    case 1280:
      return 7;
    default:
      return 4;  // 88, 352 and any other width
  }
}

// Writes a KSMULTIPLE_ITEM header followed by the intervals. No buffer length is passed in, so the
// caller must have made sure that output holds the full Size set below.
VOID FrameRateList(const CameraAdapter* adapter, ULONG width, const UsbCamera* camera, PVOID output) {
  // The IGT99268 runs at most 15 frames per second.
  constexpr LONGLONG kIgt99268Intervals[kFrameIntervalsPerTable] = {666666,  833333,  1000000, 1333333,
                                                                    2000000, 2000000, 2000000};
  // The same index as "IGT99268" in the list of sensor key names.
  constexpr LONG kIgt99268 = 4;
  constexpr int kAsicFullRateVga = 32;  // ASIC0032: 0 halves the 640-wide rates

  auto* item = static_cast<PKSMULTIPLE_ITEM>(output);
  item->Size = kFrameIntervalsPerTable * sizeof(LONGLONG) + sizeof(KSMULTIPLE_ITEM);
  item->Count = kFrameIntervalsPerTable;
  auto* intervals = reinterpret_cast<LONGLONG*>(item + 1);
  const ULONG table = FrameIntervalTableForWidth(width);
  for (ULONG i = 0; i < kFrameIntervalsPerTable; ++i) intervals[i] = adapter->frameIntervals[table][i];
  // Replaces the intervals of whatever row the width selected, so this step has to come before the
  // doubling below.
  if (camera != nullptr && camera->sensorIndex == kIgt99268)
    for (ULONG i = 0; i < kFrameIntervalsPerTable; ++i) intervals[i] = kIgt99268Intervals[i];
  // Twice the interval is half the rate: 333333 becomes 666666, which is 15 instead of 30 frames
  // per second. It also applies to the IGT99268 list, whose fastest rate drops from 15 to 7.5.
  if (width == 640 && camera != nullptr && camera->tuning.asic[kAsicFullRateVga] == 0)
    for (ULONG i = 0; i < kFrameIntervalsPerTable; ++i) intervals[i] *= 2;
}
