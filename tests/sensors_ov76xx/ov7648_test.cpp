// The OV7648 object on the simulated OV7648: identification, bring-up, exposure with its extra
// lines, gain ranges, the two-slope colour gains, mirror and flip, the window and the frame rate.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "tests/imaging/install_data.h"
#include "tests/sensors/fake_camera.h"
#include "tests/sensors_ov76xx/sim_rig.h"

namespace ov76xx_test {
namespace {

using Rig = SimRig<Ov7648Sensor>;

// The tuning is loaded before power-up and applied after it. The logs are cleared last, so a test
// sees only its own traffic. No frame rate is set here; tests that depend on timing call
// SetFrameRate themselves.
std::unique_ptr<Rig> BroughtUp() {
  auto rig = MakeRig<Ov7648Sensor>();
  const SensorTuning tuning = ShippedOv7648Tuning();
  rig->sensor.LoadTuning(&tuning);
  rig->PowerUp();
  rig->sensor.ApplyTuning();
  rig->Camera().ClearLogs();
  return rig;
}

TEST(Ov7648, IdentifyKnowsBothRevisionsAndNothingElse) {
  auto rig = MakeRig<Ov7648Sensor>();
  EXPECT_TRUE(rig->sensor.Identify());
  rig->Camera().CorruptSensorIdentification(true);
  EXPECT_FALSE(rig->sensor.Identify());

  // Only the low product byte changes between the cases: 0x48 and 0x49 are the accepted revisions,
  // while 0x31 and 0x60 must be refused.
  for (const auto& [productLow, known] : {std::pair{0x48, true}, {0x49, true}, {0x31, false}, {0x60, false}}) {
    sensor_test::FakeCamera camera;
    sensor_test::LoadOv7630Identity(camera, static_cast<uint8_t>(productLow));
    BridgeIo bridge(&camera);
    // ConfigureBridge is not called on this bridge, so the slave address is written by hand before
    // Identify uses the sensor bus.
    bridge.WriteField(kFieldBusSlave, kSensorSlave);
    ConfigEeprom eeprom(&bridge);
    Ov7648Sensor sensor(&bridge, &eeprom);
    EXPECT_EQ(sensor.Identify(), known) << std::hex << productLow;
  }
}

TEST(Ov7648, BridgeSetUpFollowsTheTuningAndTheVariant) {
  struct Case {
    ULONG setupFlag;
    int variant;
    uint8_t bit1;  // bridge register 0x01 bit 1
    uint8_t bit2;  // bridge register 0x02 bit 2
  };
  // ASIC word 34 set to 1 clears bit 1 of bridge register 0x01. Variants 1 and 3 set bit 2 of
  // register 0x02, while 0 and 4 leave it clear. The registers checked after these two must be the
  // same in every case.
  for (const Case& c : {Case{0, 0, 0x02, 0x00}, Case{1, 0, 0x00, 0x00}, Case{0, 1, 0x02, 0x04}, Case{0, 3, 0x02, 0x04},
                        Case{0, 4, 0x02, 0x00}}) {
    AsicWords asic;
    asic.words[34] = c.setupFlag;
    auto rig = MakeRig<Ov7648Sensor>(asic);
    // The variant has to be set before ConfigureBridge, whose register values depend on it.
    rig->bridge.SetVariant(c.variant);
    ASSERT_TRUE(rig->sensor.ConfigureBridge());
    EXPECT_EQ(rig->Camera().BridgeRegister(0x01) & 0x02, c.bit1) << c.setupFlag << "/" << c.variant;
    EXPECT_EQ(rig->Camera().BridgeRegister(0x02) & 0x04, c.bit2) << c.setupFlag << "/" << c.variant;
    EXPECT_EQ(rig->Camera().BridgeRegister(0x09) & 0x7F, kSensorSlave);
    EXPECT_EQ(rig->Camera().BridgeRegister(0x18) & 0x0F, 0x0B);
    EXPECT_EQ(rig->Camera().BridgeRegister(0x04) & 0x3F, 26);
    EXPECT_EQ(rig->Camera().BridgeRegister(0xD4) & 0x7F, 96);
  }
}

TEST(Ov7648, PowerSequencesAndStartUpValuesReachTheChip) {
  auto rig = MakeRig<Ov7648Sensor>();
  rig->PowerUp();
  EXPECT_EQ(rig->Chip(0x76) & 0x20, 0);   // out of standby
  EXPECT_EQ(rig->Chip(0x12) & 0x80, 0);   // reset pulse over
  // One register of every start-up step.
  EXPECT_EQ(rig->Chip(0x03) & 0xF0, 0xA0);
  // The mask leaves out bits 5 to 0, which hold the prescaler and change with the frame rate.
  EXPECT_EQ(rig->Chip(0x11) & 0xC0, 0x80);
  EXPECT_EQ(rig->Chip(0x15) & 0xFD, 0x84);
  // The defect upload test further down counts on this start-up row origin.
  EXPECT_EQ(rig->Chip(0x19), 0xBA);
  EXPECT_EQ(rig->Chip(0x23) & 0xFF, 0xDE);
  EXPECT_EQ(rig->Chip(0x31), 0xC4);
  EXPECT_EQ(rig->Chip(0x62), 0x88);
  EXPECT_EQ(rig->Chip(0x77), 0xB5);
  EXPECT_EQ(rig->Chip(0x21), 0x86);
  EXPECT_EQ(rig->Camera().BridgeRegister(0x17) & 0x20, 0x20);  // sensor clock on

  // Power-down sets the standby bit that power-up cleared and stops the sensor clock at the
  // bridge.
  ASSERT_TRUE(rig->sensor.PowerDown());
  EXPECT_EQ(rig->Chip(0x76) & 0x20, 0x20);
  EXPECT_EQ(rig->Camera().BridgeRegister(0x17) & 0x20, 0);
  // Within the mask, bits 0 and 5 must be set and bit 6, which selects 48 MHz, must be clear.
  EXPECT_EQ(rig->Camera().BridgeRegister(0x01) & 0x61, 0x21);
}

TEST(Ov7648, ExposureBeyondTheFrameGoesIntoExtraLines) {
  struct Case {
    bool halfFrame;
    ULONG value;
    ULONG exposure;  // lines kept
    uint8_t code;    // register 0x10
    uint8_t extra;   // register 0x16
  };
  // The in-frame part is coded in units of four lines, rounded: 262 gives (262 + 2) >> 2 = 66.
  // With 600 lines, 525 stay in the frame as code 131 and 75 become extra lines. The extra
  // register ends at 255, so 5000 is held at 525 + 255 = 780, or 600 at 262 + 255 = 517 in
  // half-frame mode. A value of 0 is raised to one line.
  const Case cases[] = {
      {false, 0, 1, 0, 0},       {false, 1, 1, 0, 0},      {false, 262, 262, 66, 0}, {false, 525, 525, 131, 0},
      {false, 600, 600, 131, 75}, {false, 5000, 780, 131, 255}, {true, 262, 262, 66, 0}, {true, 600, 517, 66, 255},
  };
  for (const Case& c : cases) {
    auto rig = BroughtUp();
    rig->sensor.WriteField(36, c.halfFrame ? 1 : 0, 0);  // register 0x14 bit 5
    rig->sensor.SetExposure(c.value, 0);
    EXPECT_EQ(rig->sensor.exposure, c.exposure) << c.value;
    EXPECT_EQ(rig->Chip(0x10), c.code) << c.value;
    EXPECT_EQ(rig->Chip(0x16), c.extra) << c.value;
    // Extra lines lengthen the frame itself: 600 lines of exposure give a frame of 525 + 75 = 600.
    EXPECT_EQ(rig->sensor.GetFrameLength(), (c.halfFrame ? 262u : 525u) + c.extra);
  }
}

TEST(Ov7648, ExposureWritesOnlyWhatChangedAndReportsIt) {
  auto rig = BroughtUp();
  ASSERT_TRUE(rig->sensor.SetExposure(600, 2));
  std::vector<sim::BusTransaction> log = rig->SensorLog();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].reg, 0x10);
  EXPECT_EQ(log[1].reg, 0x16);
  for (const auto& t : log) EXPECT_EQ(t.timing, 0x06);  // flag bit 1: option bits 1 and 2

