/*
 * Checks the integer inverse transforms and the DC-only fills against a floating-point transform,
 * against each other and against worked values. Each core goes through InitJpegCore and then
 * LoadQuantTables, which turns zigzag-ordered 8-bit tables into prescaled tables in natural order.
 * The transforms take those prescaled tables, while the floating-point reference takes the plain
 * steps, so the two must not be swapped.
 */
#include "driver/decode/idct.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>

#include "driver/decode/jpeg_core.h"
#include "driver/decode/zigzag.h"
#include "tests/decode/decode_test_util.h"

namespace decodetest {
namespace {

// Coefficients are in natural order, c[v * 8 + u], and start at zero, so a test sets only the ones
// it needs.
struct Block {
  SHORT c[64] = {};
};

// The textbook inverse DCT of dequantised coefficients, in floating point, level-shifted.
void FloatInverse(const Block& b, const uint8_t* quantNatural, double out[64]) {
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      double sum = 0;
      for (int v = 0; v < 8; ++v)
        for (int u = 0; u < 8; ++u) {
          const double cu = u == 0 ? std::sqrt(0.5) : 1.0;
          const double cv = v == 0 ? std::sqrt(0.5) : 1.0;
          sum += cu * cv * b.c[v * 8 + u] * quantNatural[v * 8 + u] * std::cos((2 * x + 1) * u * M_PI / 16) *
                 std::cos((2 * y + 1) * v * M_PI / 16);
        }
      // The result stays unrounded, so comparing it with 8-bit samples includes the rounding
      // error. A DC of 16 with a step of 1 gives 16 * 0.5 / 4 + 128 = 130.
      out[y * 8 + x] = std::min(255.0, std::max(0.0, sum / 4 + 128));
    }
}

struct Prepared {
  JpegCore core;
  uint8_t quantNatural[64];
};

std::unique_ptr<Prepared> Prepare(int bank) {
  auto p = std::make_unique<Prepared>();
  // ASSERT_TRUE returns without a value and so can't be used in this function; a failure is
  // recorded and the code goes on.
  EXPECT_TRUE(InitJpegCore(&p->core));
  LoadQuantTables(&p->core, TestBanks().luminance[bank].data(), TestBanks().chrominance[bank].data());
  for (int k = 0; k < 64; ++k) p->quantNatural[kZigzagToNatural[k]] = TestBanks().luminance[bank][k];
  return p;
}

Block RandomBlock(std::mt19937& rng, int nonZero) {
  Block b;
  std::uniform_int_distribution<int> pos(0, 63), val(-12, 12), dc(-60, 60);
  b.c[0] = static_cast<SHORT>(dc(rng));
  // A position can repeat, or be 0 and replace the DC, and the value can be 0, so nonZero is only
  // an upper limit.
  for (int i = 0; i < nonZero; ++i) b.c[pos(rng)] = static_cast<SHORT>(val(rng));
  return b;
}

TEST(InverseTransform, PrescaledTablesFoldTheAanScaleFactors) {
  auto p = Prepare(0);
  for (int k = 0; k < 64; ++k) {
    const int n = kZigzagToNatural[k];
    const int u = n % 8, v = n / 8;
    auto s = [](int f) { return f == 0 ? std::sqrt(2.0) / 4 : std::cos(f * M_PI / 16) / 2; };
    // The tolerance allows rounding to the nearest integer plus floating-point noise. At u = 1, v
    // = 0 a step of 16 gives about 1420.3, so only 1420 passes.
    EXPECT_NEAR(p->core.quantLuminance[n], TestBanks().luminance[0][k] * s(u) * s(v) * 512, 0.5 + 1e-9);
  }
}

TEST(InverseTransform, FollowsTheMathematicalTransform) {
  auto p = Prepare(1);
  std::mt19937 rng(11);
  int largest = 0;
  for (int i = 0; i < 2000; ++i) {
    const Block b = RandomBlock(rng, i % 20);
    uint8_t ours[64];
    double exact[64];
    InverseTransformLuminance(b.c, p->core.quantLuminance, ours, 8);
    FloatInverse(b, p->quantNatural, exact);
    // The difference is rounded before it is compared, so the limit of 2 below lets through
    // anything under 2.5.
    for (int j = 0; j < 64; ++j) largest = std::max(largest, static_cast<int>(std::lround(std::fabs(ours[j] - exact[j]))));
  }
  EXPECT_LE(largest, 2);
}

TEST(InverseTransform, ChrominanceKeepsRows0257OfTheFullResult) {
  auto p = Prepare(0);
  std::mt19937 rng(5);
  for (int i = 0; i < 2000; ++i) {
    const Block b = RandomBlock(rng, i % 30);
    uint8_t full[64], rows[32];
    InverseTransformLuminance(b.c, p->core.quantChrominance, full, 8);
    InverseTransformChrominance(b.c, p->core.quantChrominance, rows, 8);
    // Row r of the short output must equal row kept[r] of the full one. Both calls use the
    // chrominance table, so the choice of rows is the only difference.
    const int kept[4] = {0, 2, 5, 7};
    for (int r = 0; r < 4; ++r)
      for (int x = 0; x < 8; ++x) ASSERT_EQ(rows[r * 8 + x], full[kept[r] * 8 + x]) << "block " << i;
  }
}

TEST(InverseTransform, DcOnlyFillEqualsTheTransform) {
  auto p = Prepare(0);
  // Even with a step of 1 the range passes both clamps: (-1100 + 1028) >> 3 is negative and (1100
  // + 1028) >> 3 is 266.
  for (int dc = -1100; dc <= 1100; dc += 7) {
    Block b;
    b.c[0] = static_cast<SHORT>(dc);
    uint8_t full[64], fill[64], rows[32], fillRows[32];
    InverseTransformLuminance(b.c, p->core.quantLuminance, full, 8);
    FillDcLuminance(b.c[0], p->core.quantLuminance[0], fill, 8);
    InverseTransformChrominance(b.c, p->core.quantChrominance, rows, 8);
    FillDcChrominance(b.c[0], p->core.quantChrominance[0], fillRows, 8);
    ASSERT_EQ(0, std::memcmp(full, fill, 64)) << dc;
    ASSERT_EQ(0, std::memcmp(rows, fillRows, 32)) << dc;
  }
}

// A flat block: samples = (DC + 1028) >> 3 with the level shift, clamped at both ends.
TEST(InverseTransform, DescalesAndClampsTheDcLevel) {
  JpegCore core;
  ASSERT_TRUE(InitJpegCore(&core));
  uint8_t ones[64];
  std::fill(std::begin(ones), std::end(ones), 1);
  LoadQuantTables(&core, ones, ones);
  ASSERT_EQ(core.quantLuminance[0], 64);  // 1 x s(0)^2 x 512
  struct Row {
    int dc;
    int sample;
  };
  // DC x 64 >> 6 = DC: samples x 8 with the level shift.
  const Row rows[] = {{-1100, 0}, {-1025, 0}, {-1024, 0}, {-1020, 1}, {-5, 127}, {-4, 128}, {0, 128},
                      {3, 128},   {4, 129},   {1012, 255}, {1011, 254}, {1016, 255}, {1017, 255}, {2000, 255}};
  // 1028 is 128 * 8 for the level shift plus 4 for rounding. So -5 gives 1023 >> 3 = 127, -4 gives
  // 1024 >> 3 = 128, and 1012 is the first DC to reach 255.
  for (const Row& r : rows) {
    uint8_t out[64];
    FillDcLuminance(static_cast<SHORT>(r.dc), core.quantLuminance[0], out, 8);
    EXPECT_EQ(out[0], r.sample) << r.dc;
  }
}

// Corrupt scans can hold any 16-bit coefficient: the transform must stay defined (UBSan) and in range.
TEST(InverseTransform, ExtremeCoefficientsStayDefined) {
  JpegCore core;
  ASSERT_TRUE(InitJpegCore(&core));
  uint8_t big[64];
  std::fill(std::begin(big), std::end(big), 255);
  LoadQuantTables(&core, big, big);
  std::mt19937 rng(3);
  for (int i = 0; i < 500; ++i) {
    Block b;
    for (SHORT& c : b.c) c = static_cast<SHORT>(rng() % 3 == 0 ? (rng() & 1 ? 32767 : -32768) : 0);
    uint8_t out[64], rows[32];
    // The samples aren't compared with anything: a uint8_t can't leave its range, so a problem
    // shows up only as a crash or a sanitizer report.
    InverseTransformLuminance(b.c, core.quantLuminance, out, 8);
    InverseTransformChrominance(b.c, core.quantChrominance, rows, 8);
  }
}

}  // namespace
}  // namespace decodetest
