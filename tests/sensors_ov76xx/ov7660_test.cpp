// The OV7660 object on the simulated OV7660: identification, bring-up, the bridge-divider frame
// rate, exposure with its extra lines and write patterns, the wide gain, the two-slope colour
// gains with green on the bridge, mirror, flip and window.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "tests/imaging/install_data.h"
#include "tests/sensors_ov76xx/sim_rig.h"

namespace ov76xx_test {
namespace {

using Rig = SimRig<Ov7660Sensor>;

std::unique_ptr<Rig> BroughtUp(const AsicWords& asic = AsicWords()) {
  auto rig = MakeRig<Ov7660Sensor>(asic);
  const SensorTuning tuning = ShippedOv7660Tuning();
  rig->sensor.LoadTuning(&tuning);
  rig->PowerUp();
  rig->sensor.ApplyTuning();
  rig->Camera().ClearLogs();
  return rig;
}

TEST(Ov7660, IdentifyKnowsTheChip) {
  auto rig = MakeRig<Ov7660Sensor>();
  EXPECT_TRUE(rig->sensor.Identify());
  rig->Camera().CorruptSensorIdentification(true);
  EXPECT_FALSE(rig->sensor.Identify());
}

TEST(Ov7660, BridgeSetUpFollowsTheTuning) {
  for (ULONG setupFlag : {0u, 1u}) {
    AsicWords asic;
    asic.words[34] = setupFlag;
    auto rig = MakeRig<Ov7660Sensor>(asic);
    rig->bridge.SetVariant(1);
    ASSERT_TRUE(rig->sensor.ConfigureBridge());
    EXPECT_EQ(rig->Camera().BridgeRegister(0x01) & 0x02, setupFlag ? 0 : 2);
    EXPECT_EQ(rig->Camera().BridgeRegister(0x02) & 0x04, 0);
    EXPECT_EQ(rig->Camera().BridgeRegister(0x18) & 0x0F, 0x07);
    EXPECT_EQ(rig->Camera().BridgeRegister(0x09) & 0x7F, kSensorSlave);
  }
}

TEST(Ov7660, PowerUpResetsTheChipAndStartUpValuesReachIt) {
  auto rig = MakeRig<Ov7660Sensor>();
  rig->PowerUp();
  // One register of every start-up step, read-only ones included: the chip receives the whole run.
  const std::pair<uint16_t, uint16_t> expected[] = {
      {0x08, 0x83}, {0x0F, 0x4F}, {0x1A, 0x7B}, {0x1F, 0x0E}, {0x26, 0xD4}, {0x3C, 0x6C}, {0x46, 0xA8},
      {0x54, 0x96}, {0x5C, 0xB9}, {0x64, 0x50}, {0x68, 0x7A}, {0x7B, 0x2B}, {0x8A, 0xDF}, {0x8D, 0xCF},
      {0x92, 0x00}, {0x93, 0x00}, {0x11, 0x40}, {0x12, 0x05}, {0x13, 0xF8}, {0x32, 0xB4},
  };
  for (const auto& [reg, value] : expected) EXPECT_EQ(rig->Chip(reg), value) << std::hex << reg;
  EXPECT_EQ(rig->Chip(0x1E) & 0xBF, 0x01);
  EXPECT_EQ(rig->Chip(0x37) & 0x0F, 12);

  // Power-down leaves the chip alone and stops the bridge's lines.
  rig->Camera().ClearLogs();
  ASSERT_TRUE(rig->sensor.PowerDown());
  EXPECT_TRUE(rig->SensorLog().empty());
  EXPECT_EQ(rig->Camera().BridgeRegister(0x17) & 0x20, 0);
  EXPECT_EQ(rig->Camera().BridgeRegister(0x01) & 0x61, 0x21);
}

TEST(Ov7660, ARequestBelowSixRunsAtSix) {
  auto four = BroughtUp();
  auto six = BroughtUp();
  const double atFour = four->sensor.SetFrameRate(4.0);
  const double atSix = six->sensor.SetFrameRate(6.0);
  EXPECT_DOUBLE_EQ(atFour, atSix);
  for (uint16_t reg : {0x2A, 0x2B, 0x92, 0x93}) EXPECT_EQ(four->Chip(reg), six->Chip(reg)) << std::hex << reg;
  EXPECT_NEAR(four->Imaging().frameRate, 6.0, 0.01);
  // 24 MHz; divider 5 is the slowest clock (2.4 MHz) whose shortest frame reaches 6 frames per
  // second: 510 lines of 784 clocks.
  EXPECT_EQ(four->sensor.firstDividerIndex, 5);
  EXPECT_EQ(four->sensor.frameLength, 510);
  EXPECT_EQ(four->sensor.GetLineLength(), 784u);
  EXPECT_EQ(four->Chip(0x93), 0);
  EXPECT_EQ(four->Chip(0x92), 2);
  EXPECT_NEAR(atFour, 2.4e6 / (510.0 * 784) + 0.1, 1e-9);
}

TEST(Ov7660, FrameRatesForTheEnginesRangeAreWhatTheChipRuns) {
  // The request snaps down to the ladder 28, 25, 20, 18, 15, 12, 6 (and 6 at least).
  const std::pair<double, double> cases[] = {{5, 6}, {10, 6}, {15, 15}, {20, 20}, {25, 25}, {30, 28}};
  for (const auto& [asked, snapped] : cases) {
    auto rig = BroughtUp();
    const double achieved = rig->sensor.SetFrameRate(asked);
    const sim::SensorImaging imaging = rig->Imaging();
    std::printf("[ rate     ] OV7660 asked %4.1f: reported %.3f, chip runs %.3f fps (divider %d, %s MHz, %d lines of %u)\n",
                asked, achieved, imaging.frameRate, rig->sensor.firstDividerIndex,
                (rig->Camera().BridgeRegister(0x01) & 0x40) ? "48" : "24", rig->sensor.frameLength,
                rig->sensor.GetLineLength());
    // The rate reported is a tenth above the one the chip runs.
    EXPECT_NEAR(imaging.frameRate, achieved - 0.1, 1e-9) << asked;
    EXPECT_NEAR(rig->sensor.GetFrameRate(), imaging.frameRate, 1e-9) << asked;
    EXPECT_NEAR(imaging.frameRate, snapped, snapped * 0.005) << asked;
    // The slowest pixel clock whose shortest frame (398,272 clocks) still reaches the rate, and never
    // below the unscaled picture's first divider, 2. Before, the search compared with the longest
    // frame, stopped at once and kept divider 1: twice the clock, half the longest exposure.
    const int divider = rig->sensor.firstDividerIndex;
    const double master = (rig->Camera().BridgeRegister(0x01) & 0x40) ? 48e6 : 24e6;
    EXPECT_GE(divider, 2) << asked;
    EXPECT_EQ(rig->Camera().BridgeRegister(0x17) & 0x1F, divider) << asked;
    EXPECT_GE(master / divider / 2 / 398272.0, snapped * 0.999) << asked;
    if (divider < 31) {
      EXPECT_LT(master / (divider + 1) / 2 / 398272.0, snapped) << asked;
    }
  }
}

TEST(Ov7660, AScaledPictureNeverGetsDividerZero) {
  // With bridge scaling the divider search starts at 1 and stops there at once: the divider before
  // it would be 0.
  auto rig = BroughtUp();
  ASSERT_TRUE(rig->sensor.SetWindow(320, 240, 0, 0, 0, 1));
  const double achieved = rig->sensor.SetFrameRate(30.0);
  EXPECT_EQ(rig->sensor.firstDividerIndex, 1);
  EXPECT_EQ(rig->Camera().BridgeRegister(0x17) & 0x1F, 1);
  EXPECT_TRUE(std::isfinite(achieved));
  EXPECT_NEAR(rig->Imaging().frameRate, achieved - 0.1, 1e-9);
  EXPECT_NEAR(achieved - 0.1, 28.0, 0.1);
  for (int j = 1; j < Ov7660Sensor::kBridgeDividers; ++j) EXPECT_GT(rig->sensor.maxExposure[j], 0.0) << j;
}

TEST(Ov7660, ARateOfZeroIsRefusedAndSendsNothing) {
  auto rig = BroughtUp();
  EXPECT_LT(rig->sensor.SetFrameRate(0.0), 0.0);
  EXPECT_LT(rig->sensor.SetFrameRate(-5.0), 0.0);
  EXPECT_TRUE(rig->Camera().ControlLog().empty());
}

TEST(Ov7660, GainTakesFourDoublingRanges) {
  struct Case {
    double scale, maximum, requested;
    uint8_t code;
    double gain;
  };
  const Case cases[] = {
      {1.0, 31.0, 1.0, 0x00, 1.0},  {1.0, 31.0, 1.5, 0x08, 1.5},      {1.0, 31.0, 1.96875, 0x10, 2.0},
      {1.0, 31.0, 4.0, 0x30, 4.0},  {1.0, 31.0, 7.875, 0x70, 8.0},    {1.0, 31.0, 15.75, 0xF0, 16.0},
      {1.0, 31.0, 20.0, 0xF4, 20.0}, {1.0, 31.0, 40.0, 0xFF, 31.0},   {2.0, 10.0, 10.0, 0xF4, 10.0},
      {1.0, 16.0, 20.0, 0xF0, 16.0},
  };
  for (const Case& c : cases) {
    auto rig = BroughtUp();
    ASSERT_TRUE(rig->sensor.SetGainRange(c.scale, c.maximum));
    rig->sensor.SetGain(c.requested, 0);
    EXPECT_EQ(rig->Chip(0x00), c.code) << c.requested;
    EXPECT_DOUBLE_EQ(rig->sensor.gain, c.gain) << c.requested;
    EXPECT_NEAR(rig->Imaging().gain, c.gain * c.scale, 1e-12) << c.requested;
  }
  auto rig = BroughtUp();
  EXPECT_FALSE(rig->sensor.SetGain(1.0, 0));  // unchanged: nothing written
  EXPECT_TRUE(rig->SensorLog().empty());
}

TEST(Ov7660, ExposureWritesTheInFrameAndExtraPartsAsTheyChange) {
  auto rig = BroughtUp();  // 254 lines in a 508-line frame
  EXPECT_EQ(rig->Chip(0x10), (254 + 2) >> 2);

  // In-frame only: register 0x10 with the flags.
  ASSERT_TRUE(rig->sensor.SetExposure(300, 2));
  auto log = rig->SensorLog();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].reg, 0x10);
  EXPECT_EQ(log[0].data, std::vector<uint8_t>{75});
  EXPECT_EQ(log[0].timing, 0x06);

