/*
 * Checks the picture enlargement against numbers worked by hand and against a separately written
 * bilinear formula. SetScaling takes a source window, an output size, a shift and a scale, where
 * 128 means one to one, and fills the step tables that the formula reads back. A state goes
 * through InitScaler first, and SetScaling has to succeed before EnlargeInPlace runs. The
 * enlargement overwrites its own source, so the comparison works from a copy taken beforehand.
 */
#include "driver/decode/scaler.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "tests/decode/decode_test_util.h"

namespace decodetest {
namespace {

// The scale counts source pixels per 128 enlarged ones: 583 window columns at 106 give 583 x 128 /
// 106 = 704. The shift leads from output to enlarged size, as in 176 << 2 = 704.
struct SizeRow {
  int width, height, scale, shift, windowWidth, windowHeight, x, y, enlargedWidth, enlargedHeight;
};
// The eight output sizes of the stream and their window settings.
const SizeRow kSizes[] = {
    {160, 120, 128, 2, 640, 480, 0, 0, 640, 480},   {176, 144, 106, 2, 583, 477, 28, 0, 704, 576},
    {320, 240, 128, 1, 640, 480, 0, 0, 640, 480},   {352, 288, 106, 1, 583, 477, 28, 0, 704, 576},
    {640, 480, 128, 0, 640, 480, 0, 0, 640, 480},   {800, 600, 102, 0, 638, 479, 0, 0, 800, 600},
    {1024, 768, 80, 0, 640, 480, 0, 0, 1024, 768},  {1280, 960, 64, 0, 640, 480, 0, 0, 1280, 960},
};

TEST(Scaler, EightOutputSizesHaveTheirWindows) {
  for (const SizeRow& r : kSizes) {
    const WindowSettings ws = SettingsForOutput(r.width, r.height);
    EXPECT_EQ(ws.scale, r.scale) << r.width;
    EXPECT_EQ(ws.shift, r.shift) << r.width;
    EXPECT_EQ(ws.width, r.windowWidth) << r.width;
    EXPECT_EQ(ws.height, r.windowHeight) << r.width;
    EXPECT_EQ(ws.x, r.x) << r.width;
    EXPECT_EQ(ws.y, r.y) << r.width;
    // Ties the table's own columns together; no scaler code runs in these two checks.
    EXPECT_EQ(r.width << r.shift, r.enlargedWidth);
    EXPECT_EQ(r.height << r.shift, r.enlargedHeight);
    auto scaler = std::make_unique<ScalerState>();
    InitScaler(scaler.get());
    EXPECT_TRUE(SetScaling(scaler.get(), kPictureWidth, kPictureHeight, ws.x, ws.y, ws.width, ws.height, r.width,
                           r.height, ws.shift, ws.scale))
        << r.width;
  }
}

TEST(Scaler, StepTablesSampleBetweenNeighbours) {
  auto s = std::make_unique<ScalerState>();
  InitScaler(s.get());
  ASSERT_TRUE(SetScaling(s.get(), kPictureWidth, kPictureHeight, 0, 0, 640, 480, 1280, 960, 0, 64));
  // Output i samples source 1 + (i - 1) / 2.
  EXPECT_EQ(s->stepIndex[0], 0);
  // The weight, out of 128, belongs to the pixel at stepIndex and the remainder to the next one.
  // Output 0 lies at 0.5, so both get 64; output 1 lies exactly on source 1, which is stored as
  // index 0 with weight 0.
  EXPECT_EQ(s->stepWeight[0], 64);
  EXPECT_EQ(s->stepIndex[1], 0);
  EXPECT_EQ(s->stepWeight[1], 0);
  EXPECT_EQ(s->stepIndex[2], 1);
  EXPECT_EQ(s->stepWeight[2], 64);
  EXPECT_EQ(s->stepIndex[3], 1);
  EXPECT_EQ(s->stepWeight[3], 0);
  // Both offsets are the step index times a stride: index 1 is one luma row, or one chroma row of
  // half the width.
  EXPECT_EQ(s->stepRowOffset[2], kPictureWidth);
  EXPECT_EQ(s->stepChromaOffset[2], kPictureWidth / 2);
  ASSERT_TRUE(SetScaling(s.get(), kPictureWidth, kPictureHeight, 0, 0, 638, 479, 800, 600, 0, 102));
  EXPECT_EQ(s->stepIndex[2], 1);     // d = 102: f = 102
  // Source 1 keeps 128 - 102 = 26, and source 2 gets the 102.
  EXPECT_EQ(s->stepWeight[2], 26);
  EXPECT_EQ(s->stepIndex[127], 101);  // d = 126 x 102 = 12852 = 100 x 128 + 52: between 101 and 102
  EXPECT_EQ(s->stepWeight[127], 76);
}

TEST(Scaler, RefusedSettingsKeepThePreviousOnes) {
  struct Row {
    LONG x, y, w, h, ow, oh, shift, scale;
  };
  // Each row changes one value of a setting accepted elsewhere in these tests. The last, for
  // instance, is the 1280 x 960 setting with its window moved to x = 100.
  const Row refused[] = {
      {0, 0, 640, 480, 640, 480, 3, 128},  {0, 0, 640, 480, 640, 480, 0, 63},   {0, 0, 640, 480, 640, 480, 0, 129},
      {0, 0, 640, 480, 1400, 960, 0, 64},  {0, 0, 640, 480, 1280, 1000, 0, 64}, {700, 0, 640, 480, 640, 480, 0, 128},
      {0, 0, 640, 480, 641, 480, 0, 128},  {0, 0, 0, 480, 640, 480, 0, 128},    {100, 0, 640, 480, 1280, 960, 0, 64},
  };
  for (const Row& r : refused) {
    auto s = std::make_unique<ScalerState>();
    InitScaler(s.get());
    ASSERT_TRUE(SetScaling(s.get(), kPictureWidth, kPictureHeight, 0, 0, 638, 479, 800, 600, 0, 102));
    EXPECT_FALSE(SetScaling(s.get(), kPictureWidth, kPictureHeight, r.x, r.y, r.w, r.h, r.ow, r.oh, r.shift, r.scale))
        << r.x << " " << r.ow << " " << r.scale;
    EXPECT_EQ(s->scale, 102);
    EXPECT_EQ(s->outputWidth, 800);
    // A table rebuilt before the refusal would show here: scale 64 would leave 64 in this entry,
    // and scale 128 would leave 0.
    EXPECT_EQ(s->stepWeight[2], 26);
  }
}

// The enlargement in place gives what the formula gives on an untouched copy of the source.
void ExpectInPlaceMatchesFormula(int outW, int outH, int shift, int scale, int x, int y, uint32_t seed) {
  auto s = std::make_unique<ScalerState>();
  InitScaler(s.get());
  ASSERT_TRUE(SetScaling(s.get(), kPictureWidth, kPictureHeight, x, y, 640, 480, outW, outH, shift, scale))
      << outW << " " << scale;
  std::vector<uint8_t> picture(kIntermediateSize);
  std::mt19937 rng(seed);
  for (uint8_t& b : picture) b = static_cast<uint8_t>(rng());
  // Must be taken before the call, which writes its results over the pixels it reads.
  const std::vector<uint8_t> source = picture;
  EnlargeInPlace(s.get(), picture.data());

  // With a shift, only the pixels the output keeps are compared: at shift 2, every fourth of 704
  // columns, which makes 176.
  const int step = 1 << shift;
  auto check = [&](size_t planeOffset, int stride, int ox, int oy, int width, int height) {
    for (int Y = 0; Y < height; Y += step)
      for (int X = 0; X < width; X += step) {
        // The tables cover 128 outputs and then repeat, each repeat moving on by scale source
        // pixels. At scale 102, X = 300 is tile 2, entry 44: source column 2 x 102 + 35 = 239 with
        // weight 94, and column 240 with 34.
        const int tx = X / 128, i = X % 128, ty = Y / 128, j = Y % 128;
        const int gx = s->stepIndex[i], wx = s->stepWeight[i], gy = s->stepIndex[j], wy = s->stepWeight[j];
        auto at = [&](int cx, int cy) {
          return static_cast<int>(source[planeOffset + (oy + ty * scale + cy) * stride + ox + tx * scale + cx]);
        };
        const int tl = at(gx, gy), tr = at(gx + 1, gy), bl = at(gx, gy + 1), br = at(gx + 1, gy + 1);
        // The four weights add up to 128 x 128 = 1 << 14, so the shift brings the sum back to
        // pixel range, rounding down.
        const int expected = ((tr * wy + br * (128 - wy)) * (128 - wx) + (bl * (128 - wy) + tl * wy) * wx) >> 14;
        ASSERT_EQ(picture[planeOffset + (oy + Y) * stride + ox + X], expected)
            << "plane " << planeOffset << " at " << X << "," << Y << " scale " << scale;
      }
  };
  check(0, kPictureWidth, x, y, outW << shift, outH << shift);
  const size_t u = kPictureWidth * kPictureHeight;
  // The chroma planes have half the stride, origin and size, but go through the same step tables
  // as luma.
  check(u, kPictureWidth / 2, x / 2, y / 2, (outW << shift) / 2, (outH << shift) / 2);
  check(u + u / 4, kPictureWidth / 2, x / 2, y / 2, (outW << shift) / 2, (outH << shift) / 2);
}

TEST(Scaler, EnlargingInPlaceReadsEverySourcePixelIntact) {
  for (const SizeRow& r : kSizes)
    if (r.scale != 128) ExpectInPlaceMatchesFormula(r.width, r.height, r.shift, r.scale, r.x, r.y, r.width);
  for (int scale : {65, 77, 96, 111, 127}) {
    // Rounded down to even, since chroma is half as wide and odd widths are refused: scale 77
    // gives 1063, used as 1062.
    const int outW = (640 * 128 / scale) & ~1;
    const int outH = (480 * 128 / scale) & ~1;
    ExpectInPlaceMatchesFormula(outW, outH, 0, scale, 0, 0, scale);
  }
}

TEST(Scaler, DoubleSizeCornerIsTheMeanOfFourSourcePixels) {
  auto s = std::make_unique<ScalerState>();
  InitScaler(s.get());
  ASSERT_TRUE(SetScaling(s.get(), kPictureWidth, kPictureHeight, 0, 0, 640, 480, 1280, 960, 0, 64));
  std::vector<uint8_t> picture(kIntermediateSize, 0);
  picture[0] = 10;
  picture[1] = 20;
  picture[kPictureWidth] = 30;
  picture[kPictureWidth + 1] = 41;
  picture[2] = 90;
  EnlargeInPlace(s.get(), picture.data());
  EXPECT_EQ(picture[0], (10 + 20 + 30 + 41) / 4);
  EXPECT_EQ(picture[kPictureWidth + 1], 41);  // output (1, 1) is source (1, 1)
  // The odd 41 makes the rounding visible: 61 / 2 is 30, where rounding to nearest would give 31.
  EXPECT_EQ(picture[1], (20 + 41) / 2);       // output (1, 0) between source (1, 0) and (1, 1)
  EXPECT_EQ(picture[3], (90 + 0) / 2);        // output (3, 0) between source (2, 0) and (2, 1)
}

}  // namespace
}  // namespace decodetest
