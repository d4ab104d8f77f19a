// Frame assembly over a recorded stream of compressed frames in 1,023-byte isochronous chunks, beside
// the memory-bound reference: memchr for the bytes that could start a marker and one memcpy of every
// byte into a frame buffer, over the same chunks. Assembly's goal is within twice the reference.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "driver/usb/frame_assembly.h"
#include "sim/frame_encoder.h"
#include "sim/frame_header.h"
#include "sim/scene.h"

namespace {

constexpr std::size_t kChunk = 1023;
constexpr int kFrames = 30;
constexpr int64_t kFramePeriod = 333'333;  // 30 frames per second, host units

// Quantisation tables of ITU-T T.81 Annex K (quality 50), in natural order.
constexpr uint8_t kLuma[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                               14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                               18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                               49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
constexpr uint8_t kChroma[64] = {17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
                                 24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,
                                 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                                 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

sim::QuantTable ZigZag(const uint8_t (&natural)[64]) {
  sim::QuantTable table{};
  for (int i = 0; i < 64; ++i) table[i] = natural[sim::kZigZagToNatural[i]];
  return table;
}

// 30 frames as the simulated bridge sends them, recorded once: start marker, status header and the
// compressor's scan data of the moving test chart.
std::vector<uint8_t> RecordCompressedStream() {
  sim::Scene scene;
  std::string error;
  if (!scene.Init(sim::SceneConfig{}, 2024, &error)) return {};
  sim::FrameEncoder encoder;
  const sim::QuantTable luma = ZigZag(kLuma);
  const sim::QuantTable chroma = ZigZag(kChroma);
  std::vector<uint8_t> stream;
  sim::RenderedFrame frame;
  std::vector<uint8_t> scan;
  for (int f = 0; f < kFrames; ++f) {
    scene.Render((f + 1) * kFramePeriod, static_cast<uint64_t>(f + 1), sim::SensorImaging{}, {1.0, 1.0, 1.0},
                 &frame);
    if (!encoder.Encode(frame.picture, luma, chroma, &scan)) return {};
    sim::FrameStatusFields status;
    sim::MeasureStatistics(frame.measures, sim::kFrameWidth * sim::kFrameHeight, &status);
    const sim::FrameHeader header = sim::PackFrameHeader(status);
    stream.insert(stream.end(), sim::kStartMarker, sim::kStartMarker + sizeof sim::kStartMarker);
    stream.insert(stream.end(), header.begin(), header.end());
    stream.insert(stream.end(), scan.begin(), scan.end());
  }
  return stream;
}

const std::vector<uint8_t>& Stream() {
  static const std::vector<uint8_t> stream = RecordCompressedStream();
  return stream;
}

// A fast event thread and reader: every finished frame is taken and given back at once.
VOID TakeFrame(PVOID context) {
  auto* assembler = static_cast<FrameAssembler*>(context);
  ChangeSlotState(assembler->ring.fillingSlot, SlotComplete, SlotFree);
}

void AssembleIsoChunks(benchmark::State& state) {
  const std::vector<uint8_t>& stream = Stream();
  if (stream.empty()) {
    state.SkipWithError("no recorded stream");
    return;
  }
  FrameAssembler assembler{};
  if (!NT_SUCCESS(AllocateFrameAssembler(&assembler, &TakeFrame, &assembler))) {
    state.SkipWithError("no frame buffers");
    return;
  }
  for (auto _ : state) {
    ResetFrameAssembly(&assembler);
    for (std::size_t at = 0; at < stream.size(); at += kChunk) {
      const std::size_t n = std::min(kChunk, stream.size() - at);
      AssembleVideoData(&assembler, stream.data() + at, static_cast<ULONG>(n));
    }
    benchmark::DoNotOptimize(assembler.ring.frameSlots[0].buffer);
  }
  // Frames completed per pass over the stream (all but the last).
  state.counters["frames"] = benchmark::Counter(static_cast<double>(assembler.counters.framesCompleted),
                                                benchmark::Counter::kAvgIterations);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
  FreeFrameAssembler(&assembler);
}
BENCHMARK(AssembleIsoChunks)->Name("Assemble/IsoChunks");

void ReferenceMemchrMemcpy(benchmark::State& state) {
  const std::vector<uint8_t>& stream = Stream();
  if (stream.empty()) {
    state.SkipWithError("no recorded stream");
    return;
  }
  std::vector<uint8_t> frame(FrameBufferSize);
  for (auto _ : state) {
    std::size_t length = 0;
    std::size_t candidates = 0;
    for (std::size_t at = 0; at < stream.size(); at += kChunk) {
      const std::size_t n = std::min(kChunk, stream.size() - at);
      const uint8_t* p = stream.data() + at;
      const uint8_t* const end = p + n;
      while ((p = static_cast<const uint8_t*>(std::memchr(p, 0xFF, static_cast<std::size_t>(end - p)))) != nullptr) {
        ++candidates;
        ++p;
      }
      if (length + n > frame.size()) length = 0;
      std::memcpy(frame.data() + length, stream.data() + at, n);
      length += n;
    }
    benchmark::DoNotOptimize(candidates);
    benchmark::DoNotOptimize(frame.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(ReferenceMemchrMemcpy)->Name("Reference/MemchrMemcpy");

}  // namespace