  rig->Camera().ClearLogs();
  // The result tells whether anything was written, not whether the call succeeded, so repeating a
  // value returns false.
  EXPECT_FALSE(rig->sensor.SetExposure(600, 2));
  EXPECT_TRUE(rig->SensorLog().empty());

  // 610 lines keep the in-frame code: only the extra lines go out.
  EXPECT_TRUE(rig->sensor.SetExposure(610, 0));
  log = rig->SensorLog();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].reg, 0x16);
  EXPECT_EQ(rig->Chip(0x16), 85);
}

TEST(Ov7648, GainRangesSwitchOnlyAboveTheirBoundaries) {
  struct Case {
    double x;
    uint8_t code;
    double gain;
  };
  // The low four bits add sixteenths and the bits above them select the range: 0x0F is 1 + 15/16 =
  // 1.9375, 0x1F is 2 x 1.9375 = 3.875 and 0x3C is 4 x (1 + 12/16) = 7.0. A request of 9.0 is held
  // at 7.0, and the sensor's gain reports the value reached, not the one asked for.
  const Case cases[] = {
      {1.0, 0x00, 1.0},   {1.9375, 0x0F, 1.9375}, {2.0, 0x10, 2.0},  {3.875, 0x1F, 3.875},
      {4.0, 0x30, 4.0},   {7.0, 0x3C, 7.0},       {9.0, 0x3C, 7.0},
  };
  for (const Case& c : cases) {
    auto rig = BroughtUp();
    rig->sensor.SetGain(c.x, 0);
    EXPECT_EQ(rig->Chip(0x00) & 0x3F, c.code) << c.x;
    EXPECT_DOUBLE_EQ(rig->sensor.gain, c.gain) << c.x;
  }
}

