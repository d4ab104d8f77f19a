// The OV7648 and OV7660 exposure routines of the image control engine, on the simulated chips:
// which divider, exposure and gain each split writes, the OV7660's guards against a divider index
// or a flicker frequency of 0, its gain completed at phase 2, and the OV7648's transition hold.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "driver/imaging/exposure_routine.h"
#include "driver/imaging/image_control.h"
#include "tests/support/sim_channel.h"
#include "tests/sensors_ov76xx/sim_rig.h"

namespace ov76xx_test {
namespace {

// An engine on the simulated camera with its sensor powered up, tuned and at 30 frames per second,
// automatic exposure on and a cycle of five frames.
struct EngineOnSim {
  EngineOnSim(sim::SensorKind kind, const SensorTuning& tuning) : channel(ConfigFor(kind)) {
    engine = std::make_unique<ImageControl>(&channel, static_cast<LONG>(kind), &status);
    AsicWords asic;
    engine->bridge->LoadImageSettings(asic.words);
    engine->sensor->LoadTuning(&tuning);
    bool bridgeOk = false;
    EXPECT_TRUE(engine->PowerUp(&bridgeOk, 0));
    engine->sensor->ApplyTuning();
    engine->sensor->SetFrameRate(30.0);
    engine->aePeriod = 5;
    engine->phase = 0;
    ExposureState& x = engine->exposure;
    x.autoExposure = 1;
    x.minPeriods = 1;
    channel.Camera().ClearLogs();
  }
  // One cycle's split at phase 0, for exposure product c, without a new exposure step.
  void Split(double c, ExposureRoutineEntry routine) {
    engine->phase = 0;
    engine->exposure.newProduct = c;
    engine->parameters.recomputeRequest = true;
    routine(*engine);
  }
  std::vector<sim::BusTransaction> SensorLog() {
    std::vector<sim::BusTransaction> out;
    for (const sim::BusTransaction& t : channel.Camera().SensorBusLog())
      if (t.slave == kSensorSlave) out.push_back(t);
    return out;
  }
  uint16_t Chip(uint16_t reg) { return channel.Camera().SensorRegister(reg); }

