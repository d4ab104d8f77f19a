#include "driver/decode/bit_reader.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

namespace {

// A payload in its own exactly sized allocation, so that AddressSanitizer sees any read past it.
std::unique_ptr<uint8_t[]> Exact(const std::vector<uint8_t>& bytes) {
  auto p = std::make_unique<uint8_t[]>(bytes.size() ? bytes.size() : 1);
  std::copy(bytes.begin(), bytes.end(), p.get());
  return p;
}

std::vector<uint32_t> ReadBytes(const std::vector<uint8_t>& data, int count) {
  auto exact = Exact(data);
  BitReader reader;
  BitReaderStart(&reader, exact.get(), data.size());
  std::vector<uint32_t> out;
  for (int i = 0; i < count; ++i) out.push_back(BitReaderRead(&reader, 8));
  return out;
}

TEST(BitReader, UndoesStuffingAndKeepsOtherBytesAfterFF) {
  struct Case {
    std::vector<uint8_t> in;
    std::vector<uint32_t> out;
  };
  const Case cases[] = {
      {{0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0}, {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0}},
      {{0xFF, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06}, {0xFF, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06}},
      {{0x01, 0xFF, 0x00, 0xFF, 0x00, 0x02, 0x03, 0x04, 0x05}, {0x01, 0xFF, 0xFF, 0x02, 0x03, 0x04, 0x05}},
      {{0x01, 0x02, 0xFF, 0xD9}, {0x01, 0x02, 0xFF, 0xD9}},
      {{0xFF, 0xFF, 0x00, 0x0F, 0xF0, 0x11, 0x22, 0x33}, {0xFF, 0xFF, 0x0F, 0xF0, 0x11, 0x22, 0x33}},
      // The stuffing 00 of an FF that ends one refill is the first byte of the next six.
      {{0x01, 0x02, 0x03, 0x04, 0x05, 0xFF, 0x00, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C},
       {0x01, 0x02, 0x03, 0x04, 0x05, 0xFF, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C}},
  };
  for (const Case& c : cases) EXPECT_EQ(ReadBytes(c.in, static_cast<int>(c.out.size())), c.out);
}

TEST(BitReader, FeedsZerosPastTheEndAndReportsTheOverrun) {
  for (size_t length = 0; length <= 14; ++length) {
    std::vector<uint8_t> data(length, 0xA5);
    auto exact = Exact(data);
    BitReader reader;
    BitReaderStart(&reader, exact.get(), length);
    for (size_t i = 0; i < length; ++i) {
      EXPECT_EQ(BitReaderRead(&reader, 8), 0xA5u);
      EXPECT_FALSE(BitReaderOverrun(&reader));
    }
    for (int i = 0; i < 20; ++i) EXPECT_EQ(BitReaderRead(&reader, 16), 0u);
    EXPECT_TRUE(BitReaderOverrun(&reader));
  }
}

TEST(BitReader, ReadsAnyWidthMostSignificantFirst) {
  const std::vector<uint8_t> data = {0b10110011, 0b01010101, 0xC3, 0x3C, 0x81, 0x18, 0x42, 0x24};
  auto exact = Exact(data);
  BitReader reader;
  BitReaderStart(&reader, exact.get(), data.size());
  EXPECT_EQ(BitReaderRead(&reader, 1), 1u);
  EXPECT_EQ(BitReaderRead(&reader, 3), 0b011u);
  EXPECT_EQ(BitReaderRead(&reader, 7), 0b0011010u);
  EXPECT_EQ(BitReaderRead(&reader, 13), 0b1010111000011u);
  BitReaderAlign(&reader);
  EXPECT_EQ(BitReaderRead(&reader, 16), 0x3C81u);
}

// The decoder mixes whole fills (BitReaderFill, up to 63 bits at once where no FF is near) with the
// 48-bit refills of single reads. On streams thick with FF, FF 00 and FF followed by other bytes,
// any mix of both gives the bits of the unstuffed stream, then zeros, and never touches a byte
// beyond the payload.
TEST(BitReader, FillsAndRefillsAgreeWithTheUnstuffedStream) {
  std::mt19937 rng(5);
  for (int round = 0; round < 300; ++round) {
    std::vector<uint8_t> data(rng() % 64);
    for (uint8_t& b : data) {
      const uint32_t roll = rng() % 8;
      b = roll == 0 ? 0xFF : roll == 1 ? 0x00 : static_cast<uint8_t>(rng());
    }
    std::vector<uint8_t> plain;
    for (size_t i = 0; i < data.size(); ++i) {
      plain.push_back(data[i]);
      if (data[i] == 0xFF && i + 1 < data.size() && data[i + 1] == 0x00) ++i;
    }
    auto exact = Exact(data);
    BitReader reader;
    BitReaderStart(&reader, exact.get(), data.size());
    size_t position = 0;  // bits read so far
    while (position < plain.size() * 8 + 64) {
      if (rng() % 3 == 0) {
        BitReaderFill(&reader);
        ASSERT_GE(reader.bitsLeft, BitReaderFillBits);
        ASSERT_LE(reader.bitsLeft, 63);
      }
      const int n = 1 + static_cast<int>(rng() % 16);
      uint32_t expected = 0;
      for (int i = 0; i < n; ++i, ++position) {
        const size_t byte = position / 8;
        expected = (expected << 1) | (byte < plain.size() ? (plain[byte] >> (7 - position % 8)) & 1 : 0);
      }
      // A peek within the bits a fill guarantees, as the decoder's look-ups make.
      if (reader.bitsLeft >= n) {
        ASSERT_EQ(BitReaderPeek(&reader, n), expected) << "round " << round;
      }
      ASSERT_EQ(BitReaderRead(&reader, n), expected) << "round " << round << " bit " << position;
      ASSERT_EQ(BitReaderOverrun(&reader), position > plain.size() * 8) << "round " << round;
    }
  }
}

}  // namespace
