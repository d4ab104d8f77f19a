// The white-balance measurement and update.
#include "driver/imaging/white_balance.h"

#include <gtest/gtest.h>

#include "tests/imaging/engine_rig.h"

namespace imaging_test {
namespace {

// Checks how colour window sums become clamped ratios, and how those ratios become either new
// target gains or a refined white reference. The fixture attaches a zeroed frame status to the
// state, loads the shipped record and resets it. Tests then write sums into that status, which
// MeasureWhiteBalance reads through the state. UpdateWhiteBalance works on the measured ratios, so
// a measurement has to come first.
struct WhiteBalanceTest : ::testing::Test {
  WhiteBalanceTest() {
    state.Initialize(&status);
    const auto awb = ShippedAwb();
    state.Load(awb.data());
    state.Reset();
  }
  void Window2(ULONG r, ULONG g, ULONG b) {
    status.values[38] = r;
    status.values[39] = g;
    status.values[40] = b;
  }
  void Window1(ULONG r, ULONG g, ULONG b) {
    status.values[35] = r;
    status.values[36] = g;
    status.values[37] = b;
  }
  FrameStatus status{};
  WhiteBalanceState state{};
};

TEST_F(WhiteBalanceTest, LoadsTheShippedRecord) {
  EXPECT_TRUE(state.enabled);
  EXPECT_DOUBLE_EQ(state.blend, 0.5);
  EXPECT_DOUBLE_EQ(state.hueAngle, 45.0);
  EXPECT_EQ(state.windowA[0], 24);
  EXPECT_EQ(state.windowA[1], -24);
  EXPECT_EQ(state.windowB[1], -64);
  EXPECT_DOUBLE_EQ(state.upper1, 1.1);
  EXPECT_DOUBLE_EQ(state.whiteRef[0], 1.0);
  EXPECT_FALSE(state.firstConfig);
}

TEST_F(WhiteBalanceTest, RatiosAreClampedAndZeroSumsSkipped) {
  // Both ratios are green over the other colour: 1000 / 100 = 10 is cut to the upper limit 2.0.
  Window2(100, 1000, 100);  // green ten times red
  MeasureWhiteBalance(&state);
  EXPECT_DOUBLE_EQ(state.ratio1, 2.0);
  EXPECT_DOUBLE_EQ(state.ratio2, 2.0);
  // 100 / 1000 = 0.1 and 100 / 400 = 0.25 both rise to the lower limit 0.5.
  Window2(1000, 100, 400);
  MeasureWhiteBalance(&state);
  EXPECT_DOUBLE_EQ(state.ratio1, 0.5);
  EXPECT_DOUBLE_EQ(state.ratio2, 0.5);
  Window2(0, 100, 100);  // a zero sum: unchanged
  MeasureWhiteBalance(&state);
  EXPECT_DOUBLE_EQ(state.ratio1, 0.5);

  Window1(100, 200, 50);
  MeasureWhiteBalance(&state);
  EXPECT_DOUBLE_EQ(state.smoothedA, (2.0 + 1.0) / 2);
  EXPECT_DOUBLE_EQ(state.smoothedB, (2.5 + 1.0) / 2);  // 4.0 clamped to 2.5
}

TEST_F(WhiteBalanceTest, ACastMovesTheGainsTowardGrey) {
  Window2(1150, 1000, 820);  // the simulated light's cast: red strong, blue weak
  MeasureWhiteBalance(&state);
  UpdateWhiteBalance(&state, 1.0, 1.0, 1.0);
  ASSERT_TRUE(state.targetsReady);
  EXPECT_FALSE(state.refUpdated);
  // The blend of 0.5 goes halfway from the reference 1.0 to the measured ratio: 1000 / 1150 =
  // 0.870 gives 0.935 for red, and 1000 / 820 = 1.220 gives 1.110 for blue.
  EXPECT_NEAR(state.targetGains[0], 0.5 * (1000.0 / 1150) + 0.5, 1e-12);
  EXPECT_DOUBLE_EQ(state.targetGains[1], 1.0);
  EXPECT_NEAR(state.targetGains[2], 0.5 * (1000.0 / 820) + 0.5, 1e-12);
  EXPECT_LT(state.targetGains[0], 1.0);
  EXPECT_GT(state.targetGains[2], 1.0);
}

TEST_F(WhiteBalanceTest, NearGreyRefinesTheReferenceOnly) {
  // 1040 / 1000 = 1.04 and 1040 / 980 = 1.06 both stay below upper1 = 1.1, so no new targets are
  // due.
  Window2(1000, 1040, 980);
  Window1(1000, 1200, 1000);
  MeasureWhiteBalance(&state);
  state.targetGains[0] = 0.9;
  UpdateWhiteBalance(&state, 0.9, 1.0, 1.1);
  EXPECT_TRUE(state.refUpdated);
  EXPECT_FALSE(state.targetsReady);
  EXPECT_DOUBLE_EQ(state.targetGains[0], 0.9);
  EXPECT_DOUBLE_EQ(state.whiteRef[0], (1.1 + 1.0) / 2);  // smoothed (1.2 + 1) / 2
  EXPECT_DOUBLE_EQ(state.whiteRef[1], 1.0);
}

TEST_F(WhiteBalanceTest, DisabledBalanceDoesNothing) {
  state.enabled = false;
  Window2(1150, 1000, 820);
  MeasureWhiteBalance(&state);
  UpdateWhiteBalance(&state, 1.0, 1.0, 1.0);
  EXPECT_FALSE(state.targetsReady);
  // The gains passed in were 1.0, so a zero here shows that the update did not store them.
  EXPECT_DOUBLE_EQ(state.currentGains[0], 0.0);
}

TEST_F(WhiteBalanceTest, OnlyTheFirstConfigurationResetsTargetsAndReference) {
  state.whiteRef[0] = 1.3;
  state.targetGains[2] = 1.2;
  state.ratio1 = 1.7;
  // The fixture has already reset once after loading, so this is a later configuration: the ratio
  // returns to 1.0 while reference and targets survive.
  state.Reset();
  EXPECT_DOUBLE_EQ(state.ratio1, 1.0);
  EXPECT_DOUBLE_EQ(state.whiteRef[0], 1.3);
  EXPECT_DOUBLE_EQ(state.targetGains[2], 1.2);
}

}  // namespace
}  // namespace imaging_test
