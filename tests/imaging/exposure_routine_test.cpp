// The shared exposure cycle on the HV7131R routine (with a scripted sensor that counts pixel
// clocks) and the OV7630 routine's split on the OV7630 driver.
#include "driver/imaging/exposure_routine.h"

#include <gtest/gtest.h>

#include <cmath>

#include "driver/imaging/image_control.h"
#include "driver/sensors/ov7630_sensor.h"
#include "tests/imaging/engine_rig.h"

namespace imaging_test {
namespace {

constexpr LONG kPixels = 640 * 480;

// Uniform area sums that meter as `level`.
void SetBrightness(FrameStatus* status, double level) {
  for (int i = 20; i <= 28; ++i) status->values[i] = ULONG(level * kPixels / 9.0 / 32.0 + 0.5);
}

struct CycleFixture : ::testing::Test {
  CycleFixture() {
    e.exposure.pixelCount = kPixels;
    EXPECT_TRUE(e.ConfigureStream());
    rig.sensor->calls.clear();
  }
  void Frame(double level) {
    SetBrightness(&rig.status, level);
    e.ProcessFrame(1000);
  }
  // Runs the split on the product given, as a recompute request does (no exposure step).
  void SplitNow(double product) {
    e.exposure.newProduct = product;
    e.parameters.recomputeRequest = true;
    e.phase = 2;
    RunHv7131rExposure(e);
  }
  EngineRig rig;
  ImageControl& e = rig.engine;
};

TEST(DividerChoice, PassesOverSlowDownStepsAndStopsAtTheBound) {
  EngineRig rig;
  ScriptedSensor& s = *rig.sensor;  // maxExposure 0.01, 0.02, 0.04 ... 1.28
  EXPECT_EQ(ChooseDividerIndex(s, 0.015, 0, 8), 1);
  EXPECT_EQ(ChooseDividerIndex(s, 0.015, 2, 8), 3);
  EXPECT_EQ(ChooseDividerIndex(s, 5.0, 0, 8), 7);
  EXPECT_EQ(ChooseDividerIndex(s, 0.015, 9, 8), 7);
  s.firstDividerIndex = 2;
  EXPECT_EQ(ChooseDividerIndex(s, 0.001, 0, 8), 2);
  s.firstDividerIndex = 8;
  EXPECT_EQ(ChooseDividerIndex(s, 0.001, 0, 8), 0);
}

TEST(HoldRule, OutOfSpan) {
  EXPECT_TRUE(OutOfSpan(160, 100, 150));  // above 157.5
  EXPECT_FALSE(OutOfSpan(150, 100, 150));
  EXPECT_TRUE(OutOfSpan(94, 100, 150));    // below 95
  EXPECT_FALSE(OutOfSpan(500, 100, 100));  // no change: nothing to hold
}

using Hv7131rCycle = CycleFixture;

TEST_F(Hv7131rCycle, FirstCycleAppliesAtOnceWithTheRoutinesFlags) {
  Frame(118);  // the last phase of a cycle
  EXPECT_TRUE(rig.sensor->Calls(SensorCall::Exposure).empty());
  Frame(40);  // phase 0: Reset forces an adjustment
  const auto exposures = rig.sensor->Calls(SensorCall::Exposure);
  const auto gains = rig.sensor->Calls(SensorCall::Gain);
  ASSERT_EQ(exposures.size(), 1u);
  ASSERT_EQ(gains.size(), 1u);
  EXPECT_EQ(exposures[0].flags, 2u);
  EXPECT_EQ(gains[0].flags, 5u);
  // Brighter by the blended ratio (0.5 x 40 + 0.5 x 118) / 40 from 200000 clocks at 12 MHz.
  const double product = 200000.0 / 12e6 * (79.0 / 40.0);
  EXPECT_NEAR(e.exposure.newProduct, product, product * 1e-4);  // the area sums are whole numbers
  EXPECT_NEAR(exposures[0].a / double(12'000'000 >> 1) * gains[0].a, e.exposure.newProduct, 1e-6);
  EXPECT_EQ(e.parameters.unitsPerPeriod, 1);
  EXPECT_EQ(e.parameters.lastExposureCount, LONG(exposures[0].a));
  EXPECT_DOUBLE_EQ(e.parameters.frameRateNow, 30.0);
  EXPECT_NEAR(e.parameters.expectedBrightness, 79.0, 0.01);
}

TEST_F(Hv7131rCycle, ColourGainsFollowOnePhaseAfterARestingStep) {
  rig.status.values[38] = 1150;  // a reddish cast in the second colour window
  rig.status.values[39] = 1000;
  rig.status.values[40] = 820;
  Frame(118);
  for (int cycle = 0; cycle < 3; ++cycle)
    for (int p = 0; p < 5; ++p) Frame(118);
  ASSERT_FALSE(e.exposure.adjusting);
  const auto colours = rig.sensor->Calls(SensorCall::ColorGains);
  ASSERT_FALSE(colours.empty());
  EXPECT_EQ(colours.back().flags, 1u);
  EXPECT_LT(colours.back().a, 1.0);
  EXPECT_GT(colours.back().c, 1.0);
  EXPECT_DOUBLE_EQ(e.parameters.appliedGains[0], colours.back().a);
}

TEST_F(Hv7131rCycle, SlowDownStepsTakeASlowerDivider) {
  e.parameters.slowDownSteps = 2;
  SplitNow(0.015);
  const auto fields = rig.sensor->Calls(SensorCall::Field);
  ASSERT_EQ(fields.size(), 1u);
  EXPECT_EQ(fields[0].a, 2);  // the HV7131R's divider field
  EXPECT_EQ(fields[0].b, 3);
  EXPECT_FALSE(e.parameters.recomputeRequest);
  EXPECT_EQ(e.phase, 1);  // the request restarted the cycle
}

TEST_F(Hv7131rCycle, FlickerPeriodCountStartsAtTheTargetOrTheMinimum) {
  e.exposure.flickerLock = true;
  e.exposure.quantize = true;
  SplitNow(0.025);  // divider 2: 48 MHz >> 3 = 6 MHz
  EXPECT_EQ(rig.sensor->Calls(SensorCall::Exposure).back().a, 6'000'000 * 2 / 100);
  EXPECT_EQ(e.parameters.unitsPerPeriod, 60000);
  e.exposure.minPeriods = 3;
  SplitNow(0.025);
  EXPECT_EQ(rig.sensor->Calls(SensorCall::Exposure).back().a, 6'000'000 * 3 / 100);
  EXPECT_TRUE(e.exposureChanged);
}

TEST_F(Hv7131rCycle, FlickerSearchKeepsTheLowestFrameRate) {
  e.exposure.flickerLock = true;
  e.exposure.quantize = false;
  // Divider 3 (3 MHz): exposures beyond 4 periods would drop the rate below 15 fps.
  rig.sensor->rateForExposure = [](ULONG t) { return t > 120000 ? 10.0 : 30.0; };
  SplitNow(0.07);  // 7 periods wanted, 4 periods at gain 1.75 keeps 15 fps
  EXPECT_EQ(rig.sensor->Calls(SensorCall::Exposure).back().a, 120000u);
  EXPECT_NEAR(rig.sensor->Calls(SensorCall::Gain).back().a, 1.75, 1e-9);
  // Where even the longest candidate needs more than the gain ceiling, it stands at full gain.
  rig.sensor->gainMax = 1.0;
  SplitNow(0.035);
  EXPECT_EQ(rig.sensor->Calls(SensorCall::Exposure).back().a, 6'000'000u * 3 / 100);
}

TEST_F(Hv7131rCycle, WithoutFlickerTheFrameIsFilledBeforeTheGainRises) {
  rig.sensor->frameLength = 6'000'000 / 30;  // one 30 fps frame of clocks at divider 2
  SplitNow(0.025);                           // fits the frame: gain 1
  EXPECT_EQ(rig.sensor->Calls(SensorCall::Exposure).back().a, 150000u);
  EXPECT_NEAR(rig.sensor->Calls(SensorCall::Gain).back().a, 1.0, 1e-9);
  SplitNow(0.035);  // divider 2 still; a full frame at gain 1.05
  EXPECT_NEAR(rig.sensor->Calls(SensorCall::Gain).back().a, 1.05, 1e-6);
}

TEST_F(Hv7131rCycle, ACountOfZeroOrNoFrameLengthKeepsThePreviousExposure) {
  e.exposure.quantize = true;
  SplitNow(1e-9);  // less than one clock
  EXPECT_TRUE(rig.sensor->Calls(SensorCall::Exposure).empty());
  e.exposure.quantize = false;
  rig.sensor->frameLength = 0;
  SplitNow(0.01);
  EXPECT_TRUE(rig.sensor->Calls(SensorCall::Exposure).empty());
  EXPECT_TRUE(std::isfinite(e.parameters.lastGain));
}

TEST_F(Hv7131rCycle, TransitionHoldComparesWithTheExpectedBrightness) {
  e.exposureChanged = true;
  e.brightnessHistory[0] = 100;
  e.brightnessHistory[2] = 160;
  e.parameters.expectedBrightness = 150;
  e.phase = 3;
  RunHv7131rExposure(e);
  EXPECT_TRUE(e.parameters.hold);
  e.brightnessHistory[2] = 150;
  e.phase = 3;
  RunHv7131rExposure(e);
  EXPECT_FALSE(e.parameters.hold);
  e.exposureChanged = false;  // without a change nothing is held
  e.brightnessHistory[2] = 160;
  e.phase = 3;
  RunHv7131rExposure(e);
  EXPECT_FALSE(e.parameters.hold);
}

TEST_F(Hv7131rCycle, AThreeFramePeriodNeverHolds) {
  e.aePeriod = 3;
  e.phase = 2;
  e.exposure.flickerLock = true;
  bool held = false;
  for (int i = 0; i < 60; ++i) {
    Frame(i % 2 ? 30 : 220);
    held = held || e.parameters.hold;
    EXPECT_LT(e.phase, 3);
  }
  EXPECT_FALSE(held);
}

TEST_F(Hv7131rCycle, ManualModeWritesNoExposure) {
  e.exposure.autoExposure = false;
  for (int i = 0; i < 12; ++i) Frame(30);
  EXPECT_TRUE(rig.sensor->Calls(SensorCall::Exposure).empty());
}

// Black frames open the exposure up (a dark scene must not stay black), with finite values.
TEST_F(Hv7131rCycle, BlackFramesOpenTheExposureWithoutDividingByZero) {
  for (int i = 0; i < 12; ++i) Frame(0);
  EXPECT_TRUE(std::isfinite(e.exposure.newProduct));
  EXPECT_TRUE(std::isfinite(e.parameters.lastGain));
  EXPECT_FALSE(rig.sensor->Calls(SensorCall::Exposure).empty());
}

// ------------------------------------------------------------------ OV7630
struct Ov7630Split : ::testing::Test {
  Ov7630Split() : engine(&file, kSensorOv7630, &status) {
    ULONG asic[kAsicWordCount] = {};
    asic[0] = 7;
    asic[4] = asic[5] = asic[6] = 10000;
    asic[32] = 1;
    engine.bridge->LoadImageSettings(asic);
    sensor = static_cast<Ov7630Sensor*>(engine.sensor);
    const auto ae = ShippedAe();
    engine.exposure.Load(ae.data());
    const auto asc = ShippedAsc();
    engine.LoadExposureSettings(asc.data());
    sensor->gainMax = 7.0;
    sensor->gainScale = 1.0;
    EXPECT_GT(sensor->SetFrameRate(30), 0.0);
  }
  void SplitNow(double product) {
    engine.exposure.newProduct = product;
    engine.parameters.recomputeRequest = true;
    engine.phase = 0;
    RunOv7630Exposure(engine);
  }
  double ExposureSeconds() { return sensor->GetExposureTime(); }
  RegisterFile file;
  FrameStatus status{};
  ImageControl engine;
  Ov7630Sensor* sensor;
};

TEST_F(Ov7630Split, AShortExposureKeepsTheLine) {
  const ULONG line = sensor->GetLineLength();
  SplitNow(0.01);
  EXPECT_EQ(sensor->GetLineLength(), line);
  EXPECT_NEAR(ExposureSeconds() * sensor->gain, 0.01, 0.01 * 0.1);
  EXPECT_FALSE(engine.parameters.hold);
}

TEST_F(Ov7630Split, ALongExposureStretchesTheLineNotTheFrame) {
  const ULONG frame = sensor->GetFrameLength();
  SplitNow(0.2);
  EXPECT_GT(sensor->GetLineLength(), 764u);
  EXPECT_EQ(sensor->GetFrameLength(), frame);
  EXPECT_GE(sensor->exposure, frame - 4);
  EXPECT_NEAR(ExposureSeconds(), 0.2, 0.2 * 0.02);
}

TEST_F(Ov7630Split, FlickerLockGivesWholePeriods) {
  engine.exposure.flickerLock = true;
  for (double product : {0.012, 0.025, 0.047, 0.09}) {
    SplitNow(product);
    const double periods =
        engine.parameters.lastExposureCount * (double)sensor->GetLineLength() / sensor->GetPixelClock() * 100.0;
    EXPECT_NEAR(periods, std::round(periods), 0.02) << product;
    EXPECT_GE(std::round(periods), 1.0);
  }
}

}  // namespace
}  // namespace imaging_test