TEST(Ov7648, ColourGainsUseTheTwoSlopeScale) {
  struct Case {
    double gain;
    LONG code;
    double achieved;
  };
  // Below 1.0 the scale goes up by two codes per step of 0.8/13, from code 1 at 0.2 to code 27 at
  // 1.0. So 0.5 is 4.875 steps up, rounds to 5 and gives code 11. From code 33 at 1.05 each code
  // adds 0.025, which puts 1.5 at 33 + 18 = 51. 1.02 falls back to code 27, and requests above 1.8
  // stay at code 63.
  const Case cases[] = {
      {0.2, 1, 0.2}, {0.5, 11, 0.2 + 5 * 0.8 / 13}, {1.0, 27, 1.0}, {1.02, 27, 1.0},
      {1.05, 33, 1.05}, {1.5, 51, 1.5}, {1.8, 63, 1.8}, {3.0, 63, 1.8},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Ov7648Sensor::ColorCode(c.gain), c.code) << c.gain;
    EXPECT_NEAR(Ov7648Sensor::ColorGainOfCode(c.code), c.achieved, 1e-12) << c.gain;
  }

  auto rig = BroughtUp();
  ASSERT_TRUE(rig->sensor.SetColorGains(1.0, 1.0, 1.5, 1));
  // The code sits in bits 7 to 2 of the register, so 27 is stored as 27 << 2 = 108.
  EXPECT_EQ(rig->Chip(0x02), 108);  // red: code 27
  EXPECT_EQ(rig->Chip(0x01), 51 << 2);
  EXPECT_NEAR(rig->sensor.redGainTotal, 1.0, 1e-9);
  EXPECT_NEAR(rig->sensor.blueGainTotal, 1.5, 0.02);
  EXPECT_NEAR(rig->sensor.greenGain, 1.0, 1e-9);
  for (const auto& t : rig->SensorLog()) EXPECT_EQ(t.timing, 0x08);  // flag bit 0: option bit 3

  // The same gains again: the chip is not written, the bridge's share still is.
  rig->Camera().ClearLogs();
  // Unlike SetExposure, this returns true even when the chip's values are unchanged.
  ASSERT_TRUE(rig->sensor.SetColorGains(1.0, 1.0, 1.5, 1));
  EXPECT_TRUE(rig->SensorLog().empty());
}

