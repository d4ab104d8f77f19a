// DecodeScan's entropy decoding (combined look-ups, BMI2 build) against a plain decoder written
// from T.81: one symbol at a time, bit by bit through the canonical codes, on the stuffed stream
// undone beforehand. Both feed the portable transform, so on any payload, well-formed or not, the
// pictures, the outcome and the error code must agree exactly, at every vector level.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <random>

#include "driver/decode/cpu_features.h"
#include "driver/decode/header_template.h"
#include "driver/decode/idct.h"
#include "driver/decode/jpeg_core.h"
#include "driver/decode/zigzag.h"
#include "tests/decode/decode_test_util.h"

namespace decodetest {
namespace {

struct PlainCode {
  std::map<std::pair<int, uint32_t>, int> symbols;  // (length, code) -> symbol
  explicit PlainCode(const HuffmanSpec& spec) {
    const auto codes = CanonicalCodes(spec);
    for (int s = 0; s < 256; ++s)
      if (codes[s].length != 0) symbols[{codes[s].length, codes[s].bits}] = s;
  }
};

// The scan's bits with FF 00 undone; reads past the end give zeros and are remembered.
struct PlainBits {
  std::vector<uint8_t> bytes;
  size_t position = 0;  // in bits
  explicit PlainBits(const std::vector<uint8_t>& payload) {
    for (size_t i = 0; i < payload.size(); ++i) {
      bytes.push_back(payload[i]);
      if (payload[i] == 0xFF && i + 1 < payload.size() && payload[i + 1] == 0x00) ++i;
    }
  }
  uint32_t Bit() {
    const size_t byte = position / 8;
    const uint32_t bit = byte < bytes.size() ? (bytes[byte] >> (7 - position % 8)) & 1 : 0;
    ++position;
    return bit;
  }
  uint32_t Bits(int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 1) | Bit();
    return v;
  }
  bool Overrun() const { return position > bytes.size() * 8; }
};

int PlainSymbol(PlainBits* bits, const PlainCode& code) {
  uint32_t value = 0;
  for (int length = 1; length <= 16; ++length) {
    value = (value << 1) | bits->Bit();
    const auto it = code.symbols.find({length, value});
    if (it != code.symbols.end()) return it->second;
  }
  return -1;
}

int PlainExtend(uint32_t v, int size) {
  return v < (1u << (size - 1)) ? static_cast<int>(v) - (1 << size) + 1 : static_cast<int>(v);
}

// One block into natural order; 0 or the scan's error code.
int PlainBlock(PlainBits* bits, const PlainCode& dc, const PlainCode& ac, int* predictor, SHORT* block) {
  const int size = PlainSymbol(bits, dc);
  if (size < 0 || size > 16) return JpegErrorNoEndMarker;
  if (size != 0) *predictor += PlainExtend(bits->Bits(size), size);
  block[0] = static_cast<SHORT>(*predictor);
  for (int k = 1; k < 64;) {
    const int symbol = PlainSymbol(bits, ac);
    if (symbol < 0) return JpegErrorNoEndMarker;
    const int run = symbol >> 4, s = symbol & 15;
    if (s == 0) {
      if (run != 15) break;
      k += 16;
      continue;
    }
    k += run;
    if (k > 63) return JpegErrorCoefficientIndex;
    block[kZigzagToNatural[k]] = static_cast<SHORT>(PlainExtend(bits->Bits(s), s));
    ++k;
  }
  return 0;
}

struct Outcome {
  bool ok;
  LONG error;
};

// The whole 640 x 480 frame into the picture, rows transformed once all their MCUs are decoded.
Outcome PlainScan(const std::vector<uint8_t>& payload, const JpegCore& core, uint8_t* picture) {
  static const PlainCode dcY(kDcLuminanceSpec), dcC(kDcChrominanceSpec), acY(kAcLuminanceSpec),
      acC(kAcChrominanceSpec);
  PlainBits bits(payload);
  uint8_t* planeU = picture + kPictureWidth * kPictureHeight;
  uint8_t* planeV = planeU + kPictureWidth / 2 * kPictureHeight / 2;
  int pred[3] = {0, 0, 0};
  std::vector<SHORT> row(40 * 256);
  for (int r = 0; r < 60; ++r) {
    std::fill(row.begin(), row.end(), 0);
    for (int m = 0; m < 40; ++m) {
      for (int b = 0; b < 4; ++b) {
        const int error = PlainBlock(&bits, b < 2 ? dcY : dcC, b < 2 ? acY : acC, &pred[b < 2 ? 0 : b - 1],
                                     &row[m * 256 + b * 64]);
        if (error != 0) return {false, error};
      }
      if (bits.Overrun()) return {false, JpegErrorNoEndMarker};
    }
    for (int m = 0; m < 40; ++m) {
      const SHORT* mcu = &row[m * 256];
      uint8_t* y = picture + 8 * r * kPictureWidth + 16 * m;
      InverseTransformLuminanceScalar(mcu, core.quantLuminance, y, kPictureWidth);
      InverseTransformLuminanceScalar(mcu + 64, core.quantLuminance, y + 8, kPictureWidth);
      const size_t chroma = static_cast<size_t>(4 * r) * (kPictureWidth / 2) + 8 * m;
      InverseTransformChrominanceScalar(mcu + 128, core.quantChrominance, planeU + chroma, kPictureWidth / 2);
      InverseTransformChrominanceScalar(mcu + 192, core.quantChrominance, planeV + chroma, kPictureWidth / 2);
    }
  }
  bits.position = (bits.position + 7) / 8 * 8;
  const uint32_t marker = bits.Bits(16);
  if (bits.Overrun() || marker != 0xFFD9) return {false, JpegErrorNoEndMarker};
  return {true, JpegErrorNone};
}

struct VectorLimit {
  explicit VectorLimit(int level) { LimitDecodeVectorLevel(level); }
  ~VectorLimit() { LimitDecodeVectorLevel(2); }
};

// Decodes the payload with DecodeScan at each vector level and with the plain decoder, from the same
// starting picture, and compares everything.
void ExpectSameAsPlain(const std::vector<uint8_t>& payload, int bank, const char* what) {
  auto core = std::make_unique<JpegCore>();
  ASSERT_TRUE(InitJpegCore(core.get()));
  LoadQuantTables(core.get(), TestBanks().luminance[bank].data(), TestBanks().chrominance[bank].data());
  std::vector<uint8_t> expected(kIntermediateSize, 0x5A);
  const Outcome plain = PlainScan(payload, *core, expected.data());
  for (int level = 0; level <= 2; ++level) {
    VectorLimit limit(level);
    // Exactly sized, so that a read beyond the payload is caught by the sanitizers.
    std::vector<uint8_t> work(HeaderTemplateSize + payload.size());
    std::copy(payload.begin(), payload.end(), work.begin() + HeaderTemplateSize);
    std::vector<uint8_t> picture(kIntermediateSize, 0x5A);
    const bool ok = DecodeScan(core.get(), work.data(), picture.data(), static_cast<ULONG>(work.size()), true);
    ASSERT_EQ(ok, plain.ok) << what << " level " << level;
    ASSERT_EQ(core->error, plain.error) << what << " level " << level;
    ASSERT_EQ(core->decodeFailed, ok ? 0 : 1) << what << " level " << level;
    ASSERT_TRUE(picture == expected) << what << " level " << level;
  }
}

TEST(EntropyDecoding, CameraFramesMatchThePlainDecoder) {
  const struct {
    const std::vector<uint8_t>* payload;
    int bank;
    const char* name;
  } frames[] = {{&BusyPayload(0), 0, "busy 0"},         {&BusyPayload(1), 1, "busy 1"},
                {&TexturedPayload(0), 0, "textured 0"}, {&TexturedPayload(1), 1, "textured 1"},
                {&FlatPayload(0), 0, "flat 0"},         {&FlatPayload(1), 1, "flat 1"}};
  for (const auto& f : frames) ExpectSameAsPlain(*f.payload, f.bank, f.name);
}

// Scans no camera makes: every coefficient size up to 10 bits and DC differences up to 11, runs
// that need ZRL codes, coefficients at position 63 (no EOB), dense and empty blocks, so that every
// code of the four tables (the long ones through the tree) appears with its value bits.
std::vector<uint8_t> RandomScan(uint32_t seed) {
  std::mt19937 rng(seed);
  BitWriter w;
  for (int mcu = 0; mcu < 40 * 60; ++mcu) {
    for (int b = 0; b < 4; ++b) {
      const int dcSize = static_cast<int>(rng() % 12);
      int dc = dcSize == 0 ? 0 : static_cast<int>((1u << (dcSize - 1)) + rng() % (1u << (dcSize - 1)));
      if (rng() & 1) dc = -dc;
      std::vector<std::pair<int, int>> ac;
      const int density = static_cast<int>(rng() % 4);
      for (int k = 1; k < 64; ++k) {
        const uint32_t roll = rng() % 64;
        if (density == 0 || roll > static_cast<uint32_t>(density * 12)) continue;
        const int size = 1 + static_cast<int>(rng() % 10);
        int value = static_cast<int>((1u << (size - 1)) + rng() % (1u << (size - 1)));
        if (rng() & 1) value = -value;
        ac.push_back({k, value});
      }
      if (rng() % 8 == 0) ac.push_back({63, 1 + static_cast<int>(rng() % 100)});
      if (!ac.empty() && ac.back().first == 63 && ac.size() > 1 && ac[ac.size() - 2].first == 63) ac.pop_back();
      PutBlock(&w, b < 2 ? kDcLuminanceSpec : kDcChrominanceSpec, b < 2 ? kAcLuminanceSpec : kAcChrominanceSpec, dc,
               ac);
    }
  }
  w.FinishWithEndMarker();
  return w.bytes;
}

TEST(EntropyDecoding, EveryCodeAndSizeMatchesThePlainDecoder) {
  for (uint32_t seed = 1; seed <= 3; ++seed) {
    const std::vector<uint8_t> scan = RandomScan(seed);
    ExpectSameAsPlain(scan, static_cast<int>(seed % 2), "random scan");
  }
}

// Damaged scans: cut short, bytes changed (among them FF and 00, which change the stuffing), and
// plain noise. Failures must be the same failures, with the same partial picture.
TEST(EntropyDecoding, DamagedScansFailAsThePlainDecoderDoes) {
  std::mt19937 rng(77);
  const std::vector<uint8_t>& good = TexturedPayload(0);
  for (int i = 0; i < 12; ++i) {
    std::vector<uint8_t> bad = good;
    switch (i % 3) {
      case 0:
        bad.resize(rng() % bad.size());
        break;
      case 1:
        for (int n = 0; n < 4; ++n) {
          const uint8_t values[] = {0xFF, 0x00, static_cast<uint8_t>(rng())};
          bad[rng() % bad.size()] = values[rng() % 3];
        }
        break;
      default:
        bad.resize(1000 + rng() % 100000);
        for (uint8_t& b : bad) b = static_cast<uint8_t>(rng() % 5 == 0 ? 0xFF : rng());
        break;
    }
    ExpectSameAsPlain(bad, 0, "damaged scan");
  }
}

}  // namespace
}  // namespace decodetest