  // Both: register 0x10 at once, then 0x2D..0x2E in one run with the flags.
  rig->Camera().ClearLogs();
  ASSERT_TRUE(rig->sensor.SetExposure(600, 2));
  log = rig->SensorLog();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].reg, 0x10);
  EXPECT_EQ(log[0].data, std::vector<uint8_t>{127});
  EXPECT_EQ(log[0].timing, 0x00);
  EXPECT_EQ(log[1].reg, 0x2D);
  EXPECT_EQ(log[1].data, (std::vector<uint8_t>{92, 0}));
  EXPECT_EQ(log[1].timing, 0x06);
  EXPECT_EQ(rig->sensor.GetFrameLength(), 600u);

  // Extra lines only.
  rig->Camera().ClearLogs();
  ASSERT_TRUE(rig->sensor.SetExposure(601, 2));
  log = rig->SensorLog();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].reg, 0x2D);

  // Nothing.
  rig->Camera().ClearLogs();
  EXPECT_FALSE(rig->sensor.SetExposure(601, 2));
  EXPECT_TRUE(rig->SensorLog().empty());

  // The longest exposure the registers hold.
  ASSERT_TRUE(rig->sensor.SetExposure(100000, 0));
  EXPECT_EQ(rig->sensor.exposure, 65535u);
  EXPECT_EQ(rig->Chip(0x2D) | rig->Chip(0x2E) << 8, 65535 - 508);
  EXPECT_NEAR(rig->Imaging().exposureSeconds, rig->sensor.GetExposureTime(), 1e-3);
}

