// OV7630 frame timing: the frame-rate ladder, the bridge clock select, prescaler and dummy pixels,
// the maxExposure table and the timing queries.
#include <gtest/gtest.h>

#include "tests/sensors/rig.h"

namespace sensor_test {
namespace {

struct RateCase {
  const char* name;
  ULONG clockMode;  // "ASIC0032"
  bool scaled;      // bridge register 0x18 bits 4-5 non-zero
  bool halfFrame;   // sensor register 0x14 bit 5
  double request;
  int select48;     // bridge 0x01 bit 6
  int divider;      // bridge 0x17 bits 0-4
  int prescaler;    // sensor 0x11 bits 5-0
  int dummy;        // sensor 0x2A bits 6-5 : 0x2B
  double achieved;
};

constexpr double k12MHz = 12'000'000.0;
constexpr double k6MHz = 6'000'000.0;
constexpr double k1714285 = 1'714'285.0;  // 12 MHz / 7

const RateCase kRateCases[] = {
    // 30 snaps to 28: 48 MHz (the need exceeds 24 MHz), no prescaling, 52 dummy pixels.
    {"30 as 28", 1, false, false, 30.0, 1, 2, 0, 52, k12MHz / (525 * 816)},
    {"28", 1, false, false, 28.0, 1, 2, 0, 52, k12MHz / (525 * 816)},
    // 13 snaps to 12: 24 MHz, prescaler 1 (the first usable without scaling), 188 dummy pixels.
    {"13 as 12", 1, false, false, 13.0, 0, 1, 1, 188, k6MHz / (525 * 952)},
    {"12", 1, false, false, 12.0, 0, 1, 1, 188, k6MHz / (525 * 952)},
    // Below the ladder the request stands.
    {"4", 1, false, false, 4.0, 0, 1, 6, 52, k1714285 / (525 * 816)},
    // Clock mode 0 never selects 48 MHz: 640-wide rates halve.
    {"mode 0, 28", 0, false, false, 28.0, 0, 1, 1, 0, k6MHz / (525 * 764)},
    {"mode 0, 12", 0, false, false, 12.0, 0, 1, 1, 188, k6MHz / (525 * 952)},
    {"mode 0, 4", 0, false, false, 4.0, 0, 1, 6, 52, k1714285 / (525 * 816)},
    // Clock mode 2 always selects it, with bridge divider 2.
    {"mode 2, 28", 2, false, false, 28.0, 1, 2, 0, 52, k12MHz / (525 * 816)},
    {"mode 2, 12", 2, false, false, 12.0, 1, 2, 1, 188, k6MHz / (525 * 952)},
    {"mode 2, 4", 2, false, false, 4.0, 1, 2, 6, 52, k1714285 / (525 * 816)},
    // An unknown clock mode counts as 0.
    {"mode 7, 28", 7, false, false, 28.0, 0, 1, 1, 0, k6MHz / (525 * 764)},
    // With bridge scaling the need halves and prescaler 0 becomes usable at 24 MHz.
    {"scaled 28", 1, true, false, 28.0, 0, 1, 0, 52, k12MHz / (525 * 816)},
    // 262-line frames.
    {"half frame 28", 1, false, true, 28.0, 0, 1, 1, 53, k6MHz / (262 * 817)},
};

TEST(Ov7630Timing, SetFrameRateChoosesClockPrescalerAndDummyPixels) {
  for (const RateCase& c : kRateCases) {
    AsicWords asic;
    asic.words[32] = c.clockMode;
    auto rig = MakeRig(asic);
    if (c.scaled) rig->bridge.WriteField(kFieldScaling, 1);
    if (c.halfFrame) rig->sensor.WriteField(kOv7630HalfFrame, 1, 0);
    rig->camera.ClearLogs();

    const double achieved = rig->sensor.SetFrameRate(c.request);
    EXPECT_NEAR(achieved, c.achieved, 1e-9) << c.name;
    EXPECT_EQ((rig->camera.bridge[0x01] >> 6) & 1, c.select48) << c.name;
    EXPECT_EQ(rig->camera.bridge[0x17] & 0x1F, c.divider) << c.name;
    EXPECT_EQ(rig->camera.chip[0x11] & 0x3F, c.prescaler) << c.name;
    EXPECT_EQ(((rig->camera.chip[0x2A] >> 5) & 3) << 8 | rig->camera.chip[0x2B], c.dummy) << c.name;
    EXPECT_EQ(rig->sensor.firstDividerIndex, c.prescaler) << c.name;
    EXPECT_EQ(rig->sensor.divider, (ULONG)c.divider) << c.name;
    EXPECT_EQ(rig->sensor.frameLength, c.halfFrame ? 262 : 525) << c.name;
    EXPECT_EQ(rig->sensor.lineLengthCache, 764 + c.dummy) << c.name;
    // What the chip now runs at is what the call reported.
    EXPECT_NEAR(rig->sensor.GetFrameRate(), achieved, 1e-9) << c.name;
  }
}

TEST(Ov7630Timing, TheUsbPacketBudgetCapsTheRate) {
  AsicWords asic;
  asic.words[0] = 1;  // 128-byte packets: 128 000 / (401 100 / 16) = 5.1 frames per second
  auto rig = MakeRig(asic);
  const double achieved = rig->sensor.SetFrameRate(28.0);
  EXPECT_LE(achieved, 128000.0 / (401100.0 / 16.0) + 0.01);
  EXPECT_GT(achieved, 5.0);
}

TEST(Ov7630Timing, ARateOfZeroOrLessIsRefusedWithoutTraffic) {
  for (double rate : {0.0, -5.0}) {
    auto rig = MakeRig();
    EXPECT_EQ(rig->sensor.SetFrameRate(rate), -1.0);
    EXPECT_TRUE(rig->camera.log.empty());
  }
}

TEST(Ov7630Timing, AVerySlowRequestKeepsTheDummyPixelsInTheirTenBits) {
  auto rig = MakeRig();
  const double achieved = rig->sensor.SetFrameRate(0.1);
  EXPECT_EQ(rig->sensor.firstDividerIndex, 63);
  EXPECT_EQ(rig->sensor.lineLengthCache, 764 + 1023);
  EXPECT_EQ(rig->sensor.GetLineLength(), 764u + 1023u);
  EXPECT_NEAR(achieved, rig->sensor.GetFrameRate(), 1e-12);
}

TEST(Ov7630Timing, MaxExposureHoldsTheLongestFramePerSlowerPrescaler) {
  auto rig = MakeRig();
  rig->sensor.SetFrameRate(12.0);  // prescaler 1, bridge clock 24 MHz
  const double lines = 525 * 1787.0;
  EXPECT_EQ(rig->sensor.maxExposure[0], 0.0);  // below the first usable prescaler: not filled
  EXPECT_DOUBLE_EQ(rig->sensor.maxExposure[1], lines / 6'000'000.0);
  EXPECT_DOUBLE_EQ(rig->sensor.maxExposure[5], lines / 2'000'000.0);
  EXPECT_DOUBLE_EQ(rig->sensor.maxExposure[63], lines / 187'500.0);
  EXPECT_DOUBLE_EQ(rig->sensor.MaxExposure(63), rig->sensor.maxExposure[63]);
  EXPECT_EQ(rig->sensor.MaxExposure(64), 0.0);
  EXPECT_EQ(rig->sensor.MaxExposure(-1), 0.0);
}

TEST(Ov7630Timing, QueriesFollowTheRegisters) {
  auto rig = MakeRig();
  const SensorTuning tuning = TypicalTuning();
  rig->sensor.LoadTuning(&tuning);
  rig->sensor.SetFrameRate(28.0);
  rig->sensor.SetExposure(262, 0);
  rig->sensor.gain = 2.0;
  EXPECT_EQ(rig->sensor.GetPixelClock(), 12'000'000u);
  EXPECT_EQ(rig->sensor.GetLineLength(), 816u);
  EXPECT_EQ(rig->sensor.GetFrameLength(), 525u);
  EXPECT_DOUBLE_EQ(rig->sensor.GetExposureTime(), 262.0 * 816.0 / 12e6);
  EXPECT_DOUBLE_EQ(rig->sensor.GetExposureProduct(), 2.0 * 262.0 * 816.0 / 12e6);
  // The exposure does not enter; prescaler 1 halves the 12 MHz pixel clock.
  EXPECT_DOUBLE_EQ(rig->sensor.FrameRateForExposure(500, 1), 6e6 / (525.0 * 816.0));
  EXPECT_DOUBLE_EQ(rig->sensor.FrameRateForExposure(1, 1), 6e6 / (525.0 * 816.0));
  EXPECT_EQ(rig->sensor.FrameRateForExposure(1, -1), -1.0);
}

}  // namespace
}  // namespace sensor_test
