// The MI0360, PAS202 and IGT99268 exposure routines on the engine, with the simulated camera
// behind it: what each writes to its chip in a cycle, checked on the sensor-bus log.
#include <gtest/gtest.h>

#include <memory>

#include "driver/imaging/exposure_routine.h"
#include "driver/imaging/imaging_math.h"
#include "driver/sensors/igt99268_sensor.h"
#include "driver/sensors/mi0360_sensor.h"
#include "driver/sensors/pas202_sensor.h"
#include "tests/sensors_more/sim_rig.h"

namespace more_sensors {
namespace {

using Log = std::vector<sim::BusTransaction>;

struct Streaming {
  Streaming(sim::SensorKind kind, const char* key, uint8_t slaveAddress)
      : slave(slaveAddress), rig(Config(kind), ShippedTuning(key)) {
    std::string error;
    started = rig.Start(7, 640, 480, &error);
    EXPECT_TRUE(started) << error;
    rig.Camera().ClearLogs();  // the start-up values are not the routine's
  }
  static sim::SimConfig Config(sim::SensorKind kind) {
    sim::SimConfig config;
    config.sensor = kind;
    return config;
  }
  // The writes to the sensor since the logs were last cleared.
  Log Writes() {
    Log out;
    for (const sim::BusTransaction& t : rig.Camera().SensorBusLog())
      if (t.slave == slave && !t.read) out.push_back(t);
    return out;
  }
  ImageControl& Engine() { return rig.Engine(); }
  uint8_t slave;
  imaging_test::LoopRig rig;
  bool started = false;
};

// ---------------------------------------------------------------- MI0360

TEST(Mi0360Exposure, PhaseZeroWritesAreEnclosedByTheUpdateHold) {
  Streaming s(sim::SensorKind::Mi0360, "MI0360", 0x5D);
  ASSERT_TRUE(s.started);
  s.rig.Run(3);
  ImageControl& e = s.Engine();
  const ULONG before = e.sensor->exposure;
  e.phase = 0;
  e.parameters.recomputeRequest = true;
  e.exposure.newProduct = 0.004;  // far from what the chip exposes now
  s.rig.Camera().ClearLogs();
  RunMi0360Exposure(e);

  const Log log = s.Writes();
  ASSERT_GE(log.size(), 3u);
  // Register 0x07, high byte first: bit 0 set first, clear last.
  EXPECT_EQ(log.front().reg, 0x07);
  EXPECT_EQ(log.front().data.back() & 1, 1);
  EXPECT_EQ(log.back().reg, 0x07);
  EXPECT_EQ(log.back().data.back() & 1, 0);
  EXPECT_NE(e.sensor->exposure, before);
  EXPECT_FALSE(WritesTo(log, 0x09).empty());
  for (size_t i = 1; i + 1 < log.size(); ++i) EXPECT_NE(log[i].reg, 0x07) << i;
  EXPECT_EQ(s.rig.Camera().SensorRegister(0x09), e.sensor->exposure);  // taken when the hold ended
  EXPECT_EQ(e.phase, 1);
  // Other phases do nothing.
  s.rig.Camera().ClearLogs();
  RunMi0360Exposure(e);
  EXPECT_TRUE(s.Writes().empty());
}

TEST(Mi0360Exposure, ManualExposureIsWholeFlickerPeriodsAndAFlickerOfZeroCountsAs100Hz) {
  ULONG lines[2] = {};
  double gains[2] = {};
  const LONG flicker[2] = {0, 100};
  for (int i = 0; i < 2; ++i) {
    Streaming s(sim::SensorKind::Mi0360, "MI0360", 0x5D);
    ASSERT_TRUE(s.started);
    ImageControl& e = s.Engine();
    e.exposure.autoExposure = false;
    e.exposure.manualPending = true;
    e.exposure.flickerHz = flicker[i];
    e.phase = 0;
    e.parameters.recomputeRequest = true;
    e.exposure.newProduct = 0.025;  // 2 periods of 10 ms (0.025 x 1.02 x 100 = 2.55), gain 1.25
    RunMi0360Exposure(e);
    lines[i] = e.sensor->exposure;
    gains[i] = e.sensor->gain;
    const double lineTime = (double)e.sensor->GetLineLength() / e.sensor->GetPixelClock();
    EXPECT_EQ(lines[i], imaging::ToCount(0.02 / lineTime)) << flicker[i];
    EXPECT_DOUBLE_EQ(gains[i], 1.25) << flicker[i];
    // Written again at the next cycle, as the manual value stays pending.
    e.phase = 0;
    e.parameters.recomputeRequest = true;
    s.rig.Camera().ClearLogs();
    RunMi0360Exposure(e);
    EXPECT_TRUE(e.exposure.manualPending);
  }
  EXPECT_EQ(lines[0], lines[1]);
}

// ---------------------------------------------------------------- PAS202

TEST(Pas202Exposure, AnUnchangedSplitWritesOnlyTheGainAndItsLatch) {
  Streaming s(sim::SensorKind::Pas202, "PAS202", 0x40);
  ASSERT_TRUE(s.started);
  ImageControl& e = s.Engine();
  e.exposure.newProduct = 0.02;
  e.phase = 0;
  e.parameters.recomputeRequest = true;
  RunPas202Exposure(e);
  const ULONG exposure = e.sensor->exposure;
  const USHORT divider = e.sensor->FieldValue(kPas202ClockDivider);

  e.phase = 0;
  e.parameters.recomputeRequest = true;
  s.rig.Camera().ClearLogs();
  RunPas202Exposure(e);
  EXPECT_EQ(e.sensor->exposure, exposure);
  EXPECT_EQ(e.sensor->FieldValue(kPas202ClockDivider), divider);
  const Log log = s.Writes();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].reg, 0x11);  // the latch after the gain, delayed with flags 5
  EXPECT_EQ(log[0].timing, 0x0D);
  EXPECT_TRUE(WritesTo(log, 0x04).empty());
  EXPECT_TRUE(WritesTo(log, 0x02).empty());
}

