// Turns a frame's payload back into a picture the way the host does: the 589-byte JPEG header of
// the decoder (SOI, SOF0, DQT, DHT with the four Annex K tables, SOS) in front of the scan data,
// decoded here with libjpeg-turbo.
#pragma once

#include <cstdint>
#include <vector>

namespace simtest {

using Table = std::vector<uint8_t>;  // 64 entries, zig-zag order

std::vector<uint8_t> BuildJpegHeader(const Table& luma, const Table& chroma, int width, int height);

struct Decoded {
  bool ok = false;
  int width = 0;
  int height = 0;
  std::vector<uint8_t> ycc;  // interleaved Y, Cb, Cr at full resolution
};

Decoded DecodeJpeg(const std::vector<uint8_t>& jpeg);

}  // namespace simtest
