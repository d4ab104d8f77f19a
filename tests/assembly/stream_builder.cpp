#include "tests/assembly/stream_builder.h"

namespace assembly_test {

const Bytes kMarker = {0xFF, 0xFF, 0x00, 0xC4, 0xC4, 0x96};

Bytes MakeHeader(uint16_t n, std::mt19937& rng) {
  std::uniform_int_distribution<int> byte(0, 0xFE);
  Bytes h(kHeader);
  for (uint8_t& b : h) b = static_cast<uint8_t>(byte(rng));
  h[2] = static_cast<uint8_t>(n & 0xFF);
  h[3] = static_cast<uint8_t>(n >> 8);
  if (h[2] == 0xFF) h[2] = 0xFE;
  if (h[3] == 0xFF) h[3] = 0xFE;
  return h;
}

Bytes MakePayload(std::size_t size, std::mt19937& rng) {
  std::uniform_int_distribution<int> byte(0, 0xFF);
  Bytes p;
  p.reserve(size + 2);
  while (p.size() + 2 < size) {
    const uint8_t b = static_cast<uint8_t>(byte(rng));
    if (b != 0xFF) {
      p.push_back(b);
    } else if (p.size() + 4 <= size) {
      p.push_back(0xFF);
      p.push_back(0x00);
    } else {
      p.push_back(0x00);
    }
  }
  p.push_back(0xFF);
  p.push_back(0xD9);
  return p;
}

void StreamBuilder::AddFrame(const Bytes& header, const Bytes& payload) {
  if (hasOpen_) frames_.push_back(Concat({open_, header}));
  stream_.insert(stream_.end(), kMarker.begin(), kMarker.end());
  stream_.insert(stream_.end(), header.begin(), header.end());
  stream_.insert(stream_.end(), payload.begin(), payload.end());
  open_ = Concat({header, payload});
  hasOpen_ = true;
}

void StreamBuilder::AddDropped(const Bytes& bytes) { stream_.insert(stream_.end(), bytes.begin(), bytes.end()); }

void StreamBuilder::Break() {
  hasOpen_ = false;
  open_.clear();
}

StreamBuilder MakeRecordedStream(int count, std::size_t minPayload, std::size_t maxPayload, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<std::size_t> size(minPayload, maxPayload);
  StreamBuilder s;
  // Noise before the first marker, ending in what looks like the start of one.
  s.AddDropped(Concat({MakePayload(300, rng), {0xFF, 0xFF, 0x00, 0xC4}}));
  for (int i = 0; i < count; ++i) {
    // A false start: a marker followed, within its 56 header bytes, by the real marker. It and the
    // bytes up to the real marker belong to no frame.
    if (i == count / 2) s.AddDropped(Concat({kMarker, Bytes(20, 0x11)}));
    Bytes payload = MakePayload(size(rng), rng);
    // Near-markers inside the payload that must be kept as data.
    if (i % 3 == 1) payload.insert(payload.begin() + 17, {0xFF, 0xFF, 0x00, 0xC4, 0xC4, 0x97});
    if (i % 3 == 2) payload.insert(payload.begin() + 5, {0xFF, 0xFF, 0x00, 0xC4, 0xC4});
    s.AddFrame(MakeHeader(static_cast<uint16_t>(i), rng), payload);
  }
  return s;
}

std::vector<Bytes> Chunk(const Bytes& stream, std::size_t size) {
  std::vector<Bytes> chunks;
  for (std::size_t at = 0; at < stream.size(); at += size)
    chunks.emplace_back(stream.begin() + static_cast<std::ptrdiff_t>(at),
                        stream.begin() + static_cast<std::ptrdiff_t>(std::min(at + size, stream.size())));
  return chunks;
}

}  // namespace assembly_test
