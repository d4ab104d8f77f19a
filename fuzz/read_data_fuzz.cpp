// Video reads as applications send them: a stream opened on an offered format and moved to a state,
// then reads whose stream headers carry random sizes, frame extents, buffer counts, flags and frame
// info. Every read must complete, and the driver must fill no more of a buffer than its extent.
//
// Input: a byte choosing the sensor, the format and the state, then reads: the buffer count, and
// per header the size, frame extent, used bytes, flags and frame info.
#include <string.h>

#include "fuzz/hosted_device.h"
#include "host/kernel/clock.h"

namespace {

constexpr ULONG kLargestExtent = 1u << 20;

KSSTATE StateOf(uint8_t pick) {
  switch (pick & 3) {
    case 0:
      return KSSTATE_STOP;
    case 1:
      return KSSTATE_ACQUIRE;
    case 2:
      return KSSTATE_PAUSE;
    default:
      return KSSTATE_RUN;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzhost::Input in(data, size);
  fuzzhost::Visit visit(in);
  host::stream::DeviceHandle& device = visit.Device();
  const KS_DATAFORMAT_VIDEOINFOHEADER format = fuzzhost::FormatOf(in.Byte());
  const ULONG imageSize = format.VideoInfoHeader.bmiHeader.biSizeImage;
  host::stream::Stream* stream = visit.Open(format);
  if (stream == nullptr) abort();
  const uint8_t statePick = in.Byte();
  for (int step = 0; step <= static_cast<int>(statePick & 3); ++step) device.SetState(stream, StateOf(static_cast<uint8_t>(step)));
  for (int read = 0; read < 4 && !in.Empty(); ++read) {
    // Up to three buffers: each one running costs a frame of the simulated camera.
    const ULONG count = in.Byte() % 4;
    host::stream::RequestPtr request = device.NewRead(stream, 0, count);
    for (ULONG i = 0; i < count; ++i) {
      PKSSTREAM_HEADER header = request->Header(i);
      const uint8_t pick = in.Byte();
      ULONG extent = imageSize;
      if (pick & 1) extent = (pick & 2) ? in.Dword() % (kLargestExtent + 1) : imageSize + in.Size() - 64;
      if (extent > kLargestExtent) extent = 0;
      request->frames[i].assign(extent, 0);
      header->FrameExtent = extent;
      header->Data = (pick & 4) || extent == 0 ? nullptr : request->frames[i].data();
      if (pick & 8) header->Size = in.Dword();
      if (pick & 16) header->DataUsed = in.Dword();
      if (pick & 32) header->OptionsFlags = in.Dword();
      if (pick & 64) header->TypeSpecificFlags = in.Dword();
      if ((pick & 128) && request->FrameInfo(i) != nullptr) {
        const std::vector<uint8_t> info = in.Bytes(sizeof(KS_FRAME_INFO));
        if (!info.empty()) memcpy(request->FrameInfo(i), info.data(), info.size());
      }
    }
    ULONGLONG room = 0;
    for (ULONG i = 0; i < count; ++i) room += request->frames[i].size();
    const host::stream::Result result = device.Read(stream, request, 2 * host::kSecond);
    if (!request->Done()) abort();
    // A refused read leaves the headers as the application wrote them.
    if (!NT_SUCCESS(result.status)) continue;
    if (result.bytes > room) abort();
    for (ULONG i = 0; i < count; ++i)
      if (request->Header(i)->Data != nullptr && request->Header(i)->DataUsed > request->frames[i].size()) abort();
  }
  return 0;
}
