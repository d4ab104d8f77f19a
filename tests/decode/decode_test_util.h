// Shared pieces of the decoder tests: a bit writer for hand-made scans, the canonical codes of the
// Annex K tables, and a decoder with its buffers as the read path sets them up.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "driver/decode/annex_k_tables.h"
#include "driver/decode/frame_decoder.h"
#include "tests/support/jpeg_frames.h"

namespace decodetest {

constexpr int kPictureWidth = 1296;
constexpr int kPictureHeight = 976;
constexpr size_t kIntermediateSize = 3794688;
constexpr size_t kLargestOutput = 1280 * 960 * 3;

// Writes bits most significant first, with FF 00 stuffing, as the bridge does.
class BitWriter {
 public:
  void Put(uint32_t bits, int count);
  // Pads the last byte with one bits (T.81 F.1.2.3) and appends FF D9.
  void FinishWithEndMarker();
  void PadToByte();
  std::vector<uint8_t> bytes;

 private:
  uint32_t pending_ = 0;
  int pendingBits_ = 0;
  void Emit(uint8_t byte);
};

struct Code {
  uint32_t bits = 0;
  int length = 0;  // 0: symbol not in the table
};
// Code of each symbol of a table, generated as T.81 Annex C does.
std::array<Code, 256> CanonicalCodes(const HuffmanSpec& spec);

// Appends the code of one block: DC difference `dc` (category coding) and AC coefficients given as
// (zigzag position, value) pairs in increasing position; then EOB unless the last position is 63.
void PutBlock(BitWriter* w, const HuffmanSpec& dcSpec, const HuffmanSpec& acSpec, int dcDiff,
              const std::vector<std::pair<int, int>>& ac);

// A scan of a uniform 640 x 480 picture: every block DC-only with the given first DC values.
std::vector<uint8_t> UniformScan(int dcY, int dcCb, int dcCr);

// The two quantisation banks used throughout: bank 0 coarse, bank 1 fine.
struct Banks {
  std::array<uint8_t, 64> luminance[2];
  std::array<uint8_t, 64> chrominance[2];
  const UCHAR* pointers[6];
};
const Banks& TestBanks();

// Encoded test frames, made once per process.
const std::vector<uint8_t>& BusyPayload(int bank);
const std::vector<uint8_t>& FlatPayload(int bank);
const std::vector<uint8_t>& TexturedPayload(int bank);

// A decoder with its status record, work buffer, intermediate picture and output buffer.
struct DecoderRig {
  DecoderRig();
  ~DecoderRig();
  DecoderRig(const DecoderRig&) = delete;
  DecoderRig& operator=(const DecoderRig&) = delete;

  // Copies the payload into the work buffer, sets the status values and binds the frame.
  void Load(const std::vector<uint8_t>& payload, int bank, bool raw = false, bool skip = false);
  // Load and DecodeFrame(hold).
  void Run(const std::vector<uint8_t>& payload, int bank, int hold = 0, bool raw = false, bool skip = false);
  // Applies the settings of one of the eight output sizes at once (as the control layer computes them).
  void SetOutputSize(int width, int height);

  const uint8_t* Y() const { return intermediate.data(); }
  const uint8_t* U() const { return intermediate.data() + kPictureWidth * kPictureHeight; }
  const uint8_t* V() const { return U() + kPictureWidth / 2 * kPictureHeight / 2; }

  FrameStatus status{};
  FrameDecoder* decoder = nullptr;
  std::vector<uint8_t> work;
  std::vector<uint8_t> intermediate;
  std::vector<uint8_t> output;
  int32_t frameLength = 0;
};

// The control layer's window settings for an output size: scale c, shift s, window and origin.
struct WindowSettings {
  int32_t scale, shift, x, y, width, height;
};
WindowSettings SettingsForOutput(int width, int height);

}  // namespace decodetest