TEST(Pas202Exposure, AChangedExposureIsLatchedWithIt) {
  Streaming s(sim::SensorKind::Pas202, "PAS202", 0x40);
  ASSERT_TRUE(s.started);
  ImageControl& e = s.Engine();
  e.exposure.newProduct = 0.05;
  e.phase = 0;
  e.parameters.recomputeRequest = true;
  s.rig.Camera().ClearLogs();
  RunPas202Exposure(e);
  const Log log = s.Writes();
  ASSERT_GE(log.size(), 3u);
  // The exposure run (0x04..0x0F) with flags 2, then the latch with flags 2.
  size_t exposureAt = log.size();
  for (size_t i = 0; i < log.size(); ++i)
    if (log[i].reg == 0x04) exposureAt = i;
  ASSERT_LT(exposureAt, log.size());
  size_t latchAt = exposureAt + 1;
  for (; latchAt < log.size() && log[latchAt].reg != 0x11; ++latchAt) {
    EXPECT_TRUE(log[latchAt].reg == 0x08 || log[latchAt].reg == 0x0C) << int(log[latchAt].reg);  // rest of the run
    EXPECT_EQ(log[latchAt].timing, 0x06);
  }
  ASSERT_LT(latchAt, log.size());
  EXPECT_EQ(log[exposureAt].timing, 0x06);
  EXPECT_EQ(log[latchAt].timing, 0x06);
}

TEST(Pas202Exposure, ADividerIndexOfZeroDividesNothing) {
  Streaming s(sim::SensorKind::Pas202, "PAS202", 0x40);
  ASSERT_TRUE(s.started);
  ImageControl& e = s.Engine();
  // A first divider index at the end of the table leaves index 0, which names no clock.
  e.sensor->firstDividerIndex = Pas202Sensor::kClockDividers;
  ASSERT_EQ(ChooseDividerIndex(*e.sensor, 0.01, 0, Pas202Sensor::kClockDividers), 0);
  const ULONG exposure = e.sensor->exposure;
  e.exposure.newProduct = 0.01;
  e.phase = 0;
  e.parameters.recomputeRequest = true;
  s.rig.Camera().ClearLogs();
  RunPas202Exposure(e);
  EXPECT_EQ(e.sensor->exposure, exposure);
  EXPECT_TRUE(WritesTo(s.Writes(), 0x02).empty());
}

// ---------------------------------------------------------------- IGT99268

size_t CountWrites(const Log& log, uint16_t reg, uint8_t value) {
  size_t n = 0;
  for (const auto& data : WritesTo(log, reg)) n += data.size() == 1 && data[0] == value;
  return n;
}

