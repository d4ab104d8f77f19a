/*
 * Builds entropy-coded scans by hand and runs frames through a decoder with its buffers. PutBlock
 * takes the codes that CanonicalCodes derives from a Huffman table and hands them to a BitWriter,
 * which stuffs and collects the bytes; UniformScan repeats this for a whole picture. The encoded
 * payloads and quantisation tables are function-local statics, so tests can keep references to
 * them. DecoderRig::Load must come before DecodeFrame, because it copies the payload, resets the
 * status record and binds the buffers.
 */
#include "tests/decode/decode_test_util.h"

#include <algorithm>
#include <cstring>

namespace decodetest {

// A 00 follows each FF so that a reader can tell data from a marker: the data bytes 12 FF 34 are
// stored as 12 FF 00 34.
void BitWriter::Emit(uint8_t byte) {
  bytes.push_back(byte);
  if (byte == 0xFF) bytes.push_back(0x00);
}

void BitWriter::Put(uint32_t bits, int count) {
  for (int i = count - 1; i >= 0; --i) {
    pending_ = (pending_ << 1) | ((bits >> i) & 1);
    if (++pendingBits_ == 8) {
      Emit(static_cast<uint8_t>(pending_));
      pending_ = 0;
      pendingBits_ = 0;
    }
  }
}

void BitWriter::PadToByte() {
  while (pendingBits_ != 0) Put(1, 1);
}

void BitWriter::FinishWithEndMarker() {
  PadToByte();
  // Pushed directly, because Emit would add a 00 and turn the marker into data.
  bytes.push_back(0xFF);
  bytes.push_back(0xD9);
}

std::array<Code, 256> CanonicalCodes(const HuffmanSpec& spec) {
  std::array<Code, 256> codes{};
  uint32_t code = 0;
  int k = 0;
  for (int length = 1; length <= 16; ++length) {
    // Codes of one length count upwards, and the shift below appends a zero bit for the next
    // length. With two codes of length 2 and one of length 3 they are 00, 01 and 100.
    for (int i = 0; i < spec.bits[length - 1]; ++i) codes[spec.values[k++]] = Code{code++, length};
    code <<= 1;
  }
  return codes;
}

namespace {

int Category(int v) {
  int a = v < 0 ? -v : v;
  int n = 0;
  while (a) {
    ++n;
    a >>= 1;
  }
  return n;
}

// A negative value is sent as v + 2^size - 1, which makes its top bit 0: at size 3, 5 becomes 101
// and -5 becomes 2, or 010.
uint32_t ValueBits(int v, int size) { return v >= 0 ? static_cast<uint32_t>(v) : static_cast<uint32_t>(v + (1 << size) - 1); }

}  // namespace

void PutBlock(BitWriter* w, const HuffmanSpec& dcSpec, const HuffmanSpec& acSpec, int dcDiff,
              const std::vector<std::pair<int, int>>& ac) {
  const auto dcCodes = CanonicalCodes(dcSpec);
  const auto acCodes = CanonicalCodes(acSpec);
  const int s = Category(dcDiff);
  w->Put(dcCodes[s].bits, dcCodes[s].length);
  if (s) w->Put(ValueBits(dcDiff, s), s);
  int k = 1;
  for (const auto& [pos, value] : ac) {
    // Position 20 straight after the DC value has a run of 19: one F0 code covers 16 zeros, and
    // the remaining 3 go into the symbol together with the size.
    int run = pos - k;
    while (run >= 16) {
      w->Put(acCodes[0xF0].bits, acCodes[0xF0].length);
      run -= 16;
    }
    // The value must not be 0: size 0 after a run of 0 would give symbol 00, which ends the block.
    const int size = Category(value);
    const int symbol = (run << 4) | size;
    w->Put(acCodes[symbol].bits, acCodes[symbol].length);
    w->Put(ValueBits(value, size), size);
    k = pos + 1;
  }
  if (k <= 63) w->Put(acCodes[0x00].bits, acCodes[0x00].length);
}

std::vector<uint8_t> UniformScan(int dcY, int dcCb, int dcCr) {
  BitWriter w;
  bool first = true;
  for (int mcu = 0; mcu < 40 * 60; ++mcu) {
    // DC values are coded as differences, so only the first block of each component carries one;
    // the zeros after it keep the value for the rest of the picture.
    PutBlock(&w, kDcLuminanceSpec, kAcLuminanceSpec, first ? dcY : 0, {});
    PutBlock(&w, kDcLuminanceSpec, kAcLuminanceSpec, 0, {});
    PutBlock(&w, kDcChrominanceSpec, kAcChrominanceSpec, first ? dcCb : 0, {});
    PutBlock(&w, kDcChrominanceSpec, kAcChrominanceSpec, first ? dcCr : 0, {});
    first = false;
  }
  w.FinishWithEndMarker();
  return w.bytes;
}

const Banks& TestBanks() {
  static const Banks banks = [] {
    Banks b;
    b.luminance[0] = testsupport::QuantTable(false, 50);
    b.luminance[1] = testsupport::QuantTable(false, 85);
    b.chrominance[0] = testsupport::QuantTable(true, 50);
    b.chrominance[1] = testsupport::QuantTable(true, 85);
    return b;
  }();
  static Banks withPointers = [] {
    Banks b = banks;
    b.pointers[0] = b.luminance[0].data();
    b.pointers[1] = b.luminance[1].data();
    b.pointers[2] = b.chrominance[0].data();
    b.pointers[3] = b.chrominance[1].data();
    b.pointers[4] = nullptr;
    b.pointers[5] = nullptr;
    return b;
  }();
  return withPointers;
}

const std::vector<uint8_t>& BusyPayload(int bank) {
  static const std::vector<uint8_t> payloads[2] = {
      testsupport::EncodePayload(testsupport::MakeBusyScene(1), TestBanks().luminance[0], TestBanks().chrominance[0]),
      testsupport::EncodePayload(testsupport::MakeBusyScene(2), TestBanks().luminance[1], TestBanks().chrominance[1]),
  };
  return payloads[bank];
}

const std::vector<uint8_t>& FlatPayload(int bank) {
  static const std::vector<uint8_t> payloads[2] = {
      testsupport::EncodePayload(testsupport::MakeFlatScene(3), TestBanks().luminance[0], TestBanks().chrominance[0]),
      testsupport::EncodePayload(testsupport::MakeFlatScene(4), TestBanks().luminance[1], TestBanks().chrominance[1]),
  };
  return payloads[bank];
}

const std::vector<uint8_t>& TexturedPayload(int bank) {
  static const std::vector<uint8_t> payloads[2] = {
      testsupport::EncodePayload(testsupport::MakeTexturedScene(5), TestBanks().luminance[0],
                                 TestBanks().chrominance[0]),
      testsupport::EncodePayload(testsupport::MakeTexturedScene(6), TestBanks().luminance[1],
                                 TestBanks().chrominance[1]),
  };
  return payloads[bank];
}

DecoderRig::DecoderRig()
    : work(619085 + 64, 0), intermediate(kIntermediateSize, 0), output(kLargestOutput, 0) {
  decoder = CreateFrameDecoder(&status);
}

DecoderRig::~DecoderRig() { DestroyFrameDecoder(decoder); }

void DecoderRig::Load(const std::vector<uint8_t>& payload, int bank, bool raw, bool skip) {
  if (!payload.empty()) std::memcpy(work.data() + 589, payload.data(), payload.size());  // an empty scan has no data()
  frameLength = static_cast<int32_t>(payload.size() + 112);
  status = FrameStatus{};
  status.values[FrameStatus::rawFrame] = raw ? 1 : 0;
  status.values[FrameStatus::quantSelect] = bank;
  status.values[FrameStatus::skipFrame] = skip ? 1 : 0;
  BindFrame(decoder, frameLength + 2, work.data(), intermediate.data(), output.data(), TestBanks().pointers);
}

void DecoderRig::Run(const std::vector<uint8_t>& payload, int bank, int hold, bool raw, bool skip) {
  Load(payload, bank, raw, skip);
  DecodeFrame(decoder, hold);
}

WindowSettings SettingsForOutput(int width, int height) {
  // Halving brings the scale down to 128 or less and k counts the steps. For 176 x 144 the start
  // is min(465, 426) = 426, then 213, then 106 with k = 2, and the window is 583 x 477.
  int32_t s = std::min(81920 / width, 61440 / height);
  int32_t k = 0;
  while (s > 128 || s <= 0) {
    s >>= 1;
    ++k;
  }
  const int32_t w = ((width << k) * s + 127) / 128;
  const int32_t h = ((height << k) * s + 127) / 128;
  // Centres the window in 640 x 480 with an even origin: a height of 477 gives 240 - 239 = 1,
  // which becomes 0.
  const int32_t x = (320 - (w + 1) / 2) & ~1;
  const int32_t y = (240 - (h + 1) / 2) & ~1;
  return {s, k, x, y, w, h};
}

void DecoderRig::SetOutputSize(int width, int height) {
  const WindowSettings ws = SettingsForOutput(width, height);
  QueueWindowSettings(decoder, 640, 480, kPictureWidth, kPictureHeight, ws.x, ws.y, ws.width, ws.height, width, height,
                      ws.shift, ws.scale, 0);
}

}  // namespace decodetest