TEST(Ov7648, ColourGainLimitsComeBeforeTheScale) {
  auto rig = BroughtUp();
  ASSERT_TRUE(rig->sensor.SetColorGainScale(1.5, 1.0, 1.0));
  // 2.0 is limited to the maximum 1.7 first, then scaled to 2.55 and held at the chip's 1.8.
  rig->sensor.SetColorGains(2.0, 1.0, 1.0, 0);
  // The order shows in the result: scaling first would give 3.0, then the limit 1.7, which is code
  // 59 instead of 63.
  EXPECT_EQ(rig->Chip(0x02), 63 << 2);
  // 0.5 scaled by 1.5 gives 0.75, which the minimum 0.3 does not touch.
  rig->sensor.SetColorGains(0.5, 1.0, 1.0, 0);
  // 0.75 is about 8.94 steps of 0.8/13 above 0.2, which rounds to 9 and gives code 19.
  EXPECT_EQ(rig->Chip(0x02), Ov7648Sensor::ColorCode(0.75) << 2);
}

TEST(Ov7648, TuningRangesAreInclusive) {
  auto rig = MakeRig<Ov7648Sensor>();
  EXPECT_TRUE(rig->sensor.SetColorGainScale(0.2, 1.8, 1.0));
  EXPECT_FALSE(rig->sensor.SetColorGainScale(0.19, 1.0, 1.0));
  EXPECT_FALSE(rig->sensor.SetColorGainScale(1.0, 1.81, 1.0));
  // Each colour's maximum comes before its minimum. The two may be equal, but a maximum below the
  // minimum is refused, as in the next call.
  EXPECT_TRUE(rig->sensor.SetColorGainLimits(1.8, 0.2, 1.0, 1.0, 1.0, 1.0));
  EXPECT_FALSE(rig->sensor.SetColorGainLimits(0.5, 0.6, 1.0, 1.0, 1.0, 1.0));
  EXPECT_TRUE(rig->sensor.SetGainRange(1.0, 7.75));
  // Refused although a maximum of 4.0 alone lies well below the 7.75 accepted above, so the scale
  // counts too.
  EXPECT_FALSE(rig->sensor.SetGainRange(2.0, 4.0));
  // The limit is the 525 lines of a full frame: a default exposure may not need extra lines.
  EXPECT_TRUE(rig->sensor.SetExposureDefault(525));
  EXPECT_FALSE(rig->sensor.SetExposureDefault(526));
}

TEST(Ov7648, TheShippedSensorRecordIsAccepted) {
  const auto values = imaging_test::ShippedValues("OV7648");
  // Stops here if the installation data has no such key; otherwise the checks below would run on a
  // record of zeros.
  ASSERT_FALSE(values.empty());
  SensorTuning tuning{};
  for (ULONG i = 0; i < kSensorTuningWords; ++i) tuning.words[i] = imaging_test::Word(values, "Sensor", static_cast<int>(i));
  auto rig = MakeRig<Ov7648Sensor>();
  rig->sensor.LoadTuning(&tuning);
  Ov7648Sensor& s = rig->sensor;
  EXPECT_TRUE(s.SetColorGainScale(s.redScale, s.greenScale, s.blueScale));
  EXPECT_TRUE(s.SetColorGainLimits(s.redMax, s.redMin, s.greenMax, s.greenMin, s.blueMax, s.blueMin));
  EXPECT_TRUE(s.SetGainRange(s.gainScale, s.gainMax));
  EXPECT_TRUE(s.SetExposureDefault(s.exposureDefault));
}

