// The bridge's compressor: baseline JPEG scan data of the 640x480 YCbCr 4:2:2 picture, Huffman tables
// of T.81 Annex K, the quantisation tables of the bank in use, no restart markers, ending in FF D9.
// Only the entropy-coded data leaves the bridge; the host puts its own header in front.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "sim/bridge_registers.h"
#include "sim/scene.h"

namespace sim {

class FrameEncoder {
 public:
  FrameEncoder();
  ~FrameEncoder();
  FrameEncoder(const FrameEncoder&) = delete;
  FrameEncoder& operator=(const FrameEncoder&) = delete;

  // Replaces `scan` with the scan data (through FF D9). False if the library reported an error.
  bool Encode(const Picture& picture, const QuantTable& luma, const QuantTable& chroma, std::vector<uint8_t>* scan);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Zig-zag index -> natural (row-major) position of an 8x8 block.
extern const uint8_t kZigZagToNatural[64];

}  // namespace sim