TEST(Igt99268Exposure, WhiteBalanceModeIsWrittenOncePerChange) {
  Streaming s(sim::SensorKind::Igt99268, "IGT99268", 0x3C);
  ASSERT_TRUE(s.started);
  ImageControl& e = s.Engine();
  ASSERT_TRUE(e.wb.enabled);  // the shipped tuning switches it on
  s.rig.Run(12);
  Log log = s.Writes();
  EXPECT_EQ(WritesTo(log, 0x65).size(), 1u);
  EXPECT_EQ(CountWrites(log, 0x65, 165), 1u);
  EXPECT_EQ(CountWrites(log, 0x8D, 7), 1u);  // the chip's automatic exposure, once
  EXPECT_EQ(s.rig.Camera().SensorRegister(0x65), 165);
  // Unity colour gains on the bridge every frame.
  EXPECT_EQ(s.rig.Camera().BridgeRegister(0x05), 32);

  s.rig.Camera().ClearLogs();
  e.wb.enabled = false;
  e.wb.manualGains[0] = 1.25;
  s.rig.Run(6);
  log = s.Writes();
  EXPECT_EQ(WritesTo(log, 0x65).size(), 1u);
  EXPECT_EQ(CountWrites(log, 0x65, 164), 1u);
  EXPECT_EQ(s.rig.Camera().BridgeRegister(0x05), 48);  // (1.25 - 0.5) x 64
}

TEST(Igt99268Exposure, EveryCameraAndEveryChipStartIsProgrammed) {
  // Two cameras at once: each chip gets its modes.
  Streaming first(sim::SensorKind::Igt99268, "IGT99268", 0x3C);
  Streaming second(sim::SensorKind::Igt99268, "IGT99268", 0x3C);
  ASSERT_TRUE(first.started && second.started);
  first.rig.Run(3);
  second.rig.Run(3);
  EXPECT_EQ(first.rig.Camera().SensorRegister(0x65), 165);
  EXPECT_EQ(second.rig.Camera().SensorRegister(0x65), 165);
  EXPECT_EQ(second.rig.Camera().SensorRegister(0x8D), 7);

  // The chip started again from its start-up values (0x65 = 0x8D): programmed again.
  ImageControl& e = first.Engine();
  ASSERT_TRUE(e.sensor->InitRegisters());
  EXPECT_EQ(first.rig.Camera().SensorRegister(0x65), 0x8D);
  first.rig.Run(2);
  EXPECT_EQ(first.rig.Camera().SensorRegister(0x65), 165);
}

TEST(Igt99268Exposure, ManualExposureAndTheExposureLimitTables) {
  Streaming s(sim::SensorKind::Igt99268, "IGT99268", 0x3C);
  ASSERT_TRUE(s.started);
  ImageControl& e = s.Engine();
  sim::SimCamera& camera = s.rig.Camera();
  s.rig.Run(2);

  e.exposure.autoExposure = false;
  s.rig.Run(1);
  const std::pair<uint16_t, uint16_t> manual[] = {{0x8D, 4}, {0x9B, 18}, {0x9C, 2}, {0xA1, 58}, {0xA2, 64}};
  for (const auto& [reg, value] : manual) EXPECT_EQ(camera.SensorRegister(reg), value) << reg;

  const std::tuple<uint16_t, uint16_t, uint16_t> limits[] = {
      {0x9D, 93, 93},  {0x18, 1, 0},    {0x19, 48, 176}, {0x2A, 59, 61},   {0x2B, 0, 0},   {0x2C, 187, 191},
      {0x2D, 2, 2},    {0x2E, 26, 20},  {0x2F, 0, 0},    {0x30, 220, 250}, {0x31, 3, 1},   {0x29, 1, 3},
      {0xDB, 95, 0},   {0xDC, 0, 3},    {0xDD, 159, 39}, {0xE5, 158, 190}, {0xEF, 133, 36},
  };
  e.exposure.altLimits = true;
  s.rig.Run(1);
  for (const auto& [reg, alternate, normal] : limits) EXPECT_EQ(camera.SensorRegister(reg), alternate) << reg;
  EXPECT_EQ(camera.SensorRegister(0x17), 4);
  EXPECT_EQ(camera.SensorRegister(0x16), 0);

  e.exposure.altLimits = false;
  s.rig.Run(1);
  for (const auto& [reg, alternate, normal] : limits) EXPECT_EQ(camera.SensorRegister(reg), normal) << reg;
  const ULONG lastLine = e.sensor->GetFrameLength() - 1;
  EXPECT_EQ(camera.SensorRegister(0x17), (lastLine >> 8) & 0x0F);
  EXPECT_EQ(camera.SensorRegister(0x16), lastLine & 0xFF);
}

}  // namespace
}  // namespace more_sensors
