// The frame decoder on arbitrary payloads: compressed or raw, any length, any window and output size.
// Input: 8 option bytes, then the payload.
//   [0] bit 0 raw frame, bit 1 table bank, bit 2 skip, bit 3 hold, bit 4 RGB24, bit 5 mirror,
//       bit 6 flip, bit 7 use the decode window below instead of the output size's window
//   [1] output size index (0..7)
//   [2] quantisation table seed
//   [3..7] decode window: x (2 bytes), y, width (2 bytes); height = width * 3 / 4
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "driver/decode/frame_decoder.h"

namespace {

constexpr int kPictureWidth = 1296;
constexpr int kPictureHeight = 976;
constexpr size_t kHeaderSize = 56;
constexpr int kSizes[8][2] = {{160, 120}, {176, 144}, {320, 240}, {352, 288},
                              {640, 480}, {800, 600}, {1024, 768}, {1280, 960}};

struct Rig {
  FrameStatus status{};
  FrameDecoder* decoder = CreateFrameDecoder(&status);
  std::vector<uint8_t> picture = std::vector<uint8_t>(3794688);
  std::vector<uint8_t> output = std::vector<uint8_t>(1280 * 960 * 3);
  uint8_t tables[4][64];
};

void OutputSettings(FrameDecoder* d, int width, int height) {
  int32_t s = std::min(81920 / width, 61440 / height), k = 0;
  while (s > 128 || s <= 0) {
    s >>= 1;
    ++k;
  }
  const int32_t w = ((width << k) * s + 127) / 128, h = ((height << k) * s + 127) / 128;
  QueueWindowSettings(d, 640, 480, kPictureWidth, kPictureHeight, (320 - (w + 1) / 2) & ~1, (240 - (h + 1) / 2) & ~1, w,
                      h, width, height, k, s, 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Rig* rig = new Rig;
  if (rig->decoder == nullptr || size < 8) return 0;
  const uint8_t flags = data[0];
  FrameDecoder* d = rig->decoder;
  const int* outSize = kSizes[data[1] & 7];
  OutputSettings(d, outSize[0], outSize[1]);
  if (flags & 0x80) {
    const int x = (data[3] << 8 | data[4]) % 1400, y = data[5] * 4, w = (data[6] << 8 | data[7]) % 1400;
    SetDecodeWindow(d->core, 640, 480, kPictureWidth, kPictureHeight, x, y, w, w * 3 / 4);
  }
  for (int t = 0; t < 4; ++t)
    for (int k = 0; k < 64; ++k) rig->tables[t][k] = static_cast<uint8_t>(data[2] * (k + 1) + t * 37);
  const UCHAR* pointers[6] = {rig->tables[0], rig->tables[1], rig->tables[2], rig->tables[3], nullptr, nullptr};
  SetDecoderOutputFormat(d, (flags >> 4) & 1);
  SetDecoderMirror(d, (flags >> 5) & 1);
  SetDecoderFlip(d, (flags >> 6) & 1);

  // The work buffer exactly as large as template + payload + trailing header: any read past the
  // payload that also passes the trailing header lands outside the allocation.
  const size_t payloadSize = size - 8;
  std::unique_ptr<uint8_t[]> work(new uint8_t[589 + payloadSize + kHeaderSize]);
  std::memcpy(work.get() + 589, data + 8, payloadSize);
  std::memset(work.get() + 589 + payloadSize, 0xFF, kHeaderSize);
  const int32_t frameLength = static_cast<int32_t>(payloadSize + 2 * kHeaderSize);

  rig->status = FrameStatus{};
  rig->status.values[FrameStatus::rawFrame] = flags & 1;
  rig->status.values[FrameStatus::quantSelect] = (flags >> 1) & 1;
  rig->status.values[FrameStatus::skipFrame] = (flags >> 2) & 1;
  BindFrame(d, frameLength + 2, work.get(), rig->picture.data(), rig->output.data(), pointers);
  DecodeFrame(d, (flags >> 3) & 1);
  // A second call converts what the first decoded.
  rig->status.values[FrameStatus::skipFrame] = 1;
  DecodeFrame(d, 0);
  return 0;
}
