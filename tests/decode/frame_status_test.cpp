/*
 * Checks ParseFrameStatus against a second description of the 56-byte header. Expected computes
 * value i straight from the bytes, and the first test compares it with the parser's result over
 * pseudo-random headers. The other two tests use literal results, which can catch a mistake made
 * both in Expected and in the parser. A change to the layout has to be made in both places.
 */
#include "driver/usb/frame_status.h"

#include <gtest/gtest.h>

#include <random>

namespace {

// The header layout written out as formulas, one per value, independently of the parser's table.
uint32_t Expected(const uint8_t* h, int i) {
  // The byte at the lower offset is the high one. Value 11 doesn't use this helper because its low
  // byte comes first: h[2] = 0x34 and h[3] = 0x12 give 0x1234.
  auto be = [&](int a) { return static_cast<uint32_t>(h[a] * 256 + h[a + 1]); };
  switch (i) {
    case 0: return h[0] & 1;
    case 1: return (h[0] >> 1) & 1;
    case 2: return (h[0] >> 3) & 1;
    case 3: return (h[0] >> 4) & 1;
    case 4: return (h[0] >> 5) & 1;
    case 5: return h[0] >> 6;
    case 6: return h[1] & 3;
    case 7: return (h[1] >> 2) & 1;
    case 8: return (h[1] >> 3) & 1;
    case 9: return (h[1] >> 4) & 1;
    case 10: return h[1] >> 5;
    case 11: return h[2] + 256u * h[3];
    case 12: return h[4];
    case 13: return h[5];
    case 14: case 15: case 16: return h[6 + i - 14] * 32u + (h[12 + i - 14] & 0x1F);
    // The bytes h[12] to h[14] are shared: the low five bits end a 13-bit value, the top three end
    // this 11-bit one. With h[9] = 2 and h[12] = 0xA3, value 17 is 2 * 8 + 5 = 21.
    case 17: case 18: case 19: return h[9 + i - 17] * 8u + (h[12 + i - 17] >> 5);
    case 20: return be(15) * 4 + (h[33] & 3);
    case 21: return be(17) * 4 + ((h[33] >> 2) & 3);
    case 22: return be(19) * 4 + ((h[33] >> 4) & 3);
    case 23: return be(21) * 4 + (h[33] >> 6);
    case 24: return be(23) * 4 + (h[34] & 3);
    case 25: return be(25) * 4 + ((h[34] >> 2) & 3);
    case 26: return be(27) * 4 + ((h[35] >> 4) & 3);
    case 27: return be(29) * 4 + (h[36] >> 6);
    case 28: return be(31) * 4 + (h[55] >> 6);
    case 29: return h[35] * 16u + (h[40] & 0x0F);
    case 30: return h[36] * 16u + (h[40] >> 4);
    case 31: return h[37] * 16u + (h[41] & 0x0F);
    case 32: return h[38] * 16u + (h[41] >> 4);
    case 33: return h[39] * 16u + (h[42] & 0x0F);
    case 34: return (h[42] >> 4) & 7;
    default: {
      // k also picks the bit of h[55] that becomes the lowest bit: value 40 has k = 5 and takes
      // h[53], h[54] and bit 5.
      const int k = i - 35;
      return be(43 + 2 * k) * 2 + ((h[55] >> k) & 1);
    }
  }
}

TEST(FrameStatus, EveryValueFollowsTheHeaderLayout) {
  std::mt19937 rng(7);
  uint8_t header[56];
  for (int round = 0; round < 200; ++round) {
    for (uint8_t& b : header) b = static_cast<uint8_t>(rng());
    if (round == 0) std::fill(std::begin(header), std::end(header), 0xFF);
    FrameStatus status{};
    ParseFrameStatus(&status, header);
    for (int i = 0; i < FrameStatus::Count; ++i) ASSERT_EQ(status.values[i], Expected(header, i)) << "value " << i;
  }
}

TEST(FrameStatus, DecoderFlagsComeFromTheFirstByte) {
  struct Row {
    uint8_t h0;
    uint32_t raw, quant, skip;
  };
  // 0x04 sets bit 2, which belongs to none of the three flags.
  const Row rows[] = {{0x00, 0, 0, 0}, {0x01, 1, 0, 0}, {0x02, 0, 1, 0}, {0x04, 0, 0, 0}, {0x08, 0, 0, 1}, {0x0B, 1, 1, 1}};
  for (const Row& r : rows) {
    uint8_t header[56] = {};
    header[0] = r.h0;
    FrameStatus status{};
    ParseFrameStatus(&status, header);
    EXPECT_EQ(status.values[FrameStatus::rawFrame], r.raw) << int(r.h0);
    EXPECT_EQ(status.values[FrameStatus::quantSelect], r.quant) << int(r.h0);
    EXPECT_EQ(status.values[FrameStatus::skipFrame], r.skip) << int(r.h0);
  }
}

TEST(FrameStatus, WidestFieldsReachTheirFullWidth) {
  uint8_t header[56];
  std::fill(std::begin(header), std::end(header), 0xFF);
  FrameStatus status{};
  ParseFrameStatus(&status, header);
  EXPECT_EQ(status.values[11], 0xFFFFu);
  EXPECT_EQ(status.values[14], (1u << 13) - 1);
  EXPECT_EQ(status.values[17], (1u << 11) - 1);
  EXPECT_EQ(status.values[20], (1u << 18) - 1);
  EXPECT_EQ(status.values[29], (1u << 12) - 1);
  // Bit 7 of h[42] isn't part of the value, so all ones give 7 and not 15.
  EXPECT_EQ(status.values[34], 7u);
  EXPECT_EQ(status.values[40], (1u << 17) - 1);
}

}  // namespace