TEST(Ov7648, MirrorAndFlipDriveTheChipUninverted) {
  auto rig = BroughtUp();
  ASSERT_TRUE(rig->sensor.SetFlip(true));
  EXPECT_EQ(rig->Chip(0x75) & 0x80, 0x80);
  // Flipping also moves the chip's first window row from 2 to 3, and turning it off must move it
  // back.
  EXPECT_EQ(rig->Chip(0x19), 3);
  ASSERT_TRUE(rig->sensor.SetFlip(false));
  EXPECT_EQ(rig->Chip(0x75) & 0x80, 0);
  EXPECT_EQ(rig->Chip(0x19), 2);
  ASSERT_TRUE(rig->sensor.SetMirror(true));
  EXPECT_EQ(rig->Chip(0x12) & 0x40, 0x40);
  EXPECT_TRUE(rig->Imaging().mirror);
  ASSERT_TRUE(rig->sensor.SetMirror(false));
  EXPECT_EQ(rig->Chip(0x12) & 0x40, 0);
  EXPECT_FALSE(rig->Imaging().flip);
}

TEST(Ov7648, WindowStartsOneRowDownAndReportsItBack) {
  auto rig = BroughtUp();
  // A non-zero fifth argument is refused.
  EXPECT_FALSE(rig->sensor.SetWindow(640, 480, 0, 0, 1, 0));
  // A request larger than the picture is cut to 640 x 480. The bridge holds the sizes in units of
  // 16 pixels, here 40 and 30, and the start row 4 is stored as 5.
  ASSERT_TRUE(rig->sensor.SetWindow(800, 600, 2, 4, 0, 0));
  EXPECT_EQ(rig->Camera().BridgeRegister(0x12), 2);
  EXPECT_EQ(rig->Camera().BridgeRegister(0x13), 5);
  EXPECT_EQ(rig->Camera().BridgeRegister(0x15), 640 / 16);
  EXPECT_EQ(rig->Camera().BridgeRegister(0x16), 480 / 16);
  // scale starts at 9 so that the 0 expected below proves it was written.
  ULONG width = 0, height = 0, column = 0, row = 0, scale = 9;
  ASSERT_TRUE(rig->sensor.GetBridgeWindow(&width, &height, &column, &row, 0, &scale));
  EXPECT_EQ(width, 640u);
  EXPECT_EQ(height, 480u);
  EXPECT_EQ(column, 2u);
  EXPECT_EQ(row, 3u);  // 5 - 2 upright
  EXPECT_EQ(scale, 0u);
  // No new SetWindow follows, so the bridge still holds row 5 and only the amount subtracted
  // changes.
  rig->sensor.SetFlip(true);
  ASSERT_TRUE(rig->sensor.GetBridgeWindow(&width, &height, &column, &row, 0, &scale));
  EXPECT_EQ(row, 2u);  // 5 - 3 flipped
  ASSERT_TRUE(rig->sensor.SetWindow(640, 480, 0, 1, 0, 0));
  ASSERT_TRUE(rig->sensor.GetBridgeWindow(&width, &height, &column, &row, 0, &scale));
  // The row is unsigned, so without the stop at zero the -1 would come back as a huge number.
  EXPECT_EQ(row, 0u);  // 2 - 3 is below zero
}

