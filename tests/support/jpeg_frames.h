// Test frames as the bridge sends them: the entropy-coded scan of a 640 x 480 YCbCr 4:2:2 picture
// (Annex K Huffman tables, no restart markers) ending in FF D9, made with libjpeg-turbo; and
// libjpeg-turbo decodes of the same scan behind the driver's header template.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace testsupport {

constexpr int kFrameWidth = 640;
constexpr int kFrameHeight = 480;

// A 4:2:2 picture: Y is width x height, Cb and Cr (width / 2) x height.
struct YccPicture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> y, cb, cr;
};

// Fine detail everywhere: noise, edges, stripes and saturated colour.
YccPicture MakeBusyScene(uint32_t seed);
// Natural-looking texture: overlapping waves, soft edges and mild sensor noise.
YccPicture MakeTexturedScene(uint32_t seed);
// Smooth gradients with little detail.
YccPicture MakeFlatScene(uint32_t seed);
// Every sample the same.
YccPicture MakeUniformScene(uint8_t y, uint8_t cb, uint8_t cr);

// The T.81 Annex K example table (luminance or chrominance) scaled to a JPEG quality, in zigzag
// order, as the bridge's quantisation banks hold them.
std::array<uint8_t, 64> QuantTable(bool chrominance, int quality);

// The bridge payload: the scan data from after the SOS segment up to and including FF D9.
std::vector<uint8_t> EncodePayload(const YccPicture& picture, const std::array<uint8_t, 64>& luminance,
                                   const std::array<uint8_t, 64>& chrominance);

// A frame laid out as the read path leaves it in the work buffer: the payload at offset 589 after room
// for the header template and a 56-byte leading header, followed by a 56-byte trailing header and
// slack. frameLength is what the slot's length would be (both headers and the payload).
struct WorkFrame {
  std::vector<uint8_t> buffer;
  int32_t frameLength = 0;
};
WorkFrame MakeWorkFrame(const std::vector<uint8_t>& payload);

// The complete JPEG stream: the driver's header template with the tables, then the payload.
std::vector<uint8_t> CompleteJpeg(const std::vector<uint8_t>& payload, const std::array<uint8_t, 64>& luminance,
                                  const std::array<uint8_t, 64>& chrominance);

// libjpeg-turbo's decode with its fast integer transform, as component planes without upsampling.
// Returns false if libjpeg-turbo refuses the stream.
bool ReferenceDecodeRaw(const std::vector<uint8_t>& jpeg, YccPicture* out, bool accurateTransform = false);

// A reusable libjpeg-turbo decompressor to 24-bit B, G, R (fast integer transform, no fancy
// upsampling), for benchmarks.
class ReferenceBgrDecoder {
 public:
  ReferenceBgrDecoder();
  ~ReferenceBgrDecoder();
  ReferenceBgrDecoder(const ReferenceBgrDecoder&) = delete;
  ReferenceBgrDecoder& operator=(const ReferenceBgrDecoder&) = delete;
  bool Decode(const uint8_t* jpeg, std::size_t length, uint8_t* bgr);

 private:
  struct State;
  State* state_;
};

}  // namespace testsupport
