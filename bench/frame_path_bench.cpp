// What a frame costs on its way from the camera to the application, beside libjpeg-turbo on the same
// frames in the same run:
// - FramePath/DecodeConvert: decode and output conversion of 640 x 480 frames of the simulated
//   camera, on its built-in scene ("Camera") and on a scene of fine texture and noise made here
//   ("Detailed"), against libjpeg-turbo's decode of the same JPEG (fast transform, B, G, R out).
// - FramePath/Whole: the bridge's byte stream in isochronous packets of the automatic alternate
//   setting (7: 900 bytes) through frame assembly, the read path's copy of the slot, decode, the
//   enlargement where the size asks for it and the conversion into the read's buffer, for every
//   size the scaler offers; against libjpeg-turbo's decode alone of the same frames.
// The pool's allocation count over the timed loop is reported per frame: it must stay 0.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "bench/decode_loop.h"
#include "driver/core/stream_start_settings.h"
#include "driver/decode/frame_decoder.h"
#include "driver/platform/kernel.h"
#include "driver/usb/frame_assembly.h"
#include "driver/usb/frame_status.h"
#include "host/kernel/pool_stats.h"
#include "sim/bridge_registers.h"
#include "sim/frame_encoder.h"
#include "sim/frame_header.h"
#include "sim/scene.h"
#include "tests/support/jpeg_frames.h"

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 480;
using benchloop::kPictureHeight;
using benchloop::kPictureWidth;
using benchloop::kWorkBufferSize;
constexpr int kFramesPerScene = 4;
// Packet size of alternate setting 7, the setting the driver chooses by itself.
constexpr std::size_t kIsoPacket = 900;
// The read path's I420 intermediate picture.
constexpr std::size_t kIntermediateSize = static_cast<std::size_t>(kPictureWidth) * kPictureHeight * 3;
constexpr int64_t kFramePeriod = 333'333;

struct SceneFrames {
  std::vector<std::vector<uint8_t>> scans;  // the bridge's scan data, through FF D9
  std::vector<std::vector<uint8_t>> jpegs;  // header template + scan: what libjpeg-turbo decodes
  std::vector<uint8_t> stream;              // start marker, header, scan, frame after frame
};

// Fine texture and noise everywhere: one-pixel stripes and checkers under a slow wave, with sensor
// noise on every sample and colour that changes every few pixels.
sim::Picture DetailedPicture(uint32_t seed) {
  sim::Picture p;
  p.y.resize(static_cast<std::size_t>(kWidth) * kHeight);
  p.cb.resize(static_cast<std::size_t>(kWidth / 2) * kHeight);
  p.cr.resize(p.cb.size());
  uint32_t state = seed * 2654435761u + 1;
  auto noise = [&state](int amplitude) {
    state = state * 1664525u + 1013904223u;
    return static_cast<int>((state >> 16) % (2 * amplitude + 1)) - amplitude;
  };
  auto clamp = [](int v) { return static_cast<uint8_t>(std::min(255, std::max(0, v))); };
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const double wave = 50.0 * std::sin(x * 0.07 + y * 0.05 + seed) * std::cos(y * 0.11 - x * 0.03);
      const int stripes = ((x + y / 3) & 1) ? 22 : -22;
      const int checker = (((x >> 1) ^ (y >> 1)) & 1) ? 14 : -14;
      p.y[static_cast<std::size_t>(y) * kWidth + x] =
          clamp(128 + static_cast<int>(wave) + stripes + checker + noise(18));
    }
    for (int x = 0; x < kWidth / 2; ++x) {
      const std::size_t i = static_cast<std::size_t>(y) * (kWidth / 2) + x;
      p.cb[i] = clamp(128 + static_cast<int>(40 * std::sin(x * 0.3 + y * 0.2)) + noise(12));
      p.cr[i] = clamp(128 + static_cast<int>(40 * std::cos(x * 0.23 - y * 0.17)) + noise(12));
    }
  }
  return p;
}

