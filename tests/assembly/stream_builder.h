// Video streams as the bridge sends them, built from parts, with the frames assembly must deliver.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace assembly_test {

using Bytes = std::vector<uint8_t>;

extern const Bytes kMarker;  // FF FF 00 C4 C4 96
constexpr std::size_t kHeader = 56;

// A status header numbered `n` (value 11, little-endian in bytes 2 and 3) with otherwise random bytes
// that never contain FF, so it can hold no marker by accident.
Bytes MakeHeader(uint16_t n, std::mt19937& rng);
// JPEG-like scan data: random bytes with every FF stuffed as FF 00, ending in FF D9.
Bytes MakePayload(std::size_t size, std::mt19937& rng);

// Appends to a stream and remembers the frames that assembly must complete from it: each frame is
// the header that opened it, its payload and the next frame's header.
class StreamBuilder {
 public:
  // Marker, header and payload of one frame; the frame before it is completed by this header.
  void AddFrame(const Bytes& header, const Bytes& payload);
  // Bytes that assembly drops: noise before the first marker, a false start and what follows it up
  // to the real marker.
  void AddDropped(const Bytes& bytes);
  // Ends the frame in progress without completing it (as a stop or a ring reset does).
  void Break();

  const Bytes& stream() const { return stream_; }
  // The completed frames, in order; the last frame added is never complete.
  const std::vector<Bytes>& frames() const { return frames_; }

 private:
  Bytes stream_;
  std::vector<Bytes> frames_;
  Bytes open_;  // header and payload of the frame in progress
  bool hasOpen_ = false;
};

// A stream of `count` frames with payloads between `minPayload` and `maxPayload` bytes, some noise
// before the first marker, and a false start (a marker whose header holds another marker).
StreamBuilder MakeRecordedStream(int count, std::size_t minPayload, std::size_t maxPayload, uint32_t seed);

// Cuts `stream` into chunks of `size` bytes (the last shorter).
std::vector<Bytes> Chunk(const Bytes& stream, std::size_t size);

inline Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace assembly_test
