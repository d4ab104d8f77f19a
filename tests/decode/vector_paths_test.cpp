// The vector paths (AVX2 transform, SSSE3 colour conversion) against the portable code: the same
// bytes on every block and frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>

#include "driver/decode/cpu_features.h"
#include "driver/decode/idct.h"
#include "host/kernel/extended_state.h"
#include "tests/decode/decode_test_util.h"

namespace decodetest {
namespace {

struct VectorLimit {
  explicit VectorLimit(int level) { LimitDecodeVectorLevel(level); }
  ~VectorLimit() { LimitDecodeVectorLevel(2); }
};

TEST(VectorPaths, TransformMatchesThePortableCodeOnEveryBlock) {
  if (DecodeVectorLevel() < 2) GTEST_SKIP() << "no AVX2 on this processor";
  std::unique_ptr<JpegCore> core = std::make_unique<JpegCore>();
  ASSERT_TRUE(InitJpegCore(core.get()));
  std::mt19937 rng(99);
  int vectorBlocks = 0, total = 0;
  for (int table = 0; table < 6; ++table) {
    uint8_t lum[64], chr[64];
    for (int k = 0; k < 64; ++k) {
      lum[k] = static_cast<uint8_t>(table == 5 ? 255 : 1 + (rng() % (table * 50 + 10)));
      chr[k] = static_cast<uint8_t>(table == 5 ? 1 : 1 + (rng() % (table * 50 + 10)));
    }
    LoadQuantTables(core.get(), lum, chr);
    for (int i = 0; i < 20000; ++i) {
      // Mostly blocks a camera produces (coefficients of an 8-bit picture divided by the table), one
      // in four with coefficients no picture gives.
      SHORT block[64] = {};
      const bool extreme = i % 4 == 3;
      const int count = 1 + static_cast<int>(rng() % 64);
      const int dcLevel = static_cast<int>(rng() % 2048) - 1024;
      block[0] = static_cast<SHORT>(extreme ? dcLevel * 16 : dcLevel / lum[0]);
      for (int n = 0; n < count; ++n) {
        const int k = static_cast<int>(rng() % 64);
        const int amplitude = static_cast<int>(rng() % 1025) - 512;
        block[k] = static_cast<SHORT>(extreme ? amplitude * 64 : amplitude / lum[k]);
      }
      for (int chroma = 0; chroma < 2; ++chroma) {
        const SHORT* q = chroma ? core->quantChrominance : core->quantLuminance;
        uint8_t scalar[64], vector[64];
        std::memset(scalar, 0xAA, 64);
        std::memset(vector, 0xAA, 64);
        if (chroma) {
          InverseTransformChrominanceScalar(block, q, scalar, 8);
          if (InverseTransformChrominanceAvx2(block, q, vector, 8)) {
            ++vectorBlocks;
            ASSERT_EQ(0, std::memcmp(scalar, vector, 32)) << "chroma block " << i << " table " << table;
          }
        } else {
          InverseTransformLuminanceScalar(block, q, scalar, 8);
          if (InverseTransformLuminanceAvx2(block, q, vector, 8)) {
            ++vectorBlocks;
            ASSERT_EQ(0, std::memcmp(scalar, vector, 64)) << "block " << i << " table " << table;
          }
        }
        ++total;
      }
    }
  }
  // Both paths are exercised: the vector path takes ordinary blocks, the portable code the extreme
  // ones (dense random blocks overflow its range more often than pictures do).
  EXPECT_GT(vectorBlocks, total / 5);
}

// Whole frames through the decoder, all output sizes and orientations, RGB24 and I420, at every
// vector level (the entropy decoding built for BMI2 and the AVX2 transform and conversion at level 2).
TEST(VectorPaths, FramesAndOutputsMatchThePortableCode) {
  if (DecodeVectorLevel() < 1) GTEST_SKIP() << "no SSSE3 on this processor";
  const std::vector<uint8_t>* payloads[] = {&BusyPayload(0),     &BusyPayload(1), &TexturedPayload(0),
                                            &TexturedPayload(1), &FlatPayload(0), &FlatPayload(1)};
  const int sizes[][2] = {{160, 120}, {176, 144}, {320, 240}, {352, 288}, {640, 480}, {800, 600}, {1024, 768}, {1280, 960}};
  int n = 0;
  for (int p = 0; p < 6; ++p)
    for (int j = 0; j < 2; ++j) {
      const auto& size = sizes[(3 * p + j) % 8];
      const LONG format = (n++ % 2) ? OutputFormatRgb24 : OutputFormatI420;
      const int orientation = n % 4;
      std::vector<uint8_t> results[3], pictures[3];
      for (int level = 0; level < 3; ++level) {
        VectorLimit limit(level);
        DecoderRig rig;
        SetDecoderOutputFormat(rig.decoder, format);
        SetDecoderMirror(rig.decoder, orientation & 1);
        SetDecoderFlip(rig.decoder, orientation >> 1);
        rig.SetOutputSize(size[0], size[1]);
        rig.Run(*payloads[p], p % 2);
        pictures[level] = rig.intermediate;
        rig.Run(*payloads[p], p % 2, 0, false, true);
        results[level] = rig.output;
      }
      for (int level = 1; level < 3; ++level) {
        ASSERT_TRUE(pictures[0] == pictures[level]) << "frame " << p << " size " << size[0] << " level " << level;
        ASSERT_TRUE(results[0] == results[level])
            << "frame " << p << " size " << size[0] << " format " << format << " level " << level;
      }
    }
}

TEST(VectorPaths, ColourConversionMatchesOnRandomPictures) {
  if (DecodeVectorLevel() < 1) GTEST_SKIP() << "no SSSE3 on this processor";
  std::mt19937 rng(4);
  std::vector<uint8_t> picture(kIntermediateSize);
  for (uint8_t& b : picture) b = static_cast<uint8_t>(rng());
  auto scaler = std::make_unique<ScalerState>();
  InitScaler(scaler.get());
  for (int orientation = 0; orientation < 4; ++orientation) {
    // Widths of whole AVX2 steps, and ones that leave 16 pixels to the SSSE3 kernel.
    for (const auto& size : {std::pair{640, 480}, std::pair{1280, 960}, std::pair{1024, 768}, std::pair{800, 600},
                             std::pair{176, 144}, std::pair{352, 288}}) {
      ASSERT_TRUE(SetScaling(scaler.get(), kPictureWidth, kPictureHeight, 0, 0, 640, 480, size.first, size.second, 0,
                             SettingsForOutput(size.first, size.second).scale));
      std::vector<uint8_t> a(size.first * size.second * 3);
      ConvertToRgb24Scalar(scaler.get(), picture.data(), a.data(), orientation & 1, orientation >> 1);
      for (int level = 1; level <= DecodeVectorLevel(); ++level) {
        VectorLimit limit(level);
        std::vector<uint8_t> b(a.size());
        ConvertToRgb24(scaler.get(), picture.data(), b.data(), orientation & 1, orientation >> 1);
        ASSERT_TRUE(a == b) << size.first << " orientation " << orientation << " level " << level;
      }
    }
  }
}

// The processor's features as CPUID reports them, against the compiler's run-time detection (which a
// driver cannot use: it needs start-up code).
TEST(VectorPaths, CpuidFindsWhatTheRuntimeLibraryFinds) {
  EXPECT_EQ(CpuHasSsse3(), __builtin_cpu_supports("ssse3") != 0);
  EXPECT_EQ(CpuHasAvx2(), __builtin_cpu_supports("avx2") != 0);
  EXPECT_EQ(CpuHasBmi2(), __builtin_cpu_supports("bmi2") != 0);
}

struct SaveFailure {
  explicit SaveFailure(bool fails) { host::SetExtendedStateSaveFails(fails); }
  ~SaveFailure() { host::SetExtendedStateSaveFails(false); }
};

// AVX2 code runs only inside a saved extended state; a refused save leaves SSSE3, and nothing is
// saved for the levels that need no AVX registers.
TEST(VectorPaths, SectionSavesTheAvxStateOnlyForAvx2) {
  const int available = DecodeVectorLevel();
  struct Case {
    int limit;
    bool saveFails;
    int level;     // the section's level, capped by what the processor has
    int saves;     // successful saves
    int refused;   // refused saves
  } cases[] = {
      {0, false, 0, 0, 0}, {1, false, 1, 0, 0}, {2, false, 2, 1, 0}, {2, true, 1, 0, 1}, {1, true, 1, 0, 0},
  };
  for (const Case& c : cases) {
    VectorLimit limit(c.limit);
    SaveFailure failure(c.saveFails);
    const host::ExtendedStateCounts before = host::GetExtendedStateCounts();
    const bool avx2 = available >= 2;
    {
      const VectorSection section;
      EXPECT_EQ(std::min(c.level, available), section.Level()) << "limit " << c.limit << " fails " << c.saveFails;
      const VectorSection nested;  // sections nest, restored in reverse order
    }
    const host::ExtendedStateCounts after = host::GetExtendedStateCounts();
    EXPECT_EQ(avx2 ? 2 * c.saves : 0, after.saves - before.saves) << "limit " << c.limit;
    EXPECT_EQ(after.saves - before.saves, after.restores - before.restores);
    EXPECT_EQ(avx2 ? 2 * c.refused : 0, after.refused - before.refused) << "limit " << c.limit;
  }
}

// A frame decoded while the system refuses to save the AVX registers comes out the same, through the
// SSSE3 and portable paths, and every save the decoder made is restored.
TEST(VectorPaths, RefusedSaveGivesTheSameFrame) {
  const std::vector<uint8_t>& payload = TexturedPayload(0);
  std::vector<uint8_t> outputs[2];
  for (int fails = 0; fails < 2; ++fails) {
    SaveFailure failure(fails != 0);
    const host::ExtendedStateCounts before = host::GetExtendedStateCounts();
    DecoderRig rig;
    SetDecoderOutputFormat(rig.decoder, OutputFormatRgb24);
    rig.SetOutputSize(640, 480);
    rig.Run(payload, 0);
    rig.Run(payload, 0, 0, false, true);
    outputs[fails] = rig.output;
    const host::ExtendedStateCounts after = host::GetExtendedStateCounts();
    EXPECT_EQ(after.saves - before.saves, after.restores - before.restores);
    if (fails != 0) {
      EXPECT_EQ(0, after.saves - before.saves);
    }
    if (DecodeVectorLevel() >= 2) {
      EXPECT_GT(fails ? after.refused - before.refused : after.saves - before.saves, 0);
    }
  }
  EXPECT_TRUE(outputs[0] == outputs[1]);
}

}  // namespace
}  // namespace decodetest
