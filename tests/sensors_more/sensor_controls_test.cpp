// Exposure, gain and colour-gain writes of the four sensors, and the MI0360's 16-bit transport,
// checked on the simulated camera's sensor-bus log and registers.
#include <gtest/gtest.h>

#include <memory>

#include "driver/sensors/hv7131r_sensor.h"
#include "driver/sensors/igt99268_sensor.h"
#include "driver/sensors/mi0360_sensor.h"
#include "driver/sensors/pas202_sensor.h"
#include "tests/sensors_more/sim_rig.h"

namespace more_sensors {
namespace {

using Log = std::vector<sim::BusTransaction>;

struct Hv7131rRig : SimRig<Hv7131rSensor> {
  Hv7131rRig() : SimRig(sim::SensorKind::Hv7131r, 0x11, "HV7131R") {}
};
struct Mi0360Rig : SimRig<Mi0360Sensor> {
  Mi0360Rig() : SimRig(sim::SensorKind::Mi0360, 0x5D, "MI0360") {}
};
struct Pas202Rig : SimRig<Pas202Sensor> {
  Pas202Rig() : SimRig(sim::SensorKind::Pas202, 0x40, "PAS202") {}
};
struct Igt99268Rig : SimRig<Igt99268Sensor> {
  Igt99268Rig() : SimRig(sim::SensorKind::Igt99268, 0x3C, "IGT99268") {}
};

// ---------------------------------------------------------------- HV7131R

TEST(Hv7131rControls, ExposureIsThreeBytesAndLimitedTo24Bits) {
  const std::pair<ULONG, ULONG> cases[] = {{0x2000000, 0xFFFFFF}, {0, 1}, {1, 1}, {0x123456, 0x123456}};
  for (const auto& [value, expected] : cases) {
    auto rig = std::make_unique<Hv7131rRig>();
    ASSERT_TRUE(rig->sensor.SetExposure(value, 0)) << value;
    const Log log = rig->SensorLog();
    ASSERT_EQ(log.size(), 1u) << value;
    EXPECT_EQ(log[0].reg, 0x25);
    EXPECT_EQ(log[0].data, (std::vector<uint8_t>{static_cast<uint8_t>(expected >> 16),
                                                 static_cast<uint8_t>(expected >> 8), static_cast<uint8_t>(expected)}));
    EXPECT_EQ(rig->sensor.exposure, expected);
    // The same exposure again stays off the bus.
    rig->ClearLogs();
    EXPECT_FALSE(rig->sensor.SetExposure(value, 0));
    EXPECT_TRUE(rig->SensorLog().empty());
  }
}

TEST(Hv7131rControls, GainCodeAndAchievedGain) {
  auto rig = std::make_unique<Hv7131rRig>();
  ASSERT_TRUE(rig->sensor.SetGainRange(1.0, 8.0));
  // (x - 0.5) x 16 rounded: 1.0 -> 8, 2.5 -> 32, above the maximum -> the maximum 8.0 -> 120.
  const std::tuple<double, uint8_t, double> cases[] = {{1.0, 8, 1.0}, {2.5, 32, 2.5}, {20.0, 120, 8.0}, {0.2, 8, 1.0}};
  for (const auto& [requested, code, achieved] : cases) {
    rig->ClearLogs();
    rig->sensor.SetGain(requested, 0);
    EXPECT_EQ(rig->Camera().SensorRegister(0x30), code) << requested;
    EXPECT_DOUBLE_EQ(rig->sensor.gain, achieved) << requested;
  }
  // An unchanged code is not written again.
  rig->ClearLogs();
  EXPECT_FALSE(rig->sensor.SetGain(0.2, 0));
  EXPECT_TRUE(rig->SensorLog().empty());
  // The product of scale and maximum must stay below 16.4375.
  EXPECT_FALSE(rig->sensor.SetGainRange(2.0, 8.25));
  EXPECT_TRUE(rig->sensor.SetGainRange(2.0, 8.2));
}

TEST(Hv7131rControls, ColourGainsGoToThreeRegistersInOneRun) {
  auto rig = std::make_unique<Hv7131rRig>();
  const SensorTuning record = ShippedSensorRecord("HV7131R");
  rig->sensor.LoadTuning(&record);
  ASSERT_TRUE(rig->sensor.SetColorGains(1.0, 1.5, 0.7, 1));
  const Log log = rig->SensorLog();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].reg, 0x31);
  // (x - 0.5) x 32 rounded: 1.0 -> 16, 1.5 -> 32, 0.7 -> 6.
  EXPECT_EQ(log[0].data, (std::vector<uint8_t>{16, 32, 6}));
  EXPECT_NEAR(rig->sensor.greenGainTotal, 1.5, 0.02);
  EXPECT_NEAR(rig->sensor.blueGainTotal, 0.7, 0.02);
}

