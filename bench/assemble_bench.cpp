// Frame assembly over a stream of compressed frames in 1,023-byte isochronous chunks, beside the
// memory-bound reference: memchr for the bytes that could start a marker and one memcpy of every
// byte into a frame buffer, over the same chunks. Assembly's goal is within twice the reference.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "driver/usb/frame_assembly.h"

namespace {

constexpr std::size_t kChunk = 1023;
constexpr int kFrames = 30;

// 30 frames as the bridge sends them: marker, 56-byte header, JPEG-like scan data of 20 to 40 KB
// (random bytes with FF stuffed as FF 00, ending in FF D9).
std::vector<uint8_t> MakeCompressedStream() {
  static const uint8_t kMarker[6] = {0xFF, 0xFF, 0x00, 0xC4, 0xC4, 0x96};
  std::mt19937 rng(2024);
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_int_distribution<int> size(20 * 1024, 40 * 1024);
  std::vector<uint8_t> stream;
  for (int f = 0; f < kFrames; ++f) {
    stream.insert(stream.end(), kMarker, kMarker + 6);
    for (int i = 0; i < 56; ++i) stream.push_back(static_cast<uint8_t>(byte(rng) % 0xFF));
    const std::size_t end = stream.size() + static_cast<std::size_t>(size(rng));
    while (stream.size() + 2 < end) {
      const uint8_t b = static_cast<uint8_t>(byte(rng));
      stream.push_back(b);
      if (b == 0xFF) stream.push_back(0x00);
    }
    stream.push_back(0xFF);
    stream.push_back(0xD9);
  }
  return stream;
}

const std::vector<uint8_t>& Stream() {
  static const std::vector<uint8_t> stream = MakeCompressedStream();
  return stream;
}

// A fast event thread and reader: every finished frame is taken and given back at once.
VOID TakeFrame(PVOID context) {
  auto* assembler = static_cast<FrameAssembler*>(context);
  ChangeSlotState(assembler->ring.fillingSlot, SlotComplete, SlotFree);
}

void AssembleIsoChunks(benchmark::State& state) {
  const std::vector<uint8_t>& stream = Stream();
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
