// The exposure state: loading the AE record, the setters, the brightness meter and the exposure
// step's arithmetic at its edges.
#include "driver/imaging/exposure_state.h"

#include <gtest/gtest.h>

#include <cmath>

#include "tests/imaging/engine_rig.h"

namespace imaging_test {
namespace {

struct StepFixture : ::testing::Test {
  StepFixture() {
    state.Initialize(&status);
    const auto ae = ShippedAe();
    state.Load(ae.data());
    state.pixelCount = 640 * 480;
  }
  FrameStatus status{};
  ExposureState state{};
};

using ExposureLoad = StepFixture;

TEST_F(ExposureLoad, TakesTheShippedRecord) {
  EXPECT_TRUE(state.autoExposure);
  EXPECT_EQ(state.flickerHz, 100);
  EXPECT_DOUBLE_EQ(state.target, 118.0);
  EXPECT_DOUBLE_EQ(state.upperTol, 1.1);
  EXPECT_DOUBLE_EQ(state.lowerTol, 0.9);
  EXPECT_DOUBLE_EQ(state.minProduct, 0.0001);
  EXPECT_DOUBLE_EQ(state.maxProduct, 0.2);
  EXPECT_DOUBLE_EQ(state.maxProductAlt, 0.5);
  EXPECT_DOUBLE_EQ(state.stepMax, 2.0);
  EXPECT_DOUBLE_EQ(state.stepMin, 0.5);
  EXPECT_EQ(state.darkFrameLimit, 2);
  EXPECT_EQ(state.brightCountLimit, 3);
  EXPECT_DOUBLE_EQ(state.weights[0], 2.0);
  EXPECT_DOUBLE_EQ(state.weightsAlt[0], 6.0);
  EXPECT_DOUBLE_EQ(state.targetAlt, 118.0);
}

TEST_F(ExposureLoad, ZeroDivisorWordsKeepThePreviousLimitsAndZeroFlickerIs100Hz) {
  auto ae = ShippedAe();
  ae[2] = 0;
  ae[10] = ae[11] = ae[14] = 0;
  state.Load(ae.data());
  EXPECT_EQ(state.flickerHz, 100);
  EXPECT_DOUBLE_EQ(state.minProduct, 0.0001);
  EXPECT_DOUBLE_EQ(state.maxProduct, 0.2);
  EXPECT_DOUBLE_EQ(state.maxProductAlt, 0.5);
  state.Load(nullptr);  // ignored
  EXPECT_DOUBLE_EQ(state.target, 118.0);
  state.SetFlickerFrequency(0);
  EXPECT_EQ(state.flickerHz, 100);
}

TEST_F(ExposureLoad, SettersMarkOnlyRealChanges) {
  state.changed = false;
  state.SetFlickerLock(false);
  state.SetAltLimits(false);
  state.SetAltMetering(false);
  state.SetFlickerFrequency(100);
  EXPECT_FALSE(state.changed);
  state.SetFlickerFrequency(120);
  EXPECT_TRUE(state.changed);
  state.changed = false;
  state.SetTarget(300);
  EXPECT_DOUBLE_EQ(state.target, 255.0);
  EXPECT_FALSE(state.changed);
  state.SetAutoExposure(true);  // always counts as a change
  EXPECT_TRUE(state.changed);
}

TEST_F(ExposureLoad, ResetStartsAnAdjustment) {
  state.target = 400;
  state.Reset();
  EXPECT_DOUBLE_EQ(state.target, 255.0);
  EXPECT_DOUBLE_EQ(state.speed, 0.5);
  EXPECT_TRUE(state.apply && state.changed && state.adjusting);
  EXPECT_TRUE(state.previousAuto);
}

// ------------------------------------------------------------------ meter
using BrightnessMeter = StepFixture;

TEST_F(BrightnessMeter, WeightsTheNineAreas) {
  // Every area reporting the same sum gives that area's mean whatever the weights.
  const double pixels = 640.0 * 480.0;
  const ULONG areaSum = ULONG(100.0 * pixels / 9.0 / 32.0);
  for (int i = 20; i <= 28; ++i) status.values[i] = areaSum;
  ASSERT_TRUE(Meter(&state));
  EXPECT_NEAR(state.meanBrightness, 100.0, 0.01);
  // A bright centre counts twice with the shipped weights: (8 x 100 + 2 x 200) / 10 = 120.
  status.values[24] = 2 * areaSum;
  Meter(&state);
  EXPECT_NEAR(state.meanBrightness, 120.0, 0.02);
  // Backlight metering counts it six times and the bottom centre twice: 2100 / 15.
  state.altMetering = true;
  Meter(&state);
  EXPECT_NEAR(state.meanBrightness, (4 * 100.0 + 2 * 100.0 + 100.0 + 6 * 200.0 + 2 * 100.0) / 15.0, 0.02);
}

TEST_F(BrightnessMeter, NoPixelCountKeepsTheLastBrightness) {
  state.meanBrightness = 42;
  state.pixelCount = 0;
  for (int i = 20; i <= 28; ++i) status.values[i] = 1000;
  EXPECT_FALSE(Meter(&state));
  EXPECT_DOUBLE_EQ(state.meanBrightness, 42);
}

// ------------------------------------------------------------------ step
using ExposureStepTest = StepFixture;

TEST_F(ExposureStepTest, FlickerQuantizesToWholePeriods) {
  state.flickerLock = true;
  state.meanBrightness = 118;
  ExposureStep(&state, 0.033, 0.066);
  // int(0.033 x 1.02 x 100) = 3 periods.
  EXPECT_DOUBLE_EQ(state.quantTime, 0.03);
  EXPECT_DOUBLE_EQ(state.quantProduct, 0.066 / 0.033 * 0.03);
  EXPECT_NEAR(state.logExposure, std::log2(100 * 0.06), 1e-12);
}

TEST_F(ExposureStepTest, ToleranceComparisonIsStrict) {
  state.Reset();
  state.changed = false;
  state.meanBrightness = 118 * 1.1;  // exactly target x upperTol
  ExposureStep(&state, 0.02, 0.02);
  EXPECT_TRUE(state.adjusting);
  state.meanBrightness = 118 * 1.1 - 0.01;
  ExposureStep(&state, 0.02, 0.02);
  EXPECT_FALSE(state.adjusting);
  EXPECT_FALSE(state.apply);
}

TEST_F(ExposureStepTest, AdjustmentStartsAfterEnoughDarkOrBrightCycles) {
  state.Reset();
  state.changed = false;
  state.adjusting = false;
  state.meanBrightness = 118 * 0.7;  // below 0.8 x target: dark
  for (int cycle = 1; cycle <= 2; ++cycle) {
    ExposureStep(&state, 0.02, 0.02);
    EXPECT_FALSE(state.adjusting) << cycle;
  }
  ExposureStep(&state, 0.02, 0.02);  // darkCount 3 > 2
  EXPECT_TRUE(state.adjusting);
  EXPECT_TRUE(state.apply);

  state.adjusting = false;
  state.darkCount = 0;
  state.meanBrightness = 118 * 1.3;  // above 1.2 x target: bright, +2 per cycle
  ExposureStep(&state, 0.02, 0.02);
  EXPECT_FALSE(state.adjusting);
  ExposureStep(&state, 0.02, 0.02);  // brightCount 4 > 3
  EXPECT_TRUE(state.adjusting);
}

TEST_F(ExposureStepTest, ManualExposureValue) {
  state.SetManualExposure(10);
  EXPECT_DOUBLE_EQ(state.manualValue, 4.0);
  state.SetManualExposure(-9);
  EXPECT_DOUBLE_EQ(state.manualValue, -6.0);
  EXPECT_FALSE(state.manualPending);  // automatic exposure is on

  state.autoExposure = false;
  state.previousAuto = false;
  state.flickerHz = 120;
  state.SetManualExposure(10);
  EXPECT_TRUE(state.manualPending);
  ExposureStep(&state, 0.02, 0.02);
  EXPECT_NEAR(state.newProduct, 16.0 / 120.0, 1e-12);
}

TEST_F(ExposureStepTest, ManualModeTakesOverTheAutomaticExposure) {
  state.meanBrightness = 118;
  state.Reset();
  ExposureStep(&state, 0.04, 0.08);  // automatic: logExposure = log2(100 x 0.08)
  const double reached = state.logExposure;
  const double product = state.newProduct;
  state.autoExposure = false;
  state.meanBrightness = 10;  // nothing else may follow the scene
  ExposureStep(&state, 0.04, 0.08);
  EXPECT_DOUBLE_EQ(state.manualValue, reached);
  EXPECT_DOUBLE_EQ(state.newProduct, product);
  EXPECT_FALSE(state.previousAuto);
  ExposureStep(&state, 0.04, 0.08);
  EXPECT_NEAR(state.newProduct, 0.08, 1e-12);  // 2^log2(8) / 100
}

TEST_F(ExposureStepTest, OneStepIsLimitedAndTheProductBounded) {
  state.Reset();
  state.meanBrightness = 10;  // far too dark
  ExposureStep(&state, 0.02, 0.02);
  EXPECT_TRUE(state.apply);
  EXPECT_NEAR(state.newProduct, (0.5 * 10 + 0.5 * 118) * 0.02 / 10, 1e-12);  // blended ratio, no flicker lock
  state.meanBrightness = 1;
  ExposureStep(&state, 0.15, 0.15);
  EXPECT_DOUBLE_EQ(state.newProduct, 0.2);  // maxProduct
  // With flicker lock the correction factor stays within stepMin..stepMax.
  state.Reset();
  state.flickerLock = true;
  state.meanBrightness = 10;
  ExposureStep(&state, 0.02, 0.02);
  EXPECT_NEAR(state.newProduct, 0.04, 1e-3);  // x 2.0, four periods plus slack
}

// A frame that meters exactly 0 (a uniformly dark scene at a short exposure) is as dark as it gets:
// the step opens up as far as its limits allow instead of freezing, and stays finite, with and
// without flicker lock. Before, the exposure never moved and the picture stayed black.
TEST_F(ExposureStepTest, ABlackFrameOpensTheExposureUpToItsLimits) {
  for (bool lock : {false, true}) {
    SCOPED_TRACE(lock ? "flicker lock" : "free");
    state.Reset();
    state.flickerLock = lock;
    state.meanBrightness = 0;
    ExposureStep(&state, 0.02, 0.02);
    EXPECT_TRUE(state.apply);
    EXPECT_TRUE(std::isfinite(state.newProduct));
    EXPECT_GT(state.newProduct, 0.03);
    EXPECT_LE(state.newProduct, 0.2 + 1e-12);  // maxProduct
    EXPECT_TRUE(std::isfinite(state.logExposure));
  }
  // Only a target of 0 gives nothing to aim at.
  state.Reset();
  state.target = 0.0;
  state.newProduct = 0.03;
  state.meanBrightness = 0;
  ExposureStep(&state, 0.02, 0.02);
  EXPECT_FALSE(state.apply);
  EXPECT_DOUBLE_EQ(state.newProduct, 0.03);
}

TEST_F(ExposureStepTest, NoExposureKeepsThePreviousProduct) {
  state.newProduct = 0.03;
  state.Reset();
  state.meanBrightness = 50;
  ExposureStep(&state, 0.0, 0.0);  // the sensor reports no exposure time
  EXPECT_FALSE(state.apply);
  EXPECT_DOUBLE_EQ(state.newProduct, 0.03);
  ExposureStep(&state, -1.0, -1.0);
  EXPECT_FALSE(state.apply);
}

TEST_F(ExposureStepTest, BelowOnePeriodStaysFinite) {
  // 5 ms with flicker lock: zero whole periods.
  state.Reset();
  state.flickerLock = true;
  state.meanBrightness = 60;
  ExposureStep(&state, 0.005, 0.005);
  EXPECT_TRUE(std::isfinite(state.newProduct));
  EXPECT_GE(state.newProduct, 0.0102 - 1e-12);  // at least one period (plus slack)
  EXPECT_TRUE(std::isfinite(state.logExposure));
}

}  // namespace
}  // namespace imaging_test
