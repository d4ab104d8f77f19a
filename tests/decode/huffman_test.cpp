/*
 * Builds decoding tables from four DC and AC specs and reads codes back through a BitReader. The
 * expected codes come from CanonicalCodes, which is given the spec and not the built table. Both
 * sides start from the same spec, so these tests check building and decoding, not the contents of
 * the specs.
 */
#include "driver/decode/huffman.h"

#include <gtest/gtest.h>

#include "tests/decode/decode_test_util.h"

namespace decodetest {
namespace {

struct TableCase {
  const char* name;
  const HuffmanSpec* spec;
};

class AnnexKTable : public ::testing::TestWithParam<TableCase> {};

// Every code of the table, followed by filler bits, decodes to its symbol and consumes exactly its
// length.
TEST_P(AnnexKTable, EveryCodeDecodesToItsSymbol) {
  const HuffmanSpec& spec = *GetParam().spec;
  HuffmanTable table;
  ASSERT_TRUE(BuildHuffmanTable(&table, spec));
  const auto codes = CanonicalCodes(spec);
  int seen = 0;
  for (int symbol = 0; symbol < 256; ++symbol) {
    if (codes[symbol].length == 0) continue;
    ++seen;
    // The bits after a code must not change the symbol. 0x5A5A also shows a wrong length: with one
    // bit too many consumed, the read below would give 0xB4B4.
    for (uint32_t filler : {0x0000u, 0xFFFFu, 0x5A5Au}) {
      BitWriter w;
      w.Put(codes[symbol].bits, codes[symbol].length);
      w.Put(filler, 16);
      w.Put(0, 32);
      BitReader reader;
      BitReaderStart(&reader, w.bytes.data(), w.bytes.size());
      ASSERT_EQ(DecodeHuffmanSymbol(&reader, &table), symbol) << "symbol " << symbol;
      EXPECT_EQ(BitReaderRead(&reader, 16), filler & 0xFFFF);
    }
  }
  // A symbol listed twice in the spec would be counted once here, so the two numbers would differ.
  EXPECT_EQ(seen, spec.count);
}

// Bit patterns that start no code are reported, not turned into symbols.
TEST_P(AnnexKTable, PatternOutsideTheCodeIsRefused) {
  const HuffmanSpec& spec = *GetParam().spec;
  HuffmanTable table;
  ASSERT_TRUE(BuildHuffmanTable(&table, spec));
  // The 32 one bits are twice the longest code JPEG allows, so a decoder has enough data to judge
  // the pattern itself.
  const uint8_t allOnes[8] = {0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00};  // stuffed 1 bits
  BitReader reader;
  BitReaderStart(&reader, allOnes, sizeof(allOnes));
  EXPECT_EQ(DecodeHuffmanSymbol(&reader, &table), -1);
}

INSTANTIATE_TEST_SUITE_P(Tables, AnnexKTable,
                         ::testing::Values(TableCase{"DcLuminance", &kDcLuminanceSpec},
                                           TableCase{"DcChrominance", &kDcChrominanceSpec},
                                           TableCase{"AcLuminance", &kAcLuminanceSpec},
                                           TableCase{"AcChrominance", &kAcChrominanceSpec}),
                         [](const ::testing::TestParamInfo<TableCase>& info) { return info.param.name; });

TEST(HuffmanTable, RefusesTablesThatAreNoPrefixCode) {
  HuffmanSpec tooMany = kDcLuminanceSpec;
  // One bit can only be 0 or 1, so a third code of that length has no value left.
  tooMany.bits[0] = 3;  // three 1-bit codes
  tooMany.count = 14;
  HuffmanTable table;
  EXPECT_FALSE(BuildHuffmanTable(&table, tooMany));
}

}  // namespace
}  // namespace decodetest
