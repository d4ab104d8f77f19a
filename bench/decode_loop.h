// The parts of the decoder benchmarks' timed loops that the decode and the whole-path benchmarks
// share: the reference's loop and the checks and counters that end a loop of the frame decoder.
#pragma once

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "driver/decode/frame_decoder.h"
#include "tests/support/jpeg_frames.h"

namespace benchloop {

// The read path's work buffer (header template, the slot's frame) and the intermediate picture.
constexpr std::size_t kWorkBufferSize = 619085;
constexpr int kPictureWidth = 1296;
constexpr int kPictureHeight = 976;

// Frames per second, and scan bytes per second where the loop counted them.
inline void ReportRates(benchmark::State& state, int64_t scanBytes) {
  state.SetItemsProcessed(state.iterations());
  if (scanBytes > 0) state.SetBytesProcessed(scanBytes);
}

// Ends a loop of the frame decoder: a failed frame, or a skipped one where none may be, makes the
// run an error; the decoder is destroyed.
inline void FinishDecoderLoop(benchmark::State& state, FrameDecoder* decoder, bool skipsFail, int64_t scanBytes) {
  LONG skipped = 0, failed = 0;
  GetFrameCounts(decoder, &skipped, &failed);
  if (failed != 0 || (skipsFail && skipped != 0)) state.SkipWithError("a frame failed to decode");
  DestroyFrameDecoder(decoder);
  ReportRates(state, scanBytes);
}

// libjpeg-turbo's decode of `count` frames in turn to 640 x 480 B, G, R: `jpeg(i)` is frame i as a
// JPEG file, `scanBytes(i)` the size of its scan, for the byte rate.
template <typename Jpeg, typename ScanBytes>
void ReferenceLoop(benchmark::State& state, std::size_t count, Jpeg jpeg, ScanBytes scanBytes) {
  if (count == 0) {
    state.SkipWithError("no frames");
    return;
  }
  testsupport::ReferenceBgrDecoder reference;
  std::vector<uint8_t> bgr(640 * 480 * 3);
  std::size_t i = 0;
  int64_t bytes = 0;
  for (auto _ : state) {
    const std::vector<uint8_t>& file = jpeg(i);
    if (!reference.Decode(file.data(), file.size(), bgr.data())) {
      state.SkipWithError("libjpeg-turbo refused a frame");
      break;
    }
    benchmark::DoNotOptimize(bgr.data());
    bytes += static_cast<int64_t>(scanBytes(i));
    i = (i + 1) % count;
  }
  ReportRates(state, bytes);
}

}  // namespace benchloop