TEST(Ov7660, AFrameLongExposureDoesNotWrapTheExposureRegister) {
  auto rig = BroughtUp();
  // A frame of 508 + 515 = 1023 lines.
  rig->sensor.WriteField(kOv7660DummyLinesHigh, 2, 0);
  rig->sensor.WriteField(kOv7660DummyLinesLow, 3, 0);
  ASSERT_TRUE(rig->sensor.SetExposure(1023, 0));
  // (1023 + 2) >> 2 is 256, one more than the register holds: it stays at 255 (1020 lines).
  EXPECT_EQ(rig->Chip(0x10), 255);
  EXPECT_NEAR(rig->Imaging().exposureSeconds, rig->sensor.GetExposureTime(), 4 * rig->Imaging().rowSeconds);
}

TEST(Ov7660, TheSteppedWriteKeepsAnOverlongInFramePartToWholeSteps) {
  auto rig = BroughtUp();
  // Within the frame the step changes nothing.
  ASSERT_TRUE(rig->sensor.SetExposureStepped(450, 100, 0));
  EXPECT_EQ(rig->Chip(0x10), (450 + 2) >> 2);
  EXPECT_EQ(rig->Chip(0x2D), 0);
  // A frame of more than 1023 lines counts up to 1203 lines as in-frame; beyond the frame's own
  // 1084 lines the stepped write keeps 11 whole steps of 100 and moves the rest to extra lines.
  rig->sensor.WriteField(kOv7660DummyLinesHigh, 2, 0);
  rig->sensor.WriteField(kOv7660DummyLinesLow, 0x40, 0);
  ASSERT_TRUE(rig->sensor.SetExposureStepped(1150, 100, 0));
  EXPECT_EQ(rig->Chip(0x2D), 50);
  ASSERT_TRUE(rig->sensor.SetExposureStepped(1150, 0, 0));  // no step: all in-frame
  EXPECT_EQ(rig->Chip(0x2D), 0);
}

