// The sensor layer against the simulated camera: the transport checked on the camera's sensor-bus
// log, and the OV7630 object bringing up the simulated OV7630.
#include <gtest/gtest.h>

#include <memory>

#include "driver/bridge/bridge_io.h"
#include "driver/bridge/config_eeprom.h"
#include "driver/sensors/ov7630_sensor.h"
#include "sim/sensors/sensor_model.h"
#include "tests/sensors/rig.h"
#include "tests/support/sim_channel.h"
#include "tests/sensors/startup_expectations.h"

namespace sensor_test {
namespace {

constexpr uint8_t kSensorSlave = 0x21;

// Same wiring as Rig, with the simulated camera behind the channel. The logs are cleared last, so
// a test's log starts after the settings and the slave address have been written.
struct SimRig {
  explicit SimRig(const AsicWords& asic = AsicWords(), sim::SimConfig config = sim::SimConfig()) : channel(config) {
    bridge.LoadImageSettings(asic.words);
    bridge.WriteField(kFieldBusSlave, kSensorSlave);
    channel.Camera().ClearLogs();
  }
  sim::SimCamera& Camera() { return channel.Camera(); }
  // Keeps only transactions addressed to the sensor, so traffic to other devices on the bus cannot
  // upset the expected lists.
  std::vector<sim::BusTransaction> SensorLog() {
    std::vector<sim::BusTransaction> out;
    for (const sim::BusTransaction& t : Camera().SensorBusLog())
      if (t.slave == kSensorSlave) out.push_back(t);
    return out;
  }
  // The sensor as the engine brings it up for streaming.
  void BringUp(const SensorTuning& tuning) {
    sensor.LoadTuning(&tuning);
    // A failed ASSERT returns from BringUp only; the calling test goes on with a half-started
    // sensor.
    ASSERT_TRUE(sensor.ConfigureBridge());
    ASSERT_TRUE(sensor.PowerUp());
    ASSERT_TRUE(sensor.InitRegisters());
    sensor.ApplyTuning();
    sensor.SetFrameRate(30.0);
    sensor.SetExposure(sensor.exposureDefault, 0);
    sensor.SetGain(1.0, 0);
    sensor.SetColorGains(1.0, 1.0, 1.0, 0);
    ASSERT_TRUE(sensor.SetWindow(640, 480, 0, 0, 0, 0));
  }

  // Declared in order of dependence: members are built top down and destroyed bottom up, so the
  // channel outlives the bridge, and the bridge outlives the memory and the sensor.
  testsupport::SimChannel channel;
  BridgeIo bridge{&channel};
  ConfigEeprom eeprom{&bridge};
  Ov7630Sensor sensor{&bridge, &eeprom};
};

// (read, register, data bytes) of each sensor-bus transaction.
struct Shape {
  // Contents are left out, so transactions are compared by direction, start register and length
  // alone.
  bool read;
  uint16_t reg;
  size_t bytes;
  bool operator==(const Shape&) const = default;
};

std::vector<Shape> Shapes(const std::vector<sim::BusTransaction>& log) {
  std::vector<Shape> out;
  for (const sim::BusTransaction& t : log) out.push_back({t.read, t.reg, t.data.size()});
  return out;
}

TEST(SimSensorTransport, WriteRegistersSendsWholeGroupsOfFourAndTheRest) {
  const USHORT values[5] = {0x11, 0x22, 0x33, 0x44, 0x55};
  const std::pair<ULONG, std::vector<Shape>> cases[] = {
      {0, {{false, 0x60, 0}}},
      {4, {{false, 0x60, 4}}},
      {5, {{false, 0x60, 4}, {false, 0x64, 1}}},
  };
  for (const auto& [count, expected] : cases) {
    auto rig = std::make_unique<SimRig>();
    ASSERT_TRUE(rig->sensor.WriteRegisters(0x60, values, count, 0)) << count;
    const auto log = rig->SensorLog();
    EXPECT_EQ(Shapes(log), expected) << "count " << count;
    for (const sim::BusTransaction& t : log) EXPECT_TRUE(t.acknowledged);
    for (ULONG i = 0; i < count; ++i) EXPECT_EQ(rig->Camera().SensorRegister(0x60 + i), values[i]);
  }
}

TEST(SimSensorTransport, ReadRegistersOfSevenTakesChunksOfFiveAndTwo) {
  auto rig = std::make_unique<SimRig>();
  const USHORT values[7] = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6};
  rig->sensor.WriteRegisters(0x60, values, 7, 0);
  rig->Camera().ClearLogs();