  testsupport::SimChannel channel;
  FrameStatus status{};
  std::unique_ptr<ImageControl> engine;
};

TEST(Ov7660Routine, ADividerIndexAndAFlickerFrequencyOfZeroDivideByNothing) {
  EngineOnSim rig(sim::SensorKind::Ov7660, ShippedOv7660Tuning());
  ASSERT_EQ(ExposureRoutineFor(kSensorOv7660), &RunOv7660Exposure);
  Ov7660Sensor& sensor = static_cast<Ov7660Sensor&>(*rig.engine->sensor);
  // A sensor left at divider index 0, whose first entry already holds the product.
  sensor.firstDividerIndex = 0;
  sensor.maxExposure[0] = 1.0;
  rig.engine->exposure.flickerLock = 1;
  rig.engine->exposure.flickerHz = 0;
  rig.Split(0.02, RunOv7660Exposure);

  // Divider 1 at 48 MHz: a 24 MHz pixel clock; 0.02 s are two 100 Hz periods.
  EXPECT_EQ(rig.channel.Camera().BridgeRegister(0x17) & 0x1F, 1);
  const double lineTime = sensor.GetLineLength() / 24e6;
  EXPECT_EQ(sensor.exposure, static_cast<ULONG>(0.02 / lineTime));
  EXPECT_EQ(rig.engine->parameters.unitsPerPeriod, static_cast<LONG>(0.01 / lineTime));
  EXPECT_TRUE(std::isfinite(rig.engine->parameters.lastGain));
}

TEST(Ov7660Routine, GainMovesHalfWayAtPhaseZeroAndTheRestAtPhaseTwo) {
  EngineOnSim rig(sim::SensorKind::Ov7660, ShippedOv7660Tuning());
  Sensor& sensor = *rig.engine->sensor;
  ASSERT_DOUBLE_EQ(sensor.gain, 1.0);
  // Without flicker lock a product of 0.2 s, longer than the frame the start's rate set up, takes a
  // full frame and the rest as gain.
  rig.Split(0.2, RunOv7660Exposure);
  const double lineTime = static_cast<double>(sensor.GetLineLength()) / sensor.GetPixelClock();
  const double wanted = rig.engine->parameters.lastGain;
  ASSERT_GT(sensor.frameLength, 1);
  EXPECT_GE(sensor.exposure, static_cast<ULONG>(sensor.frameLength) - 1);
  EXPECT_LE(sensor.exposure, static_cast<ULONG>(sensor.frameLength));
  EXPECT_NEAR(wanted, 0.2 / (sensor.exposure * lineTime), 1e-9);
  EXPECT_GT(wanted, 5.0);
  // Half-way, within the fine step of the x2 range (1/8).
  EXPECT_NEAR(sensor.gain, (wanted + 1.0) / 2, 0.07);
  // Gain writes go with flag bit 2 (option bits 0 and 2), the exposure with bits 0 and 1.
  bool sawGain = false, sawExposure = false;
  for (const sim::BusTransaction& t : rig.SensorLog()) {
    if (t.reg == 0x00) sawGain = t.timing == 0x05;
    if (t.reg == 0x10) sawExposure = t.timing == 0x0E;
  }
  EXPECT_TRUE(sawGain);
  EXPECT_TRUE(sawExposure);

  RunOv7660Exposure(*rig.engine);  // phase 1
  EXPECT_NEAR(sensor.gain, (wanted + 1.0) / 2, 0.07);
  RunOv7660Exposure(*rig.engine);  // phase 2
  EXPECT_NEAR(sensor.gain, wanted, 0.13);  // within the fine step of the x4 range (1/4)
  const double chipGain = (rig.Chip(0x00) & 0x0F) / 16.0 + 1.0;
  EXPECT_NEAR(chipGain * 4, sensor.gain, 1e-12);  // range 0x30: x4
  EXPECT_FALSE(rig.engine->parameters.hold);
}

TEST(Ov7648Routine, SplitWritesPrescalerExposureAndGainWithTheirFlags) {
  EngineOnSim rig(sim::SensorKind::Ov7648, ShippedOv7648Tuning());
  ASSERT_EQ(ExposureRoutineFor(kSensorOv7648), &RunOv7648Exposure);
  Sensor& sensor = *rig.engine->sensor;
  ASSERT_EQ(sensor.firstDividerIndex, 1);
  // One slow-down step passes over prescaler 1: prescaler 2 (8 MHz), 764-clock lines.
  rig.engine->parameters.slowDownSteps = 1;
  rig.engine->exposure.flickerLock = 1;
  rig.engine->exposure.flickerHz = 100;
  rig.Split(0.03, RunOv7648Exposure);
  EXPECT_EQ(rig.Chip(0x11) & 0x3F, 2);
  const double lineTime = 764.0 / 8e6;
  EXPECT_EQ(sensor.exposure, static_cast<ULONG>(0.03 / lineTime));  // three periods, within the frame
  EXPECT_EQ(rig.Chip(0x10), (sensor.exposure + 2) >> 2);
  EXPECT_TRUE(rig.engine->exposureChanged);
  for (const sim::BusTransaction& t : rig.SensorLog()) {
    if (t.reg == 0x10) {
      EXPECT_EQ(t.timing, 0x06);
    }
    if (t.reg == 0x11) {
      EXPECT_EQ(t.timing, 0x00);
    }
  }
}

TEST(Ov7648Routine, HoldsAFrameThatLiesBetweenTheOldAndTheNewExposure) {
  struct Case {
    LONG phase;
    double history[5];  // before the frame; the frame's own brightness goes into slot `phase`
    double brightness;
    double expected;
    bool changed;
    bool hold;
  };
  const Case cases[] = {
      // Phase 2 compares phase 1's frame with the brightness before the change and the expected one.
      {2, {100, 160, 0, 0, 0}, 155, 150, true, true},
      {2, {100, 150, 0, 0, 0}, 155, 150, true, false},
      {2, {100, 160, 0, 0, 0}, 155, 150, false, false},
      // Phase 3: phase 2's frame against phase 3's and phase 1's.
      {3, {100, 100, 170, 0, 0}, 150, 150, true, true},
      {3, {100, 100, 130, 0, 0}, 150, 150, true, false},
      // Phase 4: phase 3's frame against phase 4's and phase 1's.
      {4, {100, 140, 150, 120, 0}, 150, 150, true, true},
      {4, {100, 140, 150, 145, 0}, 150, 150, true, false},
  };
  for (const Case& c : cases) {
    EngineOnSim rig(sim::SensorKind::Ov7648, ShippedOv7648Tuning());
    ImageControl& e = *rig.engine;
    for (int i = 0; i < 5; ++i) e.brightnessHistory[i] = c.history[i];
    e.exposure.meanBrightness = c.brightness;
    e.parameters.expectedBrightness = c.expected;
    e.exposureChanged = c.changed;
    e.phase = c.phase;
    e.parameters.hold = !c.hold;
    RunOv7648Exposure(e);
    EXPECT_EQ(e.parameters.hold != 0, c.hold) << "phase " << c.phase << " case " << (&c - cases);
  }
}

}  // namespace
}  // namespace ov76xx_test
