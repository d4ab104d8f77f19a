// The video capture pin's description: the table of sixteen data ranges, the per-camera offer chosen
// from it by the sensor's "ImageFormatControl" value, the answers to GET_STREAM_INFO and
// GET_DATA_INTERSECTION, and the frame-interval lists of the video-control property.
#pragma once

#include "driver/platform/ks.h"
#include "driver/platform/stream.h"

struct CameraAdapter;
class UsbCamera;

// Eight frame sizes in 24-bit RGB (entries 0 to 7), then the same eight in I420 (8 to 15).
constexpr ULONG kDataRangeCount = 16;
constexpr ULONG kFrameSizeCount = 8;
extern const KS_DATARANGE_VIDEO DataRangeTable[kDataRangeCount];

// The offer of one camera: the first formatCount entries of formatList. The RGB24 sizes come first,
// in the order "ImageFormatControl" chooses, then the I420 entry of each of them in the same order.
struct StreamCatalogue {
  static constexpr ULONG kMaxFormats = kDataRangeCount;
  PKSDATAFORMAT formatList[kMaxFormats];
  ULONG formatCount;
};

// The built-in offer: RGB24 640 x 480, 352 x 288, 320 x 240, 176 x 144, 160 x 120, then I420 of the
// same sizes.
VOID InitializeCatalogue(StreamCatalogue* catalogue);

// Chooses the offer from "ImageFormatControl" (low six bits: preferred size; bits 8 to 15: enabled
// sizes). A preferred size above 7 leaves the offer as it is.
NTSTATUS BuildFormatList(StreamCatalogue* catalogue, ULONG imageFormatControl);

// Fills the 208-byte stream descriptor for the offer (the built-in one when `catalogue` is null).
VOID FillStreamDescriptor(PHW_STREAM_DESCRIPTOR descriptor, const StreamCatalogue* catalogue);

// Device request handlers (the worker runs them; each completes its request).
NTSTATUS HandleGetStreamInfo(CameraAdapter* adapter);
NTSTATUS HandleGetDataIntersection(CameraAdapter* adapter);

// The answer of the frame-rate property: a KSMULTIPLE_ITEM (Size 56, Count 7) followed by seven
// intervals, 64 bytes in all.
constexpr ULONG kFrameRateListSize = sizeof(KSMULTIPLE_ITEM) + 7 * sizeof(LONGLONG);
VOID FrameRateList(const CameraAdapter* adapter, ULONG width, const UsbCamera* camera, PVOID output);

// The table FrameRateList answers from for a width.
ULONG FrameIntervalTableForWidth(ULONG width);
