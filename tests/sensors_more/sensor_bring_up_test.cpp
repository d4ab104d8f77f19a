// Each sensor brought up on the simulated camera with that sensor: identification, device start
// (power-up and start-up values), stream start with pictures arriving, and the frame rates
// SetFrameRate achieves for the requests the engine makes (5..30), checked against the rate the
// simulated chip runs at with the registers the driver left.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>

#include "driver/sensors/hv7131r_sensor.h"
#include "driver/sensors/igt99268_sensor.h"
#include "driver/sensors/mi0360_sensor.h"
#include "driver/sensors/pas202_sensor.h"
#include "sim/sensors/sensor_model.h"
#include "tests/sensors_more/sim_rig.h"

namespace more_sensors {
namespace {

constexpr double kRequests[] = {5, 10, 15, 20, 25, 30};

// The rate the simulated chip runs at with the camera's present sensor and bridge registers.
double SimulatedRate(sim::SimCamera& camera, sim::SensorKind kind) {
  auto model = sim::MakeSensorModel(kind);
  const int count = model->Info().registerCount;
  for (int r = 0; r < count; ++r) model->WriteRegister(static_cast<uint16_t>(r), camera.SensorRegister(r));
  if (kind == sim::SensorKind::Pas202) model->WriteRegister(0x11, 1);  // take the copied values into effect
  const uint32_t divider = camera.BridgeRegister(0x17) & 0x1F;
  const uint32_t master = (camera.BridgeRegister(0x01) & 0x40) ? 48'000'000 : 24'000'000;
  const uint32_t clock = divider == 0 ? 48'000'000 : master / divider;
  return model->Imaging(clock).frameRate;
}

template <class S>
void ExpectBringUpAndRates(sim::SensorKind kind, uint8_t slave, const char* key) {
  SCOPED_TRACE(key);
  auto rig = std::make_unique<SimRig<S>>(kind, slave, key);
  ASSERT_TRUE(rig->BringUp(30.0));
  EXPECT_TRUE(rig->sensor.Identify());
  // Every transaction reached the chip.
  for (const sim::BusTransaction& t : rig->SensorLog()) EXPECT_TRUE(t.acknowledged) << int(t.reg);
  rig->Camera().CorruptSensorIdentification(true);
  EXPECT_FALSE(rig->sensor.Identify());
  rig->Camera().CorruptSensorIdentification(false);

  std::printf("[ rates    ] %-8s", key);
  for (double requested : kRequests) {
    const double achieved = rig->sensor.SetFrameRate(requested);
    ASSERT_GT(achieved, 0.0) << requested;
    EXPECT_LE(achieved, requested + 0.05) << requested;
    // What the chip runs, to 0.2 %: a wider band hid an MI0360 reporting 30.03 while running 29.94.
    EXPECT_NEAR(SimulatedRate(rig->Camera(), kind), achieved, achieved * 0.002) << requested;
    std::printf(" %5.0f -> %6.3f", requested, achieved);
  }
  std::printf("\n");
}

TEST(SensorBringUp, Hv7131r) { ExpectBringUpAndRates<Hv7131rSensor>(sim::SensorKind::Hv7131r, 0x11, "HV7131R"); }
TEST(SensorBringUp, Mi0360) { ExpectBringUpAndRates<Mi0360Sensor>(sim::SensorKind::Mi0360, 0x5D, "MI0360"); }
TEST(SensorBringUp, Pas202) { ExpectBringUpAndRates<Pas202Sensor>(sim::SensorKind::Pas202, 0x40, "PAS202"); }
TEST(SensorBringUp, Igt99268) {
  ExpectBringUpAndRates<Igt99268Sensor>(sim::SensorKind::Igt99268, 0x3C, "IGT99268");
}

// The packet-size table is indexed by the alternate setting the installation names ("ASIC0000");
// a setting outside the table counts as setting 0 (1023-byte packets), never as memory beyond it.
TEST(SensorBringUp, AnAlternateSettingOutsideThePacketTableCountsAsSettingZero) {
  for (int setting : {0, 9, 1000}) {
    auto rig = std::make_unique<SimRig<Hv7131rSensor>>(sim::SensorKind::Hv7131r, 0x11, "HV7131R", setting);
    ASSERT_TRUE(rig->BringUp(5.0));
    EXPECT_NEAR(rig->sensor.SetFrameRate(30.0), 28.5, 0.1) << setting;
  }
  // Setting 1 (128-byte packets) limits the rate to what the packets carry.
  auto slow = std::make_unique<SimRig<Hv7131rSensor>>(sim::SensorKind::Hv7131r, 0x11, "HV7131R", 1);
  ASSERT_TRUE(slow->BringUp(5.0));
  EXPECT_LT(slow->sensor.SetFrameRate(30.0), 5.0);
}

TEST(SensorBringUp, RatesOfZeroOrLessAreRefused) {
  auto rig = std::make_unique<SimRig<Pas202Sensor>>(sim::SensorKind::Pas202, 0x40, "PAS202");
  ASSERT_TRUE(rig->BringUp(15.0));
  rig->ClearLogs();
  EXPECT_LT(rig->sensor.SetFrameRate(0.0), 0.0);
  EXPECT_LT(rig->sensor.SetFrameRate(-5.0), 0.0);
  EXPECT_LT(rig->sensor.SetFrameRate(std::nan("")), 0.0);
  EXPECT_TRUE(rig->SensorLog().empty());
}

// Device start and stream start through the engine, as the camera object runs them, and pictures
// arriving with the sensor out of standby.
void ExpectStreams(sim::SensorKind kind, const char* key) {
  SCOPED_TRACE(key);
  sim::SimConfig config;
  config.sensor = kind;
  imaging_test::LoopRig rig(config, ShippedTuning(key));
  std::string error;
  ASSERT_TRUE(rig.Start(7, 640, 480, &error)) << error;
  ASSERT_NE(rig.Engine().sensor, nullptr);
  EXPECT_TRUE(rig.Engine().sensor->Identify());
  const auto frames = rig.Run(10);
  ASSERT_EQ(frames.size(), 10u);
  EXPECT_FALSE(rig.Camera().Truth().imaging.standby);
  EXPECT_GT(frames.back().truthLuminance, 0.0);
}

TEST(SensorBringUp, StreamsOnTheSimulatedCamera) {
  ExpectStreams(sim::SensorKind::Hv7131r, "HV7131R");
  ExpectStreams(sim::SensorKind::Mi0360, "MI0360");
  ExpectStreams(sim::SensorKind::Pas202, "PAS202");
  ExpectStreams(sim::SensorKind::Igt99268, "IGT99268");
}

}  // namespace
}  // namespace more_sensors