// ---------------------------------------------------------------- MI0360 transport and gains

TEST(Mi0360Transport, ThreeRegistersGoAsFourAndTwoDataBytes) {
  auto rig = std::make_unique<Mi0360Rig>();
  const USHORT values[3] = {0x1234, 0x5678, 0x09AB};
  ASSERT_TRUE(rig->sensor.WriteRegisters(0x2B, values, 3, 0));
  const Log log = rig->SensorLog();
  ASSERT_EQ(Shapes(log), (std::vector<Shape>{{false, 0x2B, 4}, {false, 0x2D, 2}}));
  EXPECT_EQ(log[0].data, (std::vector<uint8_t>{0x12, 0x34, 0x56, 0x78}));
  EXPECT_EQ(log[1].data, (std::vector<uint8_t>{0x09, 0xAB}));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(rig->Camera().SensorRegister(0x2B + i), values[i]) << i;
  // Each field took its value (the gain fields are 11 bits wide).
  EXPECT_EQ(rig->sensor.FieldValue(kMi0360GreenGain1), 0x1234 & 0x7FF);
}

TEST(Mi0360Transport, CountsZeroTwoAndFour) {
  const USHORT values[4] = {0x0102, 0x0304, 0x0506, 0x0708};
  const std::pair<ULONG, std::vector<Shape>> cases[] = {
      {0, {{false, 0x31, 0}}},
      {2, {{false, 0x31, 4}}},
      {4, {{false, 0x31, 4}, {false, 0x33, 4}}},
  };
  for (const auto& [count, expected] : cases) {
    auto rig = std::make_unique<Mi0360Rig>();
    ASSERT_TRUE(rig->sensor.WriteRegisters(0x31, values, count, 0)) << count;
    EXPECT_EQ(Shapes(rig->SensorLog()), expected) << count;
  }
}

TEST(Mi0360Transport, ReadsTwoRegistersPerTransaction) {
  auto rig = std::make_unique<Mi0360Rig>();
  const USHORT values[3] = {0x0ABC, 0x0DEF, 0x0123};
  rig->sensor.WriteRegisters(0x60, values, 3, 0);
  rig->ClearLogs();
  USHORT read[3] = {};
  ASSERT_TRUE(rig->sensor.ReadRegisters(0x60, read, 3, true));
  EXPECT_EQ(Shapes(rig->SensorLog()),
            (std::vector<Shape>{{false, 0x60, 0}, {true, 0x60, 4}, {false, 0x62, 0}, {true, 0x62, 2}}));
  // Registers 0x60, 0x61 and 0x63, 0x64 hold 9-bit fields: the read keeps the field bits.
  EXPECT_EQ(read[0], 0x0ABC & 0x1FF);
  EXPECT_EQ(read[1], 0x0DEF & 0x1FF);
  EXPECT_TRUE(rig->sensor.Identify());
  rig->Camera().CorruptSensorIdentification(true);
  EXPECT_FALSE(rig->sensor.Identify());
}

TEST(Mi0360Controls, SetGainWritesNothingAndTheColourGainsCarryIt) {
  auto rig = std::make_unique<Mi0360Rig>();
  const SensorTuning record = ShippedSensorRecord("MI0360");
  rig->sensor.LoadTuning(&record);
  rig->sensor.SetColorGains(1.0, 1.0, 1.0, 0);
  EXPECT_EQ(rig->Camera().SensorRegister(0x2D), 32);  // 1.0 in the fine range: 32 x 1.0
  rig->ClearLogs();

  ASSERT_TRUE(rig->sensor.SetGain(3.0, 0));
  EXPECT_TRUE(rig->SensorLog().empty());
  EXPECT_DOUBLE_EQ(rig->sensor.gain, 3.0);

  ASSERT_TRUE(rig->sensor.SetColorGains(1.0, 1.0, 1.0, 0));
  // 3.0 lies in the doubling range: 16 x 3.0 = 48, marked 0x80.
  for (uint16_t reg : {0x2B, 0x2C, 0x2D, 0x2E}) EXPECT_EQ(rig->Camera().SensorRegister(reg), 0xB0) << reg;
  EXPECT_NEAR(rig->sensor.redGainTotal, 3.0, 0.02);
  EXPECT_NEAR(rig->sensor.redGain, 1.0, 0.01);
  // Unchanged codes: nothing goes out and the result says so.
  rig->ClearLogs();
  EXPECT_FALSE(rig->sensor.SetColorGains(1.0, 1.0, 1.0, 0));
  EXPECT_TRUE(rig->SensorLog().empty());
}