  USHORT read[7] = {};
  ASSERT_TRUE(rig->sensor.ReadRegisters(0x60, read, 7, true));
  const std::vector<Shape> expected = {{false, 0x60, 0}, {true, 0x60, 5}, {false, 0x65, 0}, {true, 0x65, 2}};
  EXPECT_EQ(Shapes(rig->SensorLog()), expected);
  for (int i = 0; i < 7; ++i) EXPECT_EQ(read[i], values[i]) << i;

  // The second chunk's bytes were taken from the bridge's data registers 0x0D and 0x0E.
  const std::vector<sim::ControlRecord> control = rig->Camera().ControlLog();
  ASSERT_FALSE(control.empty());
  const sim::ControlRecord& last = control.back();
  EXPECT_TRUE(last.IsIn());
  // wValue is the first bridge register of the transfer. Five bytes from 0x0A reach 0x0E, so
  // data[3] is 0x0D and data[4] is 0x0E.
  EXPECT_EQ(last.wValue, 0x0A);
  ASSERT_EQ(last.data.size(), 5u);
  EXPECT_EQ(last.data[3], 0xA5);
  EXPECT_EQ(last.data[4], 0xA6);
}

TEST(SimSensorTransport, WriteFieldsOverRegisters10And14IsOneRunOfFive) {
  auto rig = std::make_unique<SimRig>();
  FieldList list;
  list.Add(kOv7630Exposure, 0x40);  // 0x10
  list.Add(kOv7630HalfFrame, 1);    // 0x14 bit 5
  ASSERT_TRUE(rig->sensor.WriteFields(list, 0));
  const auto log = rig->SensorLog();
  // The two fields span 0x10 to 0x14, so the registers between them are sent as well: five bytes,
  // split 4 + 1. Bit 5 gives 1 << 5 = 0x20.
  EXPECT_EQ(Shapes(log), (std::vector<Shape>{{false, 0x10, 4}, {false, 0x14, 1}}));
  EXPECT_EQ(rig->Camera().SensorRegister(0x10), 0x40);
  EXPECT_EQ(rig->Camera().SensorRegister(0x14), 0x20);
}

TEST(SimSensorTransport, AReadOnlyFieldWriteSendsTheRegisterUnchanged) {
  auto rig = std::make_unique<SimRig>();
  rig->sensor.WriteField(kOv7630Gain, 0x15, 0);
  rig->Camera().ClearLogs();
  ASSERT_TRUE(rig->sensor.WriteField(0, 3, 0));  // register 0x00 bits 7-6: read-only
  const auto log = rig->SensorLog();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].reg, 0x00);
  EXPECT_EQ(log[0].data, std::vector<uint8_t>{0x15});
  EXPECT_EQ(rig->sensor.FieldValue(0), 0);
}

TEST(SimSensorTransport, DefectTableWithoutDefectsOrWithTheFlagClearSendsNothing) {
  for (ULONG flag : {0u, 1u}) {
    AsicWords asic;
    asic.words[1] = flag;
    sim::SimConfig config;
    // Each pass removes one condition only: flag 0 goes with a memory that has five defects, flag
    // 1 with a blank one. Either is enough to keep the upload from sending.
    config.eeprom = flag ? sim::EepromContent::Blank : sim::EepromContent::Defects;
    config.defectCount = flag ? 0 : 5;
    auto rig = std::make_unique<SimRig>(asic, config);
    rig->eeprom.LoadDefects();
    rig->Camera().ClearLogs();
    EXPECT_TRUE(rig->sensor.LoadDefectTable()) << flag;
    EXPECT_TRUE(rig->Camera().ControlLog().empty()) << flag;
  }
}