SceneFrames MakeFrames(bool detailed) {
  SceneFrames frames;
  const sim::QuantTable& luma = sim::AnnexKLumaTable();
  const sim::QuantTable& chroma = sim::AnnexKChromaTable();
  const std::array<uint8_t, 64> lumaArray = luma;
  const std::array<uint8_t, 64> chromaArray = chroma;
  sim::Scene scene;
  std::string error;
  if (!detailed && !scene.Init(sim::SceneConfig{}, 2024, &error)) return {};
  sim::FrameEncoder encoder;
  sim::RenderedFrame rendered;
  for (int f = 0; f < kFramesPerScene; ++f) {
    sim::Picture picture;
    if (detailed) {
      picture = DetailedPicture(static_cast<uint32_t>(f + 1));
    } else {
      sim::SensorImaging imaging;
      imaging.exposureSeconds = 0.015;
      scene.Render((f + 1) * kFramePeriod * 7, static_cast<uint64_t>(f + 1), imaging, {1.0, 1.0, 1.0}, &rendered);
      picture = rendered.picture;
    }
    std::vector<uint8_t> scan;
    if (!encoder.Encode(picture, luma, chroma, &scan)) return {};
    // Every header is the one of a compressed frame coded with bank 0, not skipped.
    const sim::FrameHeader header = sim::PackFrameHeader(sim::FrameStatusFields{});
    frames.stream.insert(frames.stream.end(), sim::kStartMarker, sim::kStartMarker + sizeof sim::kStartMarker);
    frames.stream.insert(frames.stream.end(), header.begin(), header.end());
    frames.stream.insert(frames.stream.end(), scan.begin(), scan.end());
    frames.jpegs.push_back(testsupport::CompleteJpeg(scan, lumaArray, chromaArray));
    frames.scans.push_back(std::move(scan));
  }
  return frames;
}

const SceneFrames& Frames(bool detailed) {
  static const SceneFrames camera = MakeFrames(false);
  static const SceneFrames fine = MakeFrames(true);
  return detailed ? fine : camera;
}

// Bank 0 of both tables, as the engine's pointers hand them to the decoder.
struct Tables {
  const sim::QuantTable& luma = sim::AnnexKLumaTable();
  const sim::QuantTable& chroma = sim::AnnexKChromaTable();
  const UCHAR* pointers[FrameTablePointerCount] = {luma.data(), luma.data(), chroma.data(), chroma.data(), nullptr,
                                                   nullptr};
};

int64_t PoolAllocations() { return host::GetPoolCounts(ORB_POOL_TAG).totalAllocations; }

void ReportPool(benchmark::State& state, int64_t before) {
  state.counters["poolAllocs/frame"] =
      benchmark::Counter(static_cast<double>(PoolAllocations() - before), benchmark::Counter::kAvgIterations);
}

// ---- decode and convert

void DecodeConvert(benchmark::State& state, LONG format, bool detailed) {
  const SceneFrames& frames = Frames(detailed);
  if (frames.scans.empty()) {
    state.SkipWithError("no frames");
    return;
  }
  FrameStatus status{};
  FrameDecoder* decoder = CreateFrameDecoder(&status);
  const Tables tables;
  std::vector<uint8_t> intermediate(kIntermediateSize), output(static_cast<std::size_t>(kWidth) * kHeight * 3);
  std::vector<std::vector<uint8_t>> work;
  for (const auto& scan : frames.scans) {
    work.emplace_back(kWorkBufferSize, 0);
    std::memcpy(work.back().data() + FramePayloadOffset, scan.data(), scan.size());
  }
  SetDecoderOutputFormat(decoder, format);
  QueueWindowSettings(decoder, kWidth, kHeight, kPictureWidth, kPictureHeight, 0, 0, kWidth, kHeight, kWidth, kHeight,
                      0, 128, 0);
  std::size_t i = 0;
  int64_t bytes = 0;
  const int64_t pool = PoolAllocations();
  for (auto _ : state) {
    BindFrame(decoder, static_cast<LONG>(frames.scans[i].size() + 2 * FrameHeaderSize + 2), work[i].data(),
              intermediate.data(), output.data(), tables.pointers);
    DecodeFrame(decoder, 0);
    benchmark::DoNotOptimize(output.data());
    bytes += static_cast<int64_t>(frames.scans[i].size());
    i = (i + 1) % frames.scans.size();
  }
  ReportPool(state, pool);
  benchloop::FinishDecoderLoop(state, decoder, false, bytes);
}

void ReferenceDecode(benchmark::State& state, bool detailed) {
  const SceneFrames& frames = Frames(detailed);
  benchloop::ReferenceLoop(
      state, frames.jpegs.size(), [&frames](std::size_t i) -> const std::vector<uint8_t>& { return frames.jpegs[i]; },
      [&frames](std::size_t i) { return frames.scans[i].size(); });
}

// ---- the whole path

struct Assembly {
  FrameAssembler assembler{};
  bool ready = false;
};

// The event thread's part reduced to its hand-over: the finished frame becomes the read path's.
VOID FrameReady(PVOID context) { static_cast<Assembly*>(context)->ready = true; }

FrameSlot* TakeCompleteSlot(FrameAssembler* assembler) {
  for (FrameSlot& slot : assembler->ring.frameSlots)
    if (ChangeSlotState(&slot, SlotComplete, SlotReading)) return &slot;
  return nullptr;
}

