// The base class: construction state, tuning, the base behaviour of the sensor-specific slots and
// WaitBusReady.
#include <gtest/gtest.h>

#include <cmath>

#include "driver/sensors/sensor.h"
#include "tests/sensors/rig.h"

namespace sensor_test {
namespace {

// A small sensor: four fields over eight registers, a settable frame rate.
class TableSensor : public Sensor {
 public:
  // The rows cover one case each: a whole read/write register, a read-only and a write-only half
  // sharing 0x02, and a row that names no register.
  TableSensor(BridgeIo* bridgeIo, ConfigEeprom* configEeprom) : Sensor(4, 8, bridgeIo, configEeprom) {
    static const RegisterField rows[4] = {
        {0x01, 0, 8, 0, FieldAccess::ReadWrite},
        {0x02, 4, 4, 0, FieldAccess::ReadOnly},
        {0x02, 0, 4, 0, FieldAccess::WriteOnly},
        {kNoRegister, 0, 0, 0, FieldAccess::ReadOnly},
    };
    InstallFieldTable(rows, 4);
    RebuildShadow();
  }
  double GetFrameRate() override { return rate; }
  double rate = -1.0;
};

// Members are built in declaration order, so the camera exists before the bridge that points to
// it, and the bridge before the memory and the sensor.
struct BaseRig {
  BaseRig() {
    bridge.WriteField(kFieldBusSlave, FakeCamera::kSensorSlave);
    // Drops the slave-address write from the log, so that a later log.empty() speaks only for the
    // test's own calls.
    camera.ClearLogs();
  }
  FakeCamera camera;
  BridgeIo bridge{&camera};
  ConfigEeprom eeprom{&bridge};
  TableSensor sensor{&bridge, &eeprom};
};

TEST(SensorBase, ConstructionLeavesAZeroModelAndSendsNothing) {
  auto rig = std::make_unique<BaseRig>();
  Sensor& s = rig->sensor;
  EXPECT_TRUE(s.IsAllocated());
  EXPECT_EQ(s.FieldCount(), 4);
  EXPECT_EQ(s.RegisterCount(), 8);
  for (ULONG r = 0; r < 8; ++r) EXPECT_EQ(s.ShadowRegister(r), 0);
  EXPECT_EQ(s.gain, 0.0);
  EXPECT_EQ(s.exposure, 0u);
  EXPECT_FALSE(s.ApplyingTuning());
  EXPECT_TRUE(rig->camera.log.empty());
}

TEST(SensorBase, LoadTuningScalesTheRecordAndIgnoresNull) {
  auto rig = std::make_unique<BaseRig>();
  Sensor& s = rig->sensor;
  s.LoadTuning(nullptr);
  EXPECT_EQ(s.redMin, 0.0);

  // Word i holds 1000 * (i + 1), and a scaled word is divided by 10000: word 0 gives 0.1, word 10
  // holds 11000 and gives 1.1. Distinct values would expose two swapped members.
  SensorTuning t{};
  for (ULONG i = 0; i < kSensorTuningWords; ++i) t.words[i] = 1000 * (i + 1);
  // The exposure is taken unscaled, and a mirror word of 7 must come out as 1, not 7.
  t.words[kTuningExposureDefault] = 0xFFFFFF;
  t.words[kTuningMirror] = 7;
  t.words[kTuningFlip] = 0;
  s.LoadTuning(&t);
  const double expected[] = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 1.0, 1.1};
  const double got[] = {s.redMin,  s.redMax,  s.redScale,  s.greenMin,  s.greenMax, s.greenScale,
                        s.blueMin, s.blueMax, s.blueScale, s.gainScale, s.gainMax};
  for (int i = 0; i < 11; ++i) EXPECT_DOUBLE_EQ(got[i], expected[i]) << "word " << i;
  EXPECT_EQ(s.exposureDefault, 0xFFFFFFu);
  EXPECT_EQ(s.mirror, 1);
  EXPECT_EQ(s.flip, 0);
  EXPECT_TRUE(rig->camera.log.empty());
}

// The failure value follows the return type: false, 0 for clocks and lengths, -1.0 for times and
// rates.
TEST(SensorBase, SensorSpecificSlotsReportFailureWithoutTouchingTheBus) {
  auto rig = std::make_unique<BaseRig>();
  Sensor& s = rig->sensor;
  ULONG a = 0, b = 0, c = 0, d = 0, e = 0;
  EXPECT_FALSE(s.ConfigureBridge());
  EXPECT_FALSE(s.PowerUp());
  EXPECT_FALSE(s.PowerDown());
  EXPECT_FALSE(s.InitRegisters());
  EXPECT_FALSE(s.LoadDefectTable());
  EXPECT_FALSE(s.Identify());
  EXPECT_FALSE(s.GetBridgeWindow(&a, &b, &c, &d, 0, &e));
  EXPECT_FALSE(s.SetWindow(640, 480, 0, 0, 0, 0));
  EXPECT_FALSE(s.SetMirror(true));
  EXPECT_FALSE(s.SetFlip(true));
  EXPECT_FALSE(s.SetExposureDefault(1));
  EXPECT_FALSE(s.SetExposure(1, 0));
  EXPECT_FALSE(s.SetGainRange(1.0, 2.0));
  EXPECT_FALSE(s.SetGain(1.0, 0));
  EXPECT_FALSE(s.SetColorGainScale(1, 1, 1));
  EXPECT_FALSE(s.SetColorGainLimits(1, 1, 1, 1, 1, 1));
  EXPECT_FALSE(s.SetColorGains(1, 1, 1, 0));
  EXPECT_EQ(s.GetPixelClock(), 0u);
  EXPECT_EQ(s.GetLineLength(), 0u);
  EXPECT_EQ(s.GetFrameLength(), 0u);
  EXPECT_EQ(s.GetExposureTime(), -1.0);
  EXPECT_EQ(s.FrameRateForExposure(100, 0), -1.0);
  EXPECT_EQ(s.SetFrameRate(30.0), -1.0);
  // The qualified call bypasses the override in TableSensor and reaches the base body.
  EXPECT_EQ(s.Sensor::GetFrameRate(), -1.0);
  EXPECT_TRUE(rig->camera.log.empty());
}

// The product is exposure time times gain, and the base's time is -1.0, so a gain of 2.5 gives
// -2.5.
TEST(SensorBase, ExposureProductWithoutExposureTimeIsMinusTheGain) {
  auto rig = std::make_unique<BaseRig>();
  rig->sensor.gain = 2.5;
  EXPECT_DOUBLE_EQ(rig->sensor.GetExposureProduct(), -2.5);
}

// The in-progress flag must be down again even though ApplyTuning fails.
TEST(SensorBase, ApplyTuningOfTheBaseEndsInTheBaseDefectSlot) {
  auto rig = std::make_unique<BaseRig>();
  EXPECT_FALSE(rig->sensor.ApplyTuning());
  EXPECT_FALSE(rig->sensor.ApplyingTuning());
  EXPECT_TRUE(rig->camera.log.empty());
}

// WaitBusReady polls bridge register 0x08 bit 2 for at most about one frame period.
TEST(SensorBase, WaitBusReadyWithoutAPositiveFrameRateRefusesWithoutReading) {
  // NaN compares false with every number, so a test for rate <= 0 would let it through; the guard
  // has to ask for a positive rate.
  for (double rate : {0.0, -1.0, std::nan("")}) {
    auto rig = std::make_unique<BaseRig>();
    rig->sensor.rate = rate;
    EXPECT_FALSE(rig->sensor.WaitBusReady()) << rate;
    EXPECT_TRUE(rig->camera.log.empty()) << rate;
  }
}

TEST(SensorBase, WaitBusReadyReturnsOnceTheBusIsDone) {
  auto rig = std::make_unique<BaseRig>();
  rig->sensor.rate = 500.0;  // a two-millisecond bound
  int reads = 0;
  rig->camera.bridge[0x08] = 0x00;
  // The hook runs on each access: the second read of 0x08 sets bit 2, and that same read already
  // finds it. Returning false lets the access succeed.
  rig->camera.failWhen = [&](bool write, uint16_t first, uint32_t) {
    if (!write && first == 0x08 && ++reads == 2) rig->camera.bridge[0x08] = 0x04;
    return false;
  };
  EXPECT_TRUE(rig->sensor.WaitBusReady());
  EXPECT_EQ(reads, 2);
}

TEST(SensorBase, WaitBusReadyGivesUpAfterTheFramePeriod) {
  auto rig = std::make_unique<BaseRig>();
  rig->sensor.rate = 500.0;
  // Bit 2 never rises here. The period is 1000 / 500 = 2 ms, and the log holds three entries in
  // all, so the wait makes no access besides its polls.
  rig->camera.bridge[0x08] = 0x00;
  EXPECT_FALSE(rig->sensor.WaitBusReady());
  EXPECT_EQ(rig->camera.log.size(), 3u);  // bound 2: attempts 1, 2 and 3
}

TEST(SensorBase, WaitBusReadyFailsWhenTheReadFails) {
  auto rig = std::make_unique<BaseRig>();
  // A positive rate passes the rate check, so polling starts and the failing read is reached.
  rig->sensor.rate = 30.0;
  rig->camera.failWhen = [](bool, uint16_t, uint32_t) { return true; };
  EXPECT_FALSE(rig->sensor.WaitBusReady());
}

}  // namespace
}  // namespace sensor_test