TEST(Mi0360Controls, ColourGainCodesOfEachRange) {
  auto rig = std::make_unique<Mi0360Rig>();
  ASSERT_TRUE(rig->sensor.SetColorGainScale(1.0, 1.0, 1.0));
  ASSERT_TRUE(rig->sensor.SetColorGainLimits(2.5, 0.5, 2.5, 0.5, 2.5, 0.5));
  ASSERT_TRUE(rig->sensor.SetGainRange(1.0, 15.874));
  // Gain x colour: 1.5 -> 48; 4.0 -> 64 | 0x80; 10.0 -> 80 | 0x180; above 15.874 -> 127 | 0x180.
  const std::pair<double, uint16_t> cases[] = {{1.5, 48}, {4.0, 0xC0}, {10.0, 0x1D0}, {15.874, 0x1FF}};
  for (const auto& [total, code] : cases) {
    rig->sensor.SetGain(total, 0);
    rig->sensor.SetColorGains(1.0, 1.0, 1.0, 0);
    EXPECT_EQ(rig->Camera().SensorRegister(0x2D), code) << total;
  }
}

// ---------------------------------------------------------------- PAS202

TEST(Pas202Controls, EqualExposureSendsNothingTheSecondTime) {
  auto rig = std::make_unique<Pas202Rig>();
  ASSERT_TRUE(rig->BringUp(15.0));
  rig->ClearLogs();
  ASSERT_TRUE(rig->sensor.SetExposure(300'000, 2));
  EXPECT_FALSE(rig->SensorLog().empty());
  rig->ClearLogs();
  EXPECT_FALSE(rig->sensor.SetExposure(300'000, 2));
  EXPECT_TRUE(rig->SensorLog().empty());
}

TEST(Pas202Controls, ImmediateWritesAreLatchedDelayedOnesAreNot) {
  for (ULONG flags : {0u, 2u}) {
    auto rig = std::make_unique<Pas202Rig>();
    ASSERT_TRUE(rig->BringUp(15.0));
    rig->ClearLogs();
    rig->sensor.SetExposure(1'000'000, flags);
    const Log log = rig->SensorLog();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back().reg == 0x11, flags == 0) << flags;
    // 1,000,000 pixel clocks at the line of the set rate: the frame is stretched to hold them and
    // the exposure starts that many lines before the end.
    const ULONG line = rig->sensor.GetLineLength();
    const ULONG lines = 1'000'000 / line;
    const ULONG frame = lines > (ULONG)rig->sensor.frameLinesMinus1 ? lines : (ULONG)rig->sensor.frameLinesMinus1;
    EXPECT_EQ(rig->Camera().SensorRegister(0x04), frame >> 6) << flags;
    EXPECT_EQ(rig->Camera().SensorRegister(0x05) & 0x3F, frame & 0x3F) << flags;
    EXPECT_EQ(((rig->Camera().SensorRegister(0x0F) << 1) | (rig->Camera().SensorRegister(0x0E) & 1)), frame - lines);
  }
}

// A short exposure keeps the frame the rate chose: before, anything under 489 lines set the frame
// register to 488, and at 15 frames per second a bright scene ran the chip at about 32.
TEST(Pas202Controls, AShortExposureKeepsTheFrameLengthTheRateChose) {
  auto rig = std::make_unique<Pas202Rig>();
  ASSERT_TRUE(rig->BringUp(15.0));
  const ULONG chosen = static_cast<ULONG>(rig->sensor.frameLinesMinus1);
  ASSERT_GT(chosen, 488u);
  const double rate = rig->sensor.GetFrameRate();
  ASSERT_TRUE(rig->sensor.SetExposure(100 * rig->sensor.GetLineLength(), 0));
  EXPECT_EQ((rig->Camera().SensorRegister(0x04) << 6) | (rig->Camera().SensorRegister(0x05) & 0x3F), chosen);
  EXPECT_NEAR(rig->sensor.GetFrameRate(), rate, rate * 1e-9);
}

// The frame length is (high << 6) + low + 1: with the low part all ones, the + 1 carries into the
// high part (an OR lost 64 lines).
TEST(Pas202Controls, FrameLengthCarriesIntoTheHighPart) {
  auto rig = std::make_unique<Pas202Rig>();
  rig->sensor.WriteField(kPas202FrameHigh, 8, 0);
  rig->sensor.WriteField(kPas202FrameLow, 0x3F, 0);
  EXPECT_EQ(rig->sensor.GetFrameLength(), 8u * 64 + 63 + 1);
  rig->sensor.WriteField(kPas202FrameLow, 0x07, 0);
  EXPECT_EQ(rig->sensor.GetFrameLength(), 8u * 64 + 7 + 1);
}

TEST(Pas202Controls, GainAndColourCodes) {
  auto rig = std::make_unique<Pas202Rig>();
  const SensorTuning record = ShippedSensorRecord("PAS202");
  rig->sensor.LoadTuning(&record);
  rig->sensor.SetGain(2.0, 0);
  EXPECT_EQ(rig->Camera().SensorRegister(0x10) & 0x1F, 8);  // (2.0 - 1) x 8
  EXPECT_DOUBLE_EQ(rig->sensor.gain, 2.0);
  rig->ClearLogs();
  ASSERT_TRUE(rig->sensor.SetColorGains(1.25, 1.0, 0.6, 0));
  EXPECT_EQ(rig->Camera().SensorRegister(0x09) & 0x0F, 2);  // red (1.25 - 1) x 8
  EXPECT_EQ(rig->Camera().SensorRegister(0x08) & 0x0F, 0);
  EXPECT_EQ(rig->Camera().SensorRegister(0x07) & 0x0F, 0);
  EXPECT_EQ(rig->SensorLog().back().reg, 0x11);  // the latch followed
  // The chip's part of blue is 1.0; the bridge takes 0.6.
  EXPECT_NEAR(rig->sensor.blueGainTotal, 0.6, 0.02);
}

TEST(Pas202Controls, ADividerIndexOfZeroNamesNoClock) {
  auto rig = std::make_unique<Pas202Rig>();
  EXPECT_EQ(rig->sensor.GetPixelClock(), 0u);  // register 0x02 still 0
  EXPECT_LT(rig->sensor.FrameRateForExposure(1000, 0), 0.0);
  EXPECT_LT(rig->sensor.GetExposureTime(), 0.0);
}

// ---------------------------------------------------------------- IGT99268

TEST(Igt99268Controls, ColourGainsAreTheBridgesOnly) {
  auto rig = std::make_unique<Igt99268Rig>();
  ASSERT_TRUE(rig->sensor.SetColorGains(1.0, 1.5, 0.5, 4));
  EXPECT_TRUE(rig->SensorLog().empty());
  EXPECT_EQ(rig->Camera().BridgeRegister(0x05), 32);  // red: (1.0 - 0.5) x 64
  EXPECT_EQ(rig->Camera().BridgeRegister(0x07), 64);  // green
  EXPECT_EQ(rig->Camera().BridgeRegister(0x06), 0);   // blue
  // Values outside the register's range (or not a number) give its nearest end.
  ASSERT_TRUE(rig->sensor.SetColorGains(-3.0, 9.0, std::nan(""), 4));
  EXPECT_EQ(rig->Camera().BridgeRegister(0x05), 0);
  EXPECT_EQ(rig->Camera().BridgeRegister(0x07), 0x7F);
  EXPECT_EQ(rig->Camera().BridgeRegister(0x06), 0);
}

TEST(Igt99268Controls, ExposureAndGainSlotsAcceptAndSendNothing) {
  auto rig = std::make_unique<Igt99268Rig>();
  EXPECT_TRUE(rig->sensor.SetExposure(1234, 0));
  EXPECT_TRUE(rig->sensor.SetGain(3.0, 0));
  EXPECT_TRUE(rig->sensor.SetGainRange(100.0, 0.0));
  EXPECT_TRUE(rig->sensor.SetFlip(true));
  EXPECT_TRUE(rig->SensorLog().empty());
  EXPECT_EQ(rig->sensor.GetFrameRate(), 0.0);
  EXPECT_EQ(rig->sensor.GetPixelClock(), 0u);
  EXPECT_FALSE(rig->sensor.SetColorGainLimits(4.0, 0.5, 2.0, 0.5, 2.0, 0.5));
  EXPECT_FALSE(rig->sensor.SetColorGainLimits(1.0, 1.5, 2.0, 0.5, 2.0, 0.5));
}

}  // namespace
}  // namespace more_sensors
