// The quality steps and the compression-rate control.
#include <gtest/gtest.h>

#include <cmath>

#include "driver/imaging/quality_steps.h"
#include "driver/imaging/rate_control.h"

namespace imaging_test {
namespace {

TEST(QualitySteps, GrowByTenPercentPerStepWithinOneTo255) {
  static UCHAR lum[kQualitySteps][kQuantTableSize], chrom[kQualitySteps][kQuantTableSize];
  BuildQualitySteps(lum, chrom);
  // Step 0 is the base table itself.
  EXPECT_EQ(lum[0][0], 3);
  EXPECT_EQ(lum[0][15], 8);
  EXPECT_EQ(lum[0][63], 20);
  EXPECT_EQ(chrom[0][10], 20);
  // Step 7: 1.1^7 = 1.9487; 3 x 1.9487 + 0.5 = 6.35 -> 6; 24 x 1.9487 + 0.5 = 47.27 -> 47.
  EXPECT_EQ(lum[7][0], 6);
  EXPECT_EQ(lum[7][56], 47);
  // Step 29: 1.1^29 = 15.86; 24 x 15.86 = 380.7 clamps to 255.
  EXPECT_EQ(lum[29][56], 255);
  EXPECT_EQ(chrom[29][0], UCHAR(3 * std::exp(29 * std::log(1.1)) + 0.5));
  for (int s = 1; s < kQualitySteps; ++s)
    for (ULONG k = 0; k < kQuantTableSize; ++k) EXPECT_GE(lum[s][k], lum[s - 1][k]);
}

// A rate control in the state ConfigureStream leaves: bank 0 at step 7 and in effect.
struct RateFixture : ::testing::Test {
  RateFixture() {
    banks.bankLevel[0] = 7;
    banks.bankLevel[1] = kNoQualityStep;
    banks.currentBank = 0;
    banks.tablesInEffect = true;
    params.frameBudget = 10000;
    params.minFrameSize = 2000;
    rc.ringReset = true;
  }
  LONG Frame(ULONG bytes, bool skip = false, ULONG raise = 0, ULONG quantSelect = 0) {
    status.values[FrameStatus::skipFrame] = skip;
    status.values[kStatusQualityRaise] = raise;
    status.values[FrameStatus::quantSelect] = quantSelect;
    return RateControlStep(&rc, &banks, &params, status, bytes);
  }
  RateControl rc{};
  QuantBanks banks{};
  FrameParameters params{};
  FrameStatus status{};
};

TEST_F(RateFixture, TenSmallFramesRefineOneStep) {
  // The first frame refills the ring with the budget; the sum falls below 85 % of 20 budgets
  // (170000) once seven 5000-byte frames have replaced refill entries.
  for (int i = 0; i < 7; ++i) EXPECT_EQ(Frame(5000), kNoQualityStep) << i;
  EXPECT_EQ(rc.stableCount, 0u);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(Frame(5000), kNoQualityStep) << i;
  EXPECT_EQ(rc.stableCount, 9u);
  EXPECT_EQ(Frame(5000), 6);
  EXPECT_EQ(rc.stableCount, 0u);
}

TEST_F(RateFixture, OneFrameOverBudgetCoarsensOneStep) {
  EXPECT_EQ(Frame(10000), kNoQualityStep);  // at budget: stays
  EXPECT_EQ(Frame(10001), 8);
}

TEST_F(RateFixture, RaiseBitsCoarsenUnlessTheFrameIsAlreadySmall) {
  EXPECT_EQ(Frame(1999, false, 3), kNoQualityStep);
  EXPECT_EQ(Frame(2000, false, 3), 8);  // one step, not three
  EXPECT_EQ(Frame(0, true, 3), 10);     // a skipped frame adds the bits
}

TEST_F(RateFixture, WaitsForTheBridgeToUseTheNewBank) {
  banks.tablesInEffect = false;
  banks.currentBank = 1;
  EXPECT_EQ(Frame(50000, false, 0, 0), kNoQualityStep);
  EXPECT_FALSE(banks.tablesInEffect);
  EXPECT_EQ(Frame(50000, false, 0, 1), kNoQualityStep);
  EXPECT_TRUE(banks.tablesInEffect);
}

TEST_F(RateFixture, SkippedFramesAtTheCoarsestStepSlowTheClock) {
  banks.bankLevel[0] = 29;
  for (int i = 0; i < 5; ++i) EXPECT_EQ(Frame(0, true), kNoQualityStep);
  EXPECT_EQ(params.slowDownSteps, 0);
  Frame(0, true);  // the sixth
  EXPECT_EQ(params.slowDownSteps, 2);
  EXPECT_TRUE(params.recomputeRequest);
  EXPECT_EQ(rc.pressure, 0);
  // Growth stops once the steps reach 8.
  for (int i = 0; i < 60; ++i) Frame(0, true);
  EXPECT_EQ(params.slowDownSteps, 8);
  EXPECT_EQ(rc.pressure, kPressureHighest);
  params.slowDownSteps = 7;
  for (int i = 0; i < 60; ++i) Frame(0, true);
  EXPECT_EQ(params.slowDownSteps, 9);
}

TEST_F(RateFixture, QuietFramesSpeedTheClockUpAgain) {
  params.slowDownSteps = 2;
  params.recomputeRequest = false;
  for (int i = 0; i < 19; ++i) EXPECT_EQ(Frame(100), kNoQualityStep);
  EXPECT_EQ(params.slowDownSteps, 2);
  Frame(100);  // pressure reaches -20
  EXPECT_EQ(params.slowDownSteps, 1);
  EXPECT_TRUE(params.recomputeRequest);
  EXPECT_EQ(rc.pressure, 0);
}

TEST_F(RateFixture, RawFramesAreNotCounted) {
  status.values[FrameStatus::rawFrame] = 1;
  EXPECT_EQ(Frame(1'000'000), kNoQualityStep);
  EXPECT_TRUE(rc.ringReset);
}

}  // namespace
}  // namespace imaging_test