TEST(SimSensorTransport, DefectsFromTheMemoryAreUploadedRelativeToTheWindow) {
  sim::SimConfig config;
  config.eeprom = sim::EepromContent::Defects;
  config.defectCount = 4;
  auto rig = std::make_unique<SimRig>(AsicWords(), config);
  // LoadDefectTable works from the window origins, so both calls must come before it; with other
  // origins the expected numbers below would not hold.
  ASSERT_TRUE(rig->sensor.InitRegisters());  // window origin 0x17 = 0x1B, 0x19 = 0x05
  ASSERT_TRUE(rig->sensor.SetWindow(640, 480, 0, 0, 0, 0));
  rig->eeprom.LoadDefects();
  rig->Camera().ClearLogs();

  ASSERT_TRUE(rig->sensor.LoadDefectTable());
  // Each two-byte write to 0x40 carries one ten-bit number, low byte first, then bits 9-8. Column
  // and row alternate, so four defects give eight numbers.
  std::vector<uint16_t> uploaded;
  for (const sim::ControlRecord& r : rig->Camera().ControlLog())
    if (!r.IsIn() && r.wValue == 0x40 && r.data.size() == 2) uploaded.push_back(r.data[0] | (r.data[1] & 3) << 8);
  const std::vector<sim::DefectPosition> defects = rig->Camera().Defects();
  // Without this an empty defect list would match an empty upload.
  ASSERT_EQ(defects.size(), 4u);
  std::vector<uint16_t> expected;
  for (const sim::DefectPosition& d : defects) {
    // 0x1B * 4 = 108 is the sensor's column origin and 4 the bridge's. Column 100 would give 100 -
    // 108 - 4 + 1 = -11, kept as ten bits: 0x3F5. Row 30 would give 30 - 10 - 1 + 1 = 20.
    expected.push_back((uint16_t)(d.column - 0x1B * 4 - 4 + 1) & 0x3FF);
    expected.push_back((uint16_t)(d.row - 0x05 * 2 - 1 + 1) & 0x3FF);
  }
  EXPECT_EQ(uploaded, expected);
  EXPECT_EQ(rig->Camera().BridgeRegister(0x01) & 0x04, 0);     // capture off again
  EXPECT_EQ(rig->Camera().BridgeRegister(0x17) & 0x80, 0x80);  // memory bit restored
}

TEST(SimOv7630, IdentifyKnowsTheSimulatedChip) {
  auto rig = std::make_unique<SimRig>();
  EXPECT_TRUE(rig->sensor.Identify());
  // The same object must now fail, so Identify has to ask the chip again instead of keeping its
  // first answer.
  rig->Camera().CorruptSensorIdentification(true);
  EXPECT_FALSE(rig->sensor.Identify());
}

TEST(SimOv7630, InitRegistersLeavesTheStartUpValues) {
  auto rig = std::make_unique<SimRig>();
  ASSERT_TRUE(rig->sensor.ConfigureBridge());
  ASSERT_TRUE(rig->sensor.PowerUp());
  ASSERT_TRUE(rig->sensor.InitRegisters());
  for (const StartupExpectation& e : kOv7630Startup) {
    // Only the masked bits are compared, so an expected value must have no bit set outside its
    // mask or it could never match.
    const uint16_t held = rig->Camera().SensorRegister(e.reg);
    EXPECT_EQ(held & e.mask, e.value) << "register 0x" << std::hex << int(e.reg) << " holds 0x" << held;
  }
}