TEST(Ov7660, ColourGainsUseTheTwoSlopeScaleAndLeaveGreenToTheBridge) {
  struct Case {
    double gain;
    LONG code;
    double achieved;
  };
  const Case cases[] = {
      {0.3, 0, 0.3},   {0.5, 4, 0.3 + 4 * 0.7 / 15}, {1.0, 15, 1.0},  {1.02, 15, 1.0},
      {1.03, 18, 1.0 + 0.6 / 14}, {1.6, 31, 1.6},   {2.0, 31, 1.6},  {0.1, 0, 0.3},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Ov7660Sensor::ColorCode(c.gain), c.code) << c.gain;
    EXPECT_NEAR(Ov7660Sensor::ColorGainOfCode(c.code), c.achieved, 1e-12) << c.gain;
  }

  auto rig = BroughtUp();
  EXPECT_EQ(rig->Chip(0x01), 15 * 8);  // ApplyTuning: unity
  EXPECT_EQ(rig->Chip(0x02), 15 * 8);
  ASSERT_TRUE(rig->sensor.SetColorGains(1.2, 0.7, 0.8, 1));
  EXPECT_EQ(rig->Chip(0x02), 22 * 8);
  EXPECT_EQ(rig->Chip(0x01), Ov7660Sensor::ColorCode(0.8) * 8);
  for (const auto& t : rig->SensorLog()) EXPECT_EQ(t.timing, 0x08);
  // The bridge takes the rest of red and blue; green stays at unity on both.
  EXPECT_NEAR(rig->sensor.redGainTotal, 1.2, 0.01);
  EXPECT_NEAR(rig->sensor.blueGainTotal, 0.8, 0.01);
  EXPECT_DOUBLE_EQ(rig->sensor.greenGainTotal, 1.0);
  EXPECT_DOUBLE_EQ(rig->sensor.greenGain, 1.0);
  EXPECT_NEAR(rig->bridge.GetImageParameters().gainFactors[kGreen], 1.0, 1e-12);
  const sim::SensorImaging imaging = rig->Imaging();
  EXPECT_NEAR(imaging.colourGain[0], Ov7660Sensor::ColorGainOfCode(22), 1e-12);

  // Unchanged codes: nothing on the sensor bus.
  rig->Camera().ClearLogs();
  ASSERT_TRUE(rig->sensor.SetColorGains(1.2, 1.3, 0.8, 1));
  EXPECT_TRUE(rig->SensorLog().empty());
}

TEST(Ov7660, TuningRangesAndTheShippedRecord) {
  auto rig = MakeRig<Ov7660Sensor>();
  EXPECT_TRUE(rig->sensor.SetExposureDefault(600));
  EXPECT_EQ(rig->sensor.exposureDefault, 508u);
  EXPECT_TRUE(rig->sensor.SetGainRange(1.0, 31.0));
  EXPECT_FALSE(rig->sensor.SetGainRange(2.0, 16.0));
  EXPECT_FALSE(rig->sensor.SetGainRange(0.9, 2.0));
  EXPECT_FALSE(rig->sensor.SetColorGainScale(1.5, 1.0, 1.0));
  EXPECT_FALSE(rig->sensor.SetColorGainLimits(1.6, 1.0, 1.0, 1.0, 1.0, 1.0));

  const auto values = imaging_test::ShippedValues("OV7660");
  ASSERT_FALSE(values.empty());
  SensorTuning tuning{};
  for (ULONG i = 0; i < kSensorTuningWords; ++i) tuning.words[i] = imaging_test::Word(values, "Sensor", static_cast<int>(i));
  rig->sensor.LoadTuning(&tuning);
  Ov7660Sensor& s = rig->sensor;
  EXPECT_TRUE(s.SetColorGainScale(s.redScale, s.greenScale, s.blueScale));
  EXPECT_TRUE(s.SetColorGainLimits(s.redMax, s.redMin, s.greenMax, s.greenMin, s.blueMax, s.blueMin));
  EXPECT_TRUE(s.SetGainRange(s.gainScale, s.gainMax));
  EXPECT_TRUE(s.SetExposureDefault(s.exposureDefault));
  EXPECT_EQ(s.exposureDefault, 254u);
}