TEST(Ov7648, DefectsAreUploadedRelativeToTheChipsWindow) {
  sim::SimConfig config = ConfigFor(sim::SensorKind::Ov7648);
  config.eeprom = sim::EepromContent::Defects;
  config.defectCount = 3;
  Rig rig(AsicWords(), config);
  // ApplyTuning is left out, so the chip's window origin still has its start-up values, on which
  // the expected positions are built.
  rig.PowerUp();  // window origin 0x17 = 0x1A, 0x19 = 0xBA
  ASSERT_TRUE(rig.sensor.SetWindow(640, 480, 0, 0, 0, 0));
  // The defects must be read from the configuration memory before LoadDefectTable can send them.
  // The logs are cleared in between, so only the upload is examined.
  rig.eeprom.LoadDefects();
  rig.Camera().ClearLogs();
  ASSERT_TRUE(rig.sensor.LoadDefectTable());
  std::vector<uint16_t> uploaded;
  // Each coordinate goes out as its own two-byte transfer, low byte first, with the top two of its
  // ten bits in the second byte.
  for (const sim::ControlRecord& r : rig.Camera().ControlLog())
    if (!r.IsIn() && r.wValue == 0x40 && r.data.size() == 2) uploaded.push_back(r.data[0] | (r.data[1] & 3) << 8);
  std::vector<uint16_t> expected;
  for (const sim::DefectPosition& d : rig.Camera().Defects()) {
    // The origin register counts four columns per unit, so 0x1A is column 104, and the row
    // register counts two rows, so 0xBA is row 372. Column 110 becomes 7. Positions before the
    // origin wrap in ten bits: column 100 gives -3, which is sent as 1021.
    expected.push_back(static_cast<uint16_t>(d.column - 0x1A * 4 - 0 + 1) & 0x3FF);
    expected.push_back(static_cast<uint16_t>(d.row - 0xBA * 2 - 1 + 1) & 0x3FF);
  }
  EXPECT_EQ(uploaded, expected);
}

TEST(Ov7648, FrameRateTakesTheSlowestPrescalerThatReachesTheRequest) {
  auto rig = BroughtUp();
  // 30 requested: the clock need exceeds 24 MHz, so 48 MHz; an unscaled picture starts at
  // prescaler 1 (12 MHz), whose 525 lines of 764 clocks give 29.9 frames per second at most.
  const double achieved = rig->sensor.SetFrameRate(30.0);
  EXPECT_EQ(rig->Camera().BridgeRegister(0x01) & 0x40, 0x40);
  // The clock is divided twice: 48 MHz by 1 + 1 at the bridge gives 24 MHz, and the chip's
  // prescaler 1 halves that to 12 MHz.
  EXPECT_EQ(rig->Camera().BridgeRegister(0x17) & 0x1F, 1);
  EXPECT_EQ(rig->Chip(0x11) & 0x3F, 1);
  EXPECT_EQ(rig->sensor.firstDividerIndex, 1);
  EXPECT_EQ(rig->sensor.divider, 1u);
  EXPECT_EQ(rig->sensor.frameLength, 525);
  EXPECT_NEAR(achieved, 12e6 / (525.0 * 764), 1e-9);
  EXPECT_NEAR(rig->Imaging().frameRate, achieved, 1e-9);
  EXPECT_NEAR(rig->sensor.GetFrameRate(), achieved, 1e-9);
  // maxExposure: 780 lines of the chosen line at each prescaler from the chosen one.
  EXPECT_NEAR(rig->sensor.maxExposure[1], 764.0 * 780 / 12e6, 1e-12);
  // The index is the prescaler, which divides by one more than its value: 24 MHz / 64 is 375 kHz,
  // so 780 lines last about 1.59 s, against about 0.05 s at prescaler 1.
  EXPECT_NEAR(rig->sensor.maxExposure[63], 764.0 * 780 / (24e6 / 64), 1e-12);
}