TEST(SimOv7630, FrameRateExposureGainAndColourReachTheChip) {
  auto rig = std::make_unique<SimRig>();
  const SensorTuning tuning = TypicalTuning();
  rig->sensor.LoadTuning(&tuning);
  ASSERT_TRUE(rig->sensor.ConfigureBridge());
  ASSERT_TRUE(rig->sensor.PowerUp());
  ASSERT_TRUE(rig->sensor.InitRegisters());

  // SetFrameRate returns the rate it reached, not the one asked for: 12e6 / (525 * 816) = 12e6 /
  // 428400, about 28.01.
  EXPECT_NEAR(rig->sensor.SetFrameRate(30.0), 12e6 / (525 * 816), 1e-9);
  EXPECT_EQ(rig->Camera().BridgeRegister(0x01) & 0x40, 0x40);
  EXPECT_EQ(rig->Camera().BridgeRegister(0x17) & 0x1F, 2);
  EXPECT_EQ(rig->Camera().SensorRegister(0x11) & 0x3F, 0);
  EXPECT_EQ(rig->Camera().SensorRegister(0x2B), 52);

  EXPECT_TRUE(rig->sensor.SetExposure(600, 0));
  // 600 is limited, not cut to its low byte, which would be 600 - 512 = 88.
  EXPECT_EQ(rig->Camera().SensorRegister(0x10), 131);
  rig->sensor.SetGainRange(1.0, 7.0);
  EXPECT_TRUE(rig->sensor.SetGain(4.0, 0));
  EXPECT_EQ(rig->Camera().SensorRegister(0x00) & 0x3F, 0x30);
  EXPECT_TRUE(rig->sensor.SetColorGains(1.0, 1.0, 2.0, 0));
  // Colour gains sit in the upper five bits: 16 << 3 = 0x80 for 1.0 and 28 << 3 = 0xE0 for the
  // third gain, whose 2.0 exceeds the tuning's limit of 1.4.
  EXPECT_EQ(rig->Camera().SensorRegister(0x02), 16 << 3);
  EXPECT_EQ(rig->Camera().SensorRegister(0x01), 28 << 3);

  ASSERT_TRUE(rig->sensor.SetMirror(false));
  ASSERT_TRUE(rig->sensor.SetFlip(false));
  EXPECT_EQ(rig->Camera().SensorRegister(0x12) & 0x40, 0x40);
  EXPECT_EQ(rig->Camera().SensorRegister(0x75) & 0x80, 0x80);
}

// What the simulated chip does with light once the engine's start sequence has run with the
// installation's tuning: the imaging state its registers give.
sim::SensorImaging ImagingAfterBringUp(SimRig& rig) {
  // The chip's registers are copied into a separate model, which works out the imaging state from
  // them. 0x81 is 129, so the loop covers registers 0x00 to 0x80.
  auto model = sim::MakeSensorModel(sim::SensorKind::Ov7630);
  for (uint16_t reg = 0; reg < 0x81; ++reg)
    if (reg != 0x12) model->WriteRegister(reg, rig.Camera().SensorRegister(reg));  // 0x12 bit 7 resets
  // Comes last and with bit 7 cleared, since a reset here would undo the registers copied before.
  model->WriteRegister(0x12, rig.Camera().SensorRegister(0x12) & 0x7F);
  // Frame rate and exposure in seconds depend on the pixel clock, which is taken from the bridge.
  return model->Imaging(rig.bridge.PixelClock());
}

TEST(SimOv7630, TheShippedTuningStartsWithAUsablePicture) {
  auto rig = std::make_unique<SimRig>();
  rig->BringUp(TypicalTuning());
  const sim::SensorImaging imaging = ImagingAfterBringUp(*rig);
  EXPECT_FALSE(imaging.standby);
  EXPECT_FALSE(imaging.mirror);
  EXPECT_FALSE(imaging.flip);
  EXPECT_NEAR(imaging.frameRate, 28.0, 0.1);
  // 262 lines of 816 pixel clocks at 12 MHz: about 18 ms, near the scene's nominal exposure.
  EXPECT_NEAR(imaging.exposureSeconds, 264 * 816 / 12e6, 1e-6);
  EXPECT_DOUBLE_EQ(imaging.gain, 1.0);
  // Colour gains move in register steps, so 1.0 is required only to within 0.02, while the overall
  // gain must be exact.
  EXPECT_NEAR(imaging.colourGain[0], 1.0, 0.02);
  EXPECT_NEAR(imaging.colourGain[2], 1.0, 0.02);
}

}  // namespace
}  // namespace sensor_test