void WholePath(benchmark::State& state, int sizeIndex, LONG format) {
  const SceneFrames& frames = Frames(false);
  DecoderWindow w{};
  if (frames.stream.empty() || !ComputeDecoderWindow(sizeIndex, &w)) {
    state.SkipWithError("no frames or no such size");
    return;
  }
  Assembly assembly;
  if (!NT_SUCCESS(AllocateFrameAssembler(&assembly.assembler, &FrameReady, &assembly))) {
    state.SkipWithError("no frame buffers");
    return;
  }
  FrameStatus status{};
  FrameDecoder* decoder = CreateFrameDecoder(&status);
  const Tables tables;
  std::vector<uint8_t> work(kWorkBufferSize), intermediate(kIntermediateSize);
  const std::size_t pixels = static_cast<std::size_t>(w.outputWidth) * w.outputHeight;
  std::vector<uint8_t> output(format == OutputFormatRgb24 ? pixels * 3 : pixels * 3 / 2);
  SetDecoderOutputFormat(decoder, format);
  QueueWindowSettings(decoder, w.frameWidth, w.frameHeight, w.pictureWidth, w.pictureHeight, w.x, w.y, w.width,
                      w.height, w.outputWidth, w.outputHeight, w.shift, w.scale, 0);
  ResetFrameAssembly(&assembly.assembler);

  const std::vector<uint8_t>& stream = frames.stream;
  std::size_t at = 0;
  // One delivered frame: packets until assembly finishes a frame, then the read path's steps.
  auto deliverOne = [&]() -> bool {
    assembly.ready = false;
    while (!assembly.ready) {
      const std::size_t n = std::min(kIsoPacket, stream.size() - at);
      AssembleVideoData(&assembly.assembler, stream.data() + at, static_cast<ULONG>(n));
      at = at + n == stream.size() ? 0 : at + n;
    }
    FrameSlot* slot = TakeCompleteSlot(&assembly.assembler);
    if (slot == nullptr) return false;
    const ULONG length = slot->length;
    ParseFrameStatus(&status, slot->buffer + length - FrameHeaderSize);
    std::memcpy(work.data() + FramePayloadOffset - FrameHeaderSize, slot->buffer, length);
    ChangeSlotState(slot, SlotReading, SlotFree);
    BindFrame(decoder, static_cast<LONG>(length) + 2, work.data(), intermediate.data(), output.data(), tables.pointers);
    DecodeFrame(decoder, 0);
    return true;
  };
  // The first frame is found once the second one starts; one more fills the pipeline.
  bool ok = deliverOne() && deliverOne();
  const int64_t pool = PoolAllocations();
  for (auto _ : state) {
    if (!ok || !deliverOne()) {
      ok = false;
      break;
    }
    benchmark::DoNotOptimize(output.data());
  }
  ReportPool(state, pool);
  if (!ok) state.SkipWithError("assembly lost a frame");
  benchloop::FinishDecoderLoop(state, decoder, true, 0);
  FreeFrameAssembler(&assembly.assembler);
}

void RegisterWholePaths() {
  for (int i = 0; i < kOutputSizeCount; ++i) {
    const std::string size = std::to_string(kOutputSizes[i].width) + "x" + std::to_string(kOutputSizes[i].height);
    benchmark::RegisterBenchmark(("FramePath/Whole/Rgb24/" + size).c_str(),
                                 [i](benchmark::State& s) { WholePath(s, i, OutputFormatRgb24); })
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("FramePath/Whole/I420/" + size).c_str(),
                                 [i](benchmark::State& s) { WholePath(s, i, OutputFormatI420); })
        ->Unit(benchmark::kMicrosecond);
  }
}

[[maybe_unused]] const int kRegistered = (RegisterWholePaths(), 0);

}  // namespace

BENCHMARK_CAPTURE(DecodeConvert, Rgb24Camera, OutputFormatRgb24, false)
    ->Name("FramePath/DecodeConvert/Rgb24/Camera")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(DecodeConvert, I420Camera, OutputFormatI420, false)
    ->Name("FramePath/DecodeConvert/I420/Camera")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(ReferenceDecode, Camera, false)
    ->Name("FramePath/Reference/LibjpegTurbo/Bgr/Camera")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(DecodeConvert, Rgb24Detailed, OutputFormatRgb24, true)
    ->Name("FramePath/DecodeConvert/Rgb24/Detailed")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(DecodeConvert, I420Detailed, OutputFormatI420, true)
    ->Name("FramePath/DecodeConvert/I420/Detailed")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(ReferenceDecode, Detailed, true)
    ->Name("FramePath/Reference/LibjpegTurbo/Bgr/Detailed")
    ->Unit(benchmark::kMicrosecond);
