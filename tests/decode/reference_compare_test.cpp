// Our decode of bridge frames against libjpeg-turbo's fast integer decode of the same scan behind the
// header template. The two transforms round differently, so samples may differ by one.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tests/decode/decode_test_util.h"

namespace decodetest {
namespace {

struct Difference {
  int largest = 0;
  long differing = 0;
  long beyondOne = 0;
  long total = 0;
  void Add(int a, int b) {
    const int d = std::abs(a - b);
    largest = std::max(largest, d);
    differing += d != 0;
    beyondOne += d > 1;
    ++total;
  }
  double Share() const { return static_cast<double>(differing) / total; }
  double ShareBeyondOne() const { return static_cast<double>(beyondOne) / total; }
};

enum class Scene { Busy, Textured, Flat };

struct Case {
  const char* name;
  Scene scene;
  int bank;
};

const std::vector<uint8_t>& Payload(const Case& c) {
  switch (c.scene) {
    case Scene::Busy: return BusyPayload(c.bank);
    case Scene::Textured: return TexturedPayload(c.bank);
    default: return FlatPayload(c.bank);
  }
}

struct Comparison {
  Difference luma, chroma;
};

// Luminance everywhere; chrominance on rows 0, 2, 5, 7 of each block row, which are our rows 0..3.
Comparison Compare(const DecoderRig& rig, const testsupport::YccPicture& reference) {
  Comparison c;
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 640; ++x) c.luma.Add(rig.Y()[y * kPictureWidth + x], reference.y[y * 640 + x]);
  const int kept[4] = {0, 2, 5, 7};
  for (int by = 0; by < 60; ++by)
    for (int r = 0; r < 4; ++r)
      for (int x = 0; x < 320; ++x) {
        const int ours = (by * 4 + r) * (kPictureWidth / 2) + x;
        const int theirs = (by * 8 + kept[r]) * 320 + x;
        c.chroma.Add(rig.U()[ours], reference.cb[theirs]);
        c.chroma.Add(rig.V()[ours], reference.cr[theirs]);
      }
  return c;
}

void Report(const char* frame, const char* against, const Comparison& c) {
  std::printf("[ %s ] against %s: luminance largest %d, %.2f%% differ, %.3f%% by more than 1; "
              "chrominance largest %d, %.2f%% differ, %.3f%% by more than 1\n",
              frame, against, c.luma.largest, 100 * c.luma.Share(), 100 * c.luma.ShareBeyondOne(), c.chroma.largest,
              100 * c.chroma.Share(), 100 * c.chroma.ShareBeyondOne());
}

std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
  const char* names[] = {"Busy", "Textured", "Flat"};
  return std::string(names[static_cast<int>(info.param.scene)]) + "Bank" + std::to_string(info.param.bank);
}

class ReferenceCompare : public ::testing::TestWithParam<Case> {};

TEST_P(ReferenceCompare, AgreesWithLibjpegTurbo) {
  const Case c = GetParam();
  const std::vector<uint8_t>& payload = Payload(c);
  ASSERT_FALSE(payload.empty());

  DecoderRig rig;
  ASSERT_NE(rig.decoder, nullptr);
  rig.Run(payload, c.bank);
  LONG skipped = -1, failed = -1, decodeFailed = -1;
  ULONG coded = 0;
  GetFrameCounts(rig.decoder, &skipped, &failed);
  GetDecodeResult(rig.decoder, &coded, &decodeFailed);
  ASSERT_EQ(failed, 0);
  ASSERT_EQ(decodeFailed, 0);
  EXPECT_EQ(coded, payload.size() + 589);

  // The work buffer now starts with the patched template: it is a complete JPEG stream.
  const std::vector<uint8_t> jpeg(rig.work.begin(), rig.work.begin() + 589 + payload.size());
  testsupport::YccPicture fast, accurate;
  ASSERT_TRUE(testsupport::ReferenceDecodeRaw(jpeg, &fast, false));
  ASSERT_TRUE(testsupport::ReferenceDecodeRaw(jpeg, &accurate, true));
  ASSERT_EQ(fast.width, 640);
  ASSERT_EQ(fast.height, 480);

  const Comparison oursVsFast = Compare(rig, fast);
  const Comparison oursVsAccurate = Compare(rig, accurate);
  // The fast reference's own distance from the accurate transform, for scale.
  Difference fastVsAccurate;
  for (int i = 0; i < 640 * 480; ++i) fastVsAccurate.Add(fast.y[i], accurate.y[i]);
  Report(c.name, "libjpeg-turbo JDCT_IFAST", oursVsFast);
  Report(c.name, "libjpeg-turbo JDCT_ISLOW", oursVsAccurate);
  std::printf("[ %s ] libjpeg-turbo JDCT_IFAST against JDCT_ISLOW: luminance largest %d, %.3f%% by more than 1\n",
              c.name, fastVsAccurate.largest, 100 * fastVsAccurate.ShareBeyondOne());
  RecordProperty("luma_largest_vs_ifast", oursVsFast.luma.largest);
  RecordProperty("chroma_largest_vs_ifast", oursVsFast.chroma.largest);

  // Our transform is the more precise one: within one step of the accurate transform everywhere.
  EXPECT_LE(oursVsAccurate.luma.largest, 1);
  EXPECT_LE(oursVsAccurate.chroma.largest, 1);
  // Against the fast transform we differ by its own error plus one rounding step at most.
  EXPECT_LE(oursVsFast.luma.largest, fastVsAccurate.largest + 1);
  EXPECT_LE(oursVsFast.luma.ShareBeyondOne(), fastVsAccurate.ShareBeyondOne() + 0.02);
  if (c.scene != Scene::Busy) {
    // Camera-like pictures: within one step on nearly every sample.
    EXPECT_LT(oursVsFast.luma.ShareBeyondOne(), 0.001);
    EXPECT_LT(oursVsFast.chroma.ShareBeyondOne(), 0.001);
  }
}

INSTANTIATE_TEST_SUITE_P(Frames, ReferenceCompare,
                         ::testing::Values(Case{"busy, bank 0", Scene::Busy, 0}, Case{"busy, bank 1", Scene::Busy, 1},
                                           Case{"textured, bank 0", Scene::Textured, 0},
                                           Case{"textured, bank 1", Scene::Textured, 1},
                                           Case{"flat, bank 0", Scene::Flat, 0}, Case{"flat, bank 1", Scene::Flat, 1}),
                         CaseName);

}  // namespace
}  // namespace decodetest
