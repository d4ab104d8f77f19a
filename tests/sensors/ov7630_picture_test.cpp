// OV7630 exposure, gain and colour gains, and the tuning sequence with the shipped values.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <string>

#include "tests/sensors/rig.h"

namespace sensor_test {
namespace {

// Checks how requested exposure, gain and colour values are limited, rounded to chip codes and
// reported back, and how the tuning sequence sends them. Apart from the last, the tests start from
// a rig whose tuning is loaded but not applied and whose logs are empty, so later traffic comes
// from the test's own calls. The exposure and gain setters return whether a code went out, not
// whether the request was taken, while the colour setter also succeeds when just the bridge moves.
std::unique_ptr<Rig> TunedRig() {
  auto rig = MakeRig();
  const SensorTuning tuning = TypicalTuning();
  rig->sensor.LoadTuning(&tuning);
  rig->camera.ClearLogs();
  return rig;
}

size_t SensorWriteCount(const FakeCamera& camera) { return camera.SensorWrites().size(); }

// ---------------------------------------------------------------- exposure
TEST(Ov7630Exposure, ShortRequestsBecomeOneLineAndLongOnesTheFrame) {
  struct Case {
    ULONG request;
    bool halfFrame;
    ULONG lines;
    int code;  // register 0x10, -1: nothing written
  };
  // Four lines make one code step. A request of 0 is raised to one line, and (1 + 2) >> 2 = 0; 100
  // gives 102 >> 2 = 25; 600 is cut to 525 or, in half-frame mode, to 262, where 264 >> 2 = 66.
  const Case cases[] = {
      {0, false, 1, -1},      // one line rounds to code 0, which the register already holds
      {1, false, 1, -1},
      {600, false, 525, 131},  // (525 + 2) >> 2
      {600, true, 262, 66},    // 262-line mode
      {100, false, 100, 25},
  };
  for (const Case& c : cases) {
    auto rig = TunedRig();
    if (c.halfFrame) {
      rig->sensor.WriteField(kOv7630HalfFrame, 1, 0);
      // Drops the mode write, which would otherwise spoil the count of one write below.
      rig->camera.ClearLogs();
    }
    EXPECT_EQ(rig->sensor.SetExposure(c.request, 0), c.code >= 0) << c.request;
    EXPECT_EQ(rig->sensor.exposure, c.lines) << c.request;
    if (c.code >= 0) {
      EXPECT_EQ(rig->camera.chip[0x10], c.code) << c.request;
      EXPECT_EQ(SensorWriteCount(rig->camera), 1u);
    } else {
      EXPECT_TRUE(rig->camera.log.empty()) << c.request;
    }
  }
}

TEST(Ov7630Exposure, AnUnchangedCodeChangesTheExposureButWritesNothing) {
  auto rig = TunedRig();
  ASSERT_TRUE(rig->sensor.SetExposure(8, 2));  // (8 + 2) >> 2 = 2
  EXPECT_EQ(rig->camera.busLog.back().timing, 0x6);  // flags 2: options 1 and 2
  rig->camera.ClearLogs();
  // Lines are finer than codes, so false here means that nothing was sent, not that the new
  // exposure was dropped.
  EXPECT_FALSE(rig->sensor.SetExposure(9, 2));  // (9 + 2) >> 2 = 2 as well
  EXPECT_EQ(rig->sensor.exposure, 9u);
  EXPECT_TRUE(rig->camera.log.empty());
  // The same exposure again is refused before the code is looked at.
  EXPECT_FALSE(rig->sensor.SetExposure(9, 2));
  EXPECT_TRUE(rig->camera.log.empty());
}

TEST(Ov7630Exposure, ExposureDefaultAcceptsUpToAFullFrame) {
  auto rig = TunedRig();
  EXPECT_TRUE(rig->sensor.SetExposureDefault(525));
  EXPECT_EQ(rig->sensor.exposureDefault, 525u);
  EXPECT_FALSE(rig->sensor.SetExposureDefault(526));
  EXPECT_EQ(rig->sensor.exposureDefault, 525u);
}

// ---------------------------------------------------------------- gain
TEST(Ov7630Gain, CodesHaveTwoDoublingStepsAndSixteenFineSteps) {
  struct Case {
    double scale;
    double maximum;
    double request;
    int code;
    double achieved;
  };
  // Bits 4 and 5 each double the gain and bits 3-0 add sixteenths. 7.0 uses both doublings: 7 / 4
  // = 1.75 and 0.75 x 16 = 12, so 0x30 | 0x0C = 0x3C. 1.9375 is nearer to 2.0 than a sixteenth
  // step can show, so it moves up to 0x10 instead of overflowing the fine steps.
  const Case cases[] = {
      {1.0, 7.0, 1.0, 0x00, 1.0},
      {1.0, 7.0, 0.2, 0x00, 1.0},       // below 1 counts as 1
      {1.0, 7.0, 1.5, 0x08, 1.5},
      {1.0, 7.0, 1.9375, 0x10, 2.0},    // 1.9375 starts the doubled range
      {1.0, 7.0, 3.0, 0x18, 3.0},
      {1.0, 7.0, 4.0, 0x30, 4.0},       // 4.0 / 4 = 1.0: fine steps 0
      {1.0, 7.0, 7.0, 0x3C, 7.0},
      {1.0, 7.0, 20.0, 0x3C, 7.0},      // above gainMax counts as gainMax
      {2.0, 3.5, 2.0, 0x30, 2.0},       // x = 4.0, gain = 4.0 / gainScale
      {1.0, 7.0, 1.03, 0x00, 1.0},      // rounds to the nearest sixteenth
      {1.0, 7.0, 1.04, 0x01, 1.0625},
  };
  for (const Case& c : cases) {
    auto rig = TunedRig();
    ASSERT_TRUE(rig->sensor.SetGainRange(c.scale, c.maximum));
    // The register starts at code 0, so a request that rounds to 0 sends nothing and returns
    // false.
    EXPECT_EQ(rig->sensor.SetGain(c.request, 0), c.code != 0) << c.request;
    EXPECT_EQ(rig->sensor.FieldValue(kOv7630Gain), c.code) << c.request;
    EXPECT_EQ(rig->camera.chip[0x00], c.code) << c.request;
    EXPECT_DOUBLE_EQ(rig->sensor.gain, c.achieved) << c.request;
  }
}

TEST(Ov7630Gain, AnUnchangedCodeIsNotWrittenButTheGainIsStillReported) {
  auto rig = TunedRig();
  rig->sensor.gainMax = 7.0;
  rig->sensor.gainScale = 1.0;
  ASSERT_TRUE(rig->sensor.SetGain(4.0, 5));
  EXPECT_EQ(rig->camera.busLog.back().timing, 0xD);  // flags 5: options 0, 2 and 3
  rig->camera.ClearLogs();
  // Cleared by hand so that the 4.0 below must come from the next call. 4.01 / 4 rounds to fine
  // step 0, and the achieved gain is reported, not the requested one.
  rig->sensor.gain = 0.0;
  EXPECT_FALSE(rig->sensor.SetGain(4.01, 5));
  EXPECT_TRUE(rig->camera.log.empty());
  EXPECT_DOUBLE_EQ(rig->sensor.gain, 4.0);
}

TEST(Ov7630Gain, GainRangeLimits) {
  struct Case {
    double scale, maximum;
    bool accepted;
  };
  // Scale times maximum may reach 7.75, the top code's 4 x (1 + 15/16): 3.875 x 2.0 passes, 4.0 x
  // 2.0 = 8 does not. The scale of 0.9 and the maximum of 1.9 are refused although their products
  // are small.
  const Case cases[] = {{1.0, 7.0, true},  {1.0, 7.75, true}, {1.0, 7.8, false}, {0.9, 2.0, false},
                        {3.875, 2.0, true}, {4.0, 2.0, false}, {1.0, 1.9, false}, {2.0, 3.875, true}};
  for (const Case& c : cases) {
    auto rig = TunedRig();
    // No case uses 0.5, so a refusal that changed either member would show.
    rig->sensor.gainScale = 0.5;
    rig->sensor.gainMax = 0.5;
    EXPECT_EQ(rig->sensor.SetGainRange(c.scale, c.maximum), c.accepted) << c.scale << " " << c.maximum;
    EXPECT_EQ(rig->sensor.gainScale, c.accepted ? c.scale : 0.5);
    EXPECT_EQ(rig->sensor.gainMax, c.accepted ? c.maximum : 0.5);
  }
}

// ---------------------------------------------------------------- colour gains
TEST(Ov7630Color, ScaleAndLimitRanges) {
  auto rig = TunedRig();
  EXPECT_TRUE(rig->sensor.SetColorGainScale(0.5, 1.0, 1.49));
  // 1.5 is refused as a scale though accepted as a limit further down. One bad channel refuses all
  // three, so blue keeps 1.49.
  EXPECT_FALSE(rig->sensor.SetColorGainScale(1.0, 1.5, 1.0));
  EXPECT_FALSE(rig->sensor.SetColorGainScale(0.49, 1.0, 1.0));
  EXPECT_DOUBLE_EQ(rig->sensor.blueScale, 1.49);

  EXPECT_TRUE(rig->sensor.SetColorGainLimits(1.5, 0.5, 1.0, 1.0, 1.2, 0.8));
  EXPECT_FALSE(rig->sensor.SetColorGainLimits(1.51, 0.5, 1.0, 1.0, 1.2, 0.8));
  EXPECT_FALSE(rig->sensor.SetColorGainLimits(1.0, 1.1, 1.0, 1.0, 1.2, 0.8));  // max below min
  EXPECT_DOUBLE_EQ(rig->sensor.redMax, 1.5);
  EXPECT_DOUBLE_EQ(rig->sensor.blueMin, 0.8);
}

TEST(Ov7630Color, RedAndBlueGoToTheChipInOneRunTheRestToTheBridge) {
  auto rig = TunedRig();
  ASSERT_TRUE(rig->sensor.SetColorGains(1.0, 1.0, 2.0, 1));
  // Red 1.0 -> code 16; blue 2.0 -> 1.5 -> limit 1.4 -> code 28. One transaction for 0x01, 0x02.
  const std::vector<BusRecord> expected = {{0x21, false, 0x01, {28 << 3, 16 << 3}, 0x8}};
  EXPECT_EQ(rig->camera.busLog, expected);
  // A code c stands for c / 31 + 0.5, and the bridge makes up the rounding: red 1.0 becomes code
  // 16, about 1.016, so the bridge factor is about 0.984 and the product is 1.0 again.
  const double redChip = 16 / 31.0 + 0.5;
  const double blueChip = 28 / 31.0 + 0.5;
  const ImageParameters& image = rig->bridge.GetImageParameters();
  EXPECT_DOUBLE_EQ(image.gainFactors[kRed], 1.0 / redChip);
  EXPECT_DOUBLE_EQ(image.gainFactors[kGreen], 1.0);
  EXPECT_DOUBLE_EQ(image.gainFactors[kBlue], 1.4 / blueChip);
  EXPECT_DOUBLE_EQ(rig->sensor.redGainTotal, 1.0);
  EXPECT_DOUBLE_EQ(rig->sensor.blueGainTotal, 1.4);
  EXPECT_DOUBLE_EQ(rig->sensor.greenGainTotal, 1.0);
  EXPECT_DOUBLE_EQ(rig->sensor.redGain, 1.0);
  EXPECT_DOUBLE_EQ(rig->sensor.blueGain, 1.4);
}

TEST(Ov7630Color, UnchangedCodesStayOffTheSensorBusButStillMoveTheBridge) {
  auto rig = TunedRig();
  ASSERT_TRUE(rig->sensor.SetColorGains(1.0, 1.0, 1.0, 0));
  rig->camera.ClearLogs();
  // 0.51 x 31 + 0.5 = 16.31 still truncates to 16, and green's 1.1 causes no sensor write either.
  ASSERT_TRUE(rig->sensor.SetColorGains(1.01, 1.1, 1.0, 0));  // red code stays 16
  EXPECT_TRUE(rig->camera.busLog.empty());
  bool redRegisterWritten = false;
  for (const RegisterAccess& a : rig->camera.log) redRegisterWritten |= a.write && a.first == 0x05;
  EXPECT_TRUE(redRegisterWritten);
  const double redChip = 16 / 31.0 + 0.5;
  EXPECT_DOUBLE_EQ(rig->bridge.GetImageParameters().gainFactors[kRed], 1.01 / redChip);
  EXPECT_DOUBLE_EQ(rig->sensor.redGainTotal, 1.01);
  EXPECT_DOUBLE_EQ(rig->sensor.greenGain, 1.1);
}

TEST(Ov7630Color, OnlyTheChangedChannelIsWritten) {
  auto rig = TunedRig();
  ASSERT_TRUE(rig->sensor.SetColorGains(1.0, 1.0, 1.0, 0));
  rig->camera.ClearLogs();
  ASSERT_TRUE(rig->sensor.SetColorGains(1.2, 1.0, 1.0, 0));
  // 0.7 x 31 + 0.5 = 22.2, so code 22, held in bits 7-3. Blue's code is unchanged, so register
  // 0x01 stays out of the run.
  const int red = (int)((1.2 - 0.5) * 31 + 0.5);
  EXPECT_EQ(rig->camera.busLog, (std::vector<BusRecord>{{0x21, false, 0x02, {(uint8_t)(red << 3)}, 0}}));
}

// ---------------------------------------------------------------- the tuning sequence
TEST(Ov7630Tuning, ApplyTuningForcesExposureGainAndColourWrites) {
  auto rig = TunedRig();
  // The chip already holds what the tuning asks for: the writes must go out all the same.
  rig->sensor.WriteField(kOv7630Exposure, (262 + 2) >> 2, 0);
  rig->camera.ClearLogs();
  ASSERT_TRUE(rig->sensor.ApplyTuning());  // no defects: the defect step succeeds
  EXPECT_FALSE(rig->sensor.ApplyingTuning());
  EXPECT_EQ(rig->sensor.exposureDefault, 262u);
  EXPECT_EQ(rig->sensor.exposure, 262u);
  EXPECT_DOUBLE_EQ(rig->sensor.gain, 1.0);
  EXPECT_EQ(rig->camera.chip[0x10], 66);
  EXPECT_EQ(rig->camera.chip[0x00], 0);
  EXPECT_EQ(rig->camera.chip[0x02], 16 << 3);
  EXPECT_EQ(rig->camera.chip[0x01], 16 << 3);
  EXPECT_EQ(rig->camera.chip[0x12] & 0x50, 0x40);  // mirror off, driven inverted
  EXPECT_EQ(rig->camera.chip[0x75] & 0x80, 0x80);  // flip off, driven inverted
  std::vector<uint8_t> order;
  for (const BusRecord& r : rig->camera.SensorWrites()) order.push_back(r.reg);
  // Mirror, flip, exposure, gain, then colour. The colour run starts at 0x01 and carries 0x02 with
  // it, so red has no entry of its own.
  EXPECT_EQ(order, (std::vector<uint8_t>{0x12, 0x75, 0x10, 0x00, 0x01}));
}

TEST(Ov7630Tuning, ARefusedValueDoesNotStopTheSequence) {
  auto rig = TunedRig();
  SensorTuning bad = TypicalTuning();
  bad.words[kTuningGainScale] = 80000;  // 8 x 7 is beyond the chip's 7.75
  rig->sensor.LoadTuning(&bad);
  EXPECT_FALSE(rig->sensor.SetGainRange(rig->sensor.gainScale, rig->sensor.gainMax));
  rig->camera.ClearLogs();
  EXPECT_TRUE(rig->sensor.ApplyTuning());
  EXPECT_EQ(rig->camera.chip[0x10], 66);
  // Colour comes last in the sequence, so its code shows that a refused gain range did not cut the
  // sequence short.
  EXPECT_EQ(rig->camera.chip[0x02], 16 << 3);
}

// The OV7630's Sensor record from the installation data.
std::map<std::string, ULONG> ShippedSensorRecord() {
  std::ifstream in(ORBCAM_INSTALL_REG);
  std::map<std::string, ULONG> values;
  std::string line;
  bool inKey = false;
  const std::regex value(R"re("(Sensor\d{4})"=dword:([0-9a-fA-F]{8}))re");
  while (std::getline(in, line)) {
    if (!line.empty() && line[0] == '[') inKey = line.find("\\DefaultSettings\\OV7630]") != std::string::npos;
    std::smatch m;
    if (inKey && std::regex_search(line, m, value)) values[m[1]] = (ULONG)std::stoul(m[2], nullptr, 16);
  }
  return values;
}

TEST(Ov7630Tuning, TheShippedRecordIsAcceptedWhole) {
  const std::map<std::string, ULONG> record = ShippedSensorRecord();
  ASSERT_EQ(record.size(), (size_t)kSensorTuningWords);
  SensorTuning tuning{};
  for (ULONG i = 0; i < kSensorTuningWords; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "Sensor%04u", (unsigned)i);
    // The lookup throws if a number is missing, which the size check alone would not notice if a
    // name outside the range took its place.
    tuning.words[i] = record.at(name);
  }
  auto rig = MakeRig();
  Ov7630Sensor& s = rig->sensor;
  s.LoadTuning(&tuning);
  // ApplyTuning returns true even after a refused value, so the loaded values first go through
  // their setters one by one, where a refusal shows.
  EXPECT_TRUE(s.SetColorGainScale(s.redScale, s.greenScale, s.blueScale));
  EXPECT_TRUE(s.SetColorGainLimits(s.redMax, s.redMin, s.greenMax, s.greenMin, s.blueMax, s.blueMin));
  EXPECT_TRUE(s.SetGainRange(s.gainScale, s.gainMax));
  EXPECT_TRUE(s.SetExposureDefault(s.exposureDefault));
  EXPECT_TRUE(s.ApplyTuning());
  // Neutral colour and unity gain land on the chip's middle codes and need little bridge help.
  EXPECT_DOUBLE_EQ(s.gain, 1.0);
  EXPECT_NEAR(s.redGainTotal, 1.0, 1e-12);
  EXPECT_NEAR(s.blueGainTotal, 1.0, 1e-12);
}

}  // namespace
}  // namespace sensor_test