TEST(Ov7660, MirrorFlipWindowAndDefectOrigin) {
  sim::SimConfig config = ConfigFor(sim::SensorKind::Ov7660);
  config.eeprom = sim::EepromContent::Defects;
  config.defectCount = 2;
  Rig rig(AsicWords(), config);
  rig.PowerUp();
  ASSERT_TRUE(rig.sensor.SetMirror(true));
  ASSERT_TRUE(rig.sensor.SetFlip(true));
  EXPECT_EQ(rig.Chip(0x1E) & 0x30, 0x30);
  EXPECT_EQ(rig.Chip(0x03) & 0x0F, 0x05);
  EXPECT_TRUE(rig.Imaging().mirror);
  EXPECT_TRUE(rig.Imaging().flip);

  ASSERT_TRUE(rig.sensor.SetWindow(640, 480, 2, 4, 0, 0));
  EXPECT_EQ(rig.Camera().BridgeRegister(0x12), 3);
  EXPECT_EQ(rig.Camera().BridgeRegister(0x13), 5);
  ULONG width = 0, height = 0, column = 0, row = 0, scale = 9;
  ASSERT_TRUE(rig.sensor.GetBridgeWindow(&width, &height, &column, &row, 0, &scale));
  EXPECT_EQ(column, 2u);
  EXPECT_EQ(row, 4u);
  EXPECT_EQ(width, 640u);

  // Window origin: column (0x17 = 0x10) x 8 + 0x32 bits 2-0 (4); row (0x19 = 2) x 4 + 0x03 bits
  // 1-0 (1 while flipped).
  rig.eeprom.LoadDefects();
  rig.Camera().ClearLogs();
  ASSERT_TRUE(rig.sensor.LoadDefectTable());
  std::vector<uint16_t> uploaded;
  for (const sim::ControlRecord& r : rig.Camera().ControlLog())
    if (!r.IsIn() && r.wValue == 0x40 && r.data.size() == 2) uploaded.push_back(r.data[0] | (r.data[1] & 3) << 8);
  std::vector<uint16_t> expected;
  for (const sim::DefectPosition& d : rig.Camera().Defects()) {
    expected.push_back(static_cast<uint16_t>(d.column - 132 - 3 + 1) & 0x3FF);
    expected.push_back(static_cast<uint16_t>(d.row - 9 - 5 + 1) & 0x3FF);
  }
  EXPECT_EQ(uploaded, expected);
}

}  // namespace
}  // namespace ov76xx_test

namespace ov76xx_test {
namespace {

TEST(Ov7660, AnAlternateSettingOutsideThePacketTableCountsAsTheFirst) {
  AsicWords outside, first;
  outside.words[0] = 1000;
  first.words[0] = 0;
  auto a = MakeRig<Ov7660Sensor>(outside);
  auto b = MakeRig<Ov7660Sensor>(first);
  a->PowerUp();
  b->PowerUp();
  const double outsideRate = a->sensor.SetFrameRate(25.0);
  EXPECT_DOUBLE_EQ(outsideRate, b->sensor.SetFrameRate(25.0));
  EXPECT_NEAR(outsideRate - 0.1, 25.0, 0.1);
}

TEST(Ov7660, ANarrowPacketSizeRunsTheChipWithinItsBudget) {
  // 128-byte packets carry 128,000 / 24,892 = 5.1 frames per second. The 25 asked is held to that,
  // and the divider search finds the clock for it; the rate reported is the one the chip runs.
  AsicWords narrow;
  narrow.words[0] = 1;
  auto rig = MakeRig<Ov7660Sensor>(narrow);
  rig->PowerUp();
  const double reported = rig->sensor.SetFrameRate(25.0);
  EXPECT_NEAR(rig->Imaging().frameRate, reported - 0.1, 1e-9);
  EXPECT_LE(reported - 0.1, 128000.0 / 24892.0);
  EXPECT_GT(reported - 0.1, 4.5);
}

}  // namespace
}  // namespace ov76xx_test
