// Format blocks as applications send them: data intersection, stream opens and format changes with
// ranges and formats of random size and content, most of them built on an offered entry with some
// fields changed (sizes, biSize, bit counts, frame intervals). The driver must refuse what it
// cannot serve, write no more than the output buffer holds and keep every format it accepts inside
// what it offers.
//
// Input: requests, each a byte of kind, an entry of the offer, the block's size, field patches
// (offset, four bytes) and, for intersections, the output size.
#include <string.h>

#include "driver/core/stream_catalogue.h"
#include "fuzz/hosted_device.h"

namespace {

// The block: an offered range or format, resized to `size` bytes (FormatSize says so too), then
// patched.
std::vector<uint8_t> Block(fuzzhost::Input& in, bool range) {
  const ULONG entry = in.Byte() % kDataRangeCount;
  std::vector<uint8_t> block;
  if (range) {
    const KS_DATARANGE_VIDEO& offered = DataRangeTable[entry];
    block.assign(reinterpret_cast<const uint8_t*>(&offered), reinterpret_cast<const uint8_t*>(&offered + 1));
  } else {
    const KS_DATAFORMAT_VIDEOINFOHEADER format = fuzzhost::FormatOf(entry);
    block.assign(reinterpret_cast<const uint8_t*>(&format), reinterpret_cast<const uint8_t*>(&format + 1));
  }
  const uint8_t sizePick = in.Byte();
  if (sizePick & 1) block.resize(sizeof(KSDATAFORMAT) + in.Size());
  for (int patches = in.Byte() % 8; patches > 0; --patches) {
    const size_t offset = in.Word() % block.size();
    const uint32_t value = in.Dword();
    for (size_t i = 0; i < 4 && offset + i < block.size(); ++i) block[offset + i] = static_cast<uint8_t>(value >> (8 * i));
  }
  // The class hands over exactly FormatSize bytes.
  const ULONG formatSize = static_cast<ULONG>(block.size());
  memcpy(block.data(), &formatSize, sizeof formatSize);
  return block;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzhost::Input in(data, size);
  fuzzhost::Visit visit(in);
  host::stream::DeviceHandle& device = visit.Device();
  for (int request = 0; request < 32 && !in.Empty(); ++request) {
    const uint8_t kind = in.Byte();
    switch (kind % 4) {
      case 0: {
        const std::vector<uint8_t> range = Block(in, true);
        const ULONG outputSize = in.Size();
        std::vector<uint8_t> output;
        const host::stream::Result result = device.DataIntersection((kind >> 2) & 1, range.data(),
                                                                    static_cast<ULONG>(range.size()), output, outputSize);
        if (result.status == STATUS_PENDING) abort();
        if (NT_SUCCESS(result.status)) {
          if (result.bytes > outputSize) abort();
          // A format written whole names its own size.
          if (result.bytes >= sizeof(KSDATAFORMAT)) {
            ULONG written = 0;
            memcpy(&written, output.data(), sizeof written);
            if (written != result.bytes) abort();
          }
        }
        break;
      }
      case 1:
      case 2: {
        const std::vector<uint8_t> format = Block(in, false);
        visit.Open((kind >> 2) & 1, format.data(), static_cast<ULONG>(format.size()));
        break;
      }
      default: {
        if (visit.Stream() == nullptr) break;
        std::vector<uint8_t> format = Block(in, false);
        host::stream::RequestPtr change = device.NewRequest(SRB_SET_DATA_FORMAT, visit.Stream());
        change->payload = std::move(format);
        change->Srb().CommandData.OpenFormat = reinterpret_cast<PKSDATAFORMAT>(change->payload.data());
        change->Srb().NumberOfBytesToTransfer = static_cast<ULONG>(change->payload.size());
        if (device.Call(change).status == STATUS_PENDING) abort();
        break;
      }
    }
  }
  return 0;
}
