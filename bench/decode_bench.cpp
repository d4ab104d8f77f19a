// The frame decoder against libjpeg-turbo on the same frames: ours from the bridge payload to a
// 640 x 480 RGB24 or I420 picture (decode of one frame plus output of the previous one), libjpeg-turbo
// from the same scan behind the header template to 24-bit B, G, R with its fast integer transform.
#include <benchmark/benchmark.h>

#include <array>
#include <cstring>
#include <vector>

#include "bench/decode_loop.h"
#include "driver/decode/frame_decoder.h"
#include "tests/support/jpeg_frames.h"

namespace {

using benchloop::kPictureHeight;
using benchloop::kPictureWidth;

struct BenchFrame {
  std::vector<uint8_t> payload;
  std::vector<uint8_t> jpeg;  // header template + payload
  std::vector<uint8_t> work;  // the read path's work buffer with the payload at 589
  int bank;
};

// Busy, camera-like and flat scenes, each with a coarse and a fine quantisation bank.
struct FrameSet {
  std::array<uint8_t, 64> luminance[2], chrominance[2];
  const UCHAR* pointers[6];
  std::vector<BenchFrame> frames;
  FrameSet() {
    luminance[0] = testsupport::QuantTable(false, 50);
    luminance[1] = testsupport::QuantTable(false, 85);
    chrominance[0] = testsupport::QuantTable(true, 50);
    chrominance[1] = testsupport::QuantTable(true, 85);
    const UCHAR* p[6] = {luminance[0].data(), luminance[1].data(), chrominance[0].data(), chrominance[1].data(),
                         nullptr, nullptr};
    std::memcpy(pointers, p, sizeof(p));
    for (int bank = 0; bank < 2; ++bank) {
      const testsupport::YccPicture scenes[] = {testsupport::MakeBusyScene(10 + bank),
                                                testsupport::MakeTexturedScene(20 + bank),
                                                testsupport::MakeFlatScene(30 + bank)};
      for (const auto& scene : scenes) {
        BenchFrame f;
        f.bank = bank;
        f.payload = testsupport::EncodePayload(scene, luminance[bank], chrominance[bank]);
        f.jpeg = testsupport::CompleteJpeg(f.payload, luminance[bank], chrominance[bank]);
        f.work.assign(benchloop::kWorkBufferSize, 0);
        std::memcpy(f.work.data() + 589, f.payload.data(), f.payload.size());
        frames.push_back(std::move(f));
      }
    }
  }
};

const FrameSet& Frames() {
  static const FrameSet set;
  return set;
}

void OurDecode(benchmark::State& state, LONG format) {
  const FrameSet& set = Frames();
  FrameStatus status{};
  FrameDecoder* decoder = CreateFrameDecoder(&status);
  std::vector<uint8_t> intermediate(3794688), output(640 * 480 * 3);
  std::vector<std::vector<uint8_t>> work;
  for (const BenchFrame& f : set.frames) work.push_back(f.work);
  SetDecoderOutputFormat(decoder, format);
  QueueWindowSettings(decoder, 640, 480, kPictureWidth, kPictureHeight, 0, 0, 640, 480, 640, 480, 0, 128, 0);
  size_t i = 0;
  int64_t bytes = 0;
  for (auto _ : state) {
    const BenchFrame& f = set.frames[i];
    status.values[FrameStatus::quantSelect] = f.bank;
    BindFrame(decoder, static_cast<LONG>(f.payload.size() + 112 + 2), work[i].data(), intermediate.data(),
              output.data(), set.pointers);
    DecodeFrame(decoder, 0);
    benchmark::DoNotOptimize(output.data());
    bytes += f.payload.size();
    i = (i + 1) % set.frames.size();
  }
  benchloop::FinishDecoderLoop(state, decoder, false, bytes);
}

void BM_DecodeRgb24(benchmark::State& state) { OurDecode(state, OutputFormatRgb24); }
void BM_DecodeI420(benchmark::State& state) { OurDecode(state, OutputFormatI420); }

void BM_ReferenceLibjpegTurboBgr(benchmark::State& state) {
  const FrameSet& set = Frames();
  benchloop::ReferenceLoop(
      state, set.frames.size(), [&set](std::size_t i) -> const std::vector<uint8_t>& { return set.frames[i].jpeg; },
      [&set](std::size_t i) { return set.frames[i].payload.size(); });
}

}  // namespace

BENCHMARK(BM_DecodeRgb24)->Name("Decode/Rgb24/640x480")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DecodeI420)->Name("Decode/I420/640x480")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReferenceLibjpegTurboBgr)->Name("Reference/LibjpegTurbo/Bgr/640x480")->Unit(benchmark::kMicrosecond);