TEST(Ov7648, FrameRatesForTheEnginesRangeAreWhatTheChipRuns) {
  for (double asked : {5.0, 10.0, 15.0, 20.0, 25.0, 30.0}) {
    // A fresh rig for each rate keeps the registers of one request from influencing the next.
    auto rig = BroughtUp();
    const double achieved = rig->sensor.SetFrameRate(asked);
    const sim::SensorImaging imaging = rig->Imaging();
    std::printf("[ rate     ] OV7648 asked %4.1f: achieved %.3f fps (prescaler %d, line %u, %s MHz)\n", asked,
                achieved, rig->sensor.firstDividerIndex, rig->sensor.GetLineLength(),
                (rig->Camera().BridgeRegister(0x01) & 0x40) ? "48" : "24");
    // The simulated chip derives its rate from its own registers, so a driver that only reported
    // the wish would fail here.
    EXPECT_NEAR(imaging.frameRate, achieved, 1e-9) << asked;
    // Unscaled, the fastest is prescaler 1: 12 MHz over 525 x 764 clocks.
    EXPECT_NEAR(achieved, std::min(asked, 12e6 / (525.0 * 764)), asked * 0.005) << asked;
  }
}

TEST(Ov7648, ARateOfZeroIsRefusedAndSendsNothing) {
  auto rig = BroughtUp();
  EXPECT_LT(rig->sensor.SetFrameRate(0.0), 0.0);
  // NaN fails every ordered comparison, so a test for "zero or less" alone would let it through.
  // Refusal is a negative result, and the whole control log must stay empty, not just the sensor
  // bus.
  EXPECT_LT(rig->sensor.SetFrameRate(std::nan("")), 0.0);
  EXPECT_TRUE(rig->Camera().ControlLog().empty());
}

TEST(Ov7648, TimingFollowsTheRegisters) {
  auto rig = BroughtUp();
  rig->sensor.SetFrameRate(15.0);
  const ULONG line = rig->sensor.GetLineLength();
  const double clock = rig->sensor.GetPixelClock();
  rig->sensor.SetExposure(700, 0);
  // 700 lines exceed the frame of 525, so 175 extra lines stretch it to exactly 700.
  EXPECT_EQ(rig->sensor.GetFrameLength(), 700u);
  EXPECT_NEAR(rig->sensor.GetExposureTime(), 700.0 * line / clock, 1e-12);
  EXPECT_NEAR(rig->sensor.FrameRateForExposure(700, rig->sensor.firstDividerIndex), clock / (line * 700.0), 1e-9);
  // An exposure shorter than the frame does not speed it up: 100 lines still take the time of 525.
  EXPECT_NEAR(rig->sensor.FrameRateForExposure(100, rig->sensor.firstDividerIndex), clock / (line * 525.0), 1e-9);
  // The in-frame exposure is coded in steps of four lines, so chip and driver may differ by up to
  // that much.
  EXPECT_NEAR(rig->Imaging().exposureSeconds, rig->sensor.GetExposureTime(), 4 * line / clock);
  EXPECT_NEAR(rig->Imaging().frameRate, rig->sensor.GetFrameRate(), 1e-9);
}

}  // namespace
}  // namespace ov76xx_test

namespace ov76xx_test {
namespace {

TEST(Ov7648, AnAlternateSettingOutsideThePacketTableCountsAsTheFirst) {
  // Setting 0's 1023-byte packets allow 40 fps at 525 x 764 clocks: no limit at 30 either way.
  AsicWords outside, first;
  outside.words[0] = 99;
  first.words[0] = 0;
  auto a = MakeRig<Ov7648Sensor>(outside);
  auto b = MakeRig<Ov7648Sensor>(first);
  a->PowerUp();
  b->PowerUp();
  // Word 0 selects the alternate setting. Besides the rate, the line-length byte in 0x2B and the
  // clock register 0x11 must agree, so the same rate reached by another split would fail.
  EXPECT_DOUBLE_EQ(a->sensor.SetFrameRate(30.0), b->sensor.SetFrameRate(30.0));
  EXPECT_EQ(a->Chip(0x2B), b->Chip(0x2B));
  EXPECT_EQ(a->Chip(0x11), b->Chip(0x11));
}

}  // namespace
}  // namespace ov76xx_test
