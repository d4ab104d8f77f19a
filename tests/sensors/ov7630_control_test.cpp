// OV7630 bring-up and geometry: the bridge set-up, power sequences, start-up registers,
// identification, window, mirror and flip.
#include <gtest/gtest.h>

#include "tests/sensors/rig.h"
#include "tests/sensors/startup_expectations.h"

namespace sensor_test {
namespace {

// Drives the bring-up and geometry calls of the sensor object against the recording camera, then
// checks the registers left behind and the traffic that produced them. Where the starting state
// itself causes traffic, the logs are cleared before the call under test. Several tests compare
// counts or whole logs, so an extra or reordered transaction can fail them even when the final
// registers are right. The filter below matches the first register of a write, so a run that
// starts lower and passes over the wanted register is not found.
std::vector<BusRecord> SensorWritesTo(const FakeCamera& camera, uint8_t reg) {
  std::vector<BusRecord> out;
  for (const BusRecord& r : camera.SensorWrites())
    if (r.reg == reg) out.push_back(r);
  return out;
}

struct SetupCase {
  LONG variant;
  ULONG setupFlag;  // "ASIC0034"
  uint8_t register01;
  uint8_t register02;
};

TEST(Ov7630Bring, ConfigureBridgeSendsSixRangeWrites) {
  // Register 0x01 follows the set-up flag (0x21 for 0, 0x23 for 1); 0x02 follows the variant (0x44
  // for 1 and 3, 0x40 for 0 and 5).
  const SetupCase cases[] = {{0, 0, 0x21, 0x40}, {1, 0, 0x21, 0x44}, {3, 1, 0x23, 0x44}, {5, 1, 0x23, 0x40}};
  for (const SetupCase& c : cases) {
    AsicWords asic;
    asic.words[34] = c.setupFlag;
    auto rig = MakeRig(asic);
    rig->bridge.SetVariant(c.variant);
    ASSERT_TRUE(rig->sensor.ConfigureBridge());
    const FakeCamera& cam = rig->camera;
    ASSERT_EQ(cam.log.size(), 7u);
    EXPECT_FALSE(cam.log[0].write);
    EXPECT_EQ(cam.log[0].first, 0x00);
    EXPECT_EQ(cam.log[0].bytes.size(), 2u);
    // Start and length of the six writes. The last runs from 0x03 to 0x11 and so passes over 0x08
    // and 0x09 a second time; a change to those two must reach that list as well.
    const std::pair<uint16_t, size_t> ranges[] = {{0x01, 2}, {0x08, 2}, {0x17, 3}, {0x9A, 6}, {0xD4, 3}, {0x03, 15}};
    for (size_t i = 0; i < 6; ++i) {
      EXPECT_TRUE(cam.log[i + 1].write);
      EXPECT_EQ(cam.log[i + 1].first, ranges[i].first) << "list " << i + 1;
      EXPECT_EQ(cam.log[i + 1].bytes.size(), ranges[i].second) << "list " << i + 1;
    }
    EXPECT_EQ(cam.bridge[0x01], c.register01) << "variant " << c.variant;
    EXPECT_EQ(cam.bridge[0x02], c.register02) << "variant " << c.variant;
    EXPECT_EQ(cam.bridge[0x08], 0x81);
    EXPECT_EQ(cam.bridge[0x09], 0x21);
    EXPECT_EQ(cam.bridge[0x17], 0x40);
    EXPECT_EQ(cam.bridge[0x18], 0x0B);
    EXPECT_EQ(cam.bridge[0x19], 0x00);
    const uint8_t image[] = {0x00, 0x40, 0x20, 0x00, 0x00, 0x00};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(cam.bridge[0x9A + i], image[i]);
    EXPECT_EQ(cam.bridge[0xD4], 0x60);
    EXPECT_EQ(cam.bridge[0x03], 0x00);
    EXPECT_EQ(cam.bridge[0x04], 0x1A);
    EXPECT_EQ(cam.bridge[0x10], 0x03);
  }
}

TEST(Ov7630Bring, PowerUpStartsTheClockAndResetsTheChipTwice) {
  for (ULONG mode : {0u, 1u, 2u}) {
    AsicWords asic;
    asic.words[32] = mode;
    auto rig = MakeRig(asic);
    // Bits 5 and 0 start set, so the results below show that power-up clears them and that a clock
    // mode other than 0 leaves bit 6 set.
    rig->camera.bridge[0x01] = 0x21;
    rig->bridge.WriteField(1, 1);
    rig->bridge.WriteField(6, 1);
    rig->camera.ClearLogs();
    ASSERT_TRUE(rig->sensor.PowerUp());
    EXPECT_EQ(rig->camera.bridge[0x01], mode != 0 ? 0x40 : 0x00) << mode;
    EXPECT_EQ(rig->camera.bridge[0x17] & 0x20, 0x20);
    const std::vector<BusRecord> expected = {
        {0x21, false, 0x76, {0x00}, 0}, {0x21, false, 0x12, {0x80}, 0}, {0x21, false, 0x12, {0x00}, 0},
        {0x21, false, 0x12, {0x80}, 0}, {0x21, false, 0x12, {0x00}, 0},
    };
    // The whole bus log is compared: no chip reads are allowed, and 0x76 is cleared before the two
    // set-and-clear pulses on bit 7 of 0x12.
    EXPECT_EQ(rig->camera.busLog, expected);
  }
}

TEST(Ov7630Bring, PowerUpStopsAtTheFirstFailedBridgeWrite) {
  auto rig = MakeRig();
  // Other requests still succeed, so the empty bus log shows that this write precedes the first
  // sensor transaction and that its failure ends the sequence.
  rig->camera.failWhen = [](bool write, uint16_t first, uint32_t) { return write && first == 0x17; };
  EXPECT_FALSE(rig->sensor.PowerUp());
  EXPECT_TRUE(rig->camera.busLog.empty());
}

TEST(Ov7630Bring, PowerDownPutsTheChipInStandbyThenStopsTheBridgeLines) {
  auto rig = MakeRig();
  rig->sensor.PowerUp();
  rig->camera.ClearLogs();
  ASSERT_TRUE(rig->sensor.PowerDown());
  EXPECT_EQ(rig->camera.busLog, (std::vector<BusRecord>{{0x21, false, 0x76, {0x20}, 0}}));
  EXPECT_EQ(rig->camera.bridge[0x01], 0x21);  // bits 5 and 0 set, clock select 6 clear
  EXPECT_EQ(rig->camera.bridge[0x17] & 0x20, 0);

  // A standby write that fails ends the sequence before the bridge is touched.
  rig->camera.ClearLogs();
  rig->camera.failWhen = [](bool, uint16_t, uint32_t) { return true; };
  EXPECT_FALSE(rig->sensor.PowerDown());
}

TEST(Ov7630Bring, InitRegistersReadsTheChipAndLeavesTheStartUpValues) {
  auto rig = MakeRig();
  // Power-on content the start-up values do not name must survive.
  rig->camera.chip[0x03] = 0x05;  // bits 3-0 read-only
  rig->camera.chip[0x11] = 0x01;  // prescaler bits 5-0
  rig->camera.chip[0x0C] = 0xC0;  // bits 7-6 read-only
  ASSERT_TRUE(rig->sensor.InitRegisters());

  // The first 28 transactions read 0x00..0x7F: four runs of 32 in chunks of five.
  ASSERT_GE(rig->camera.busLog.size(), 56u);
  // A chip read takes two bus records, a write that sets the register pointer and then the read. A
  // run of 32 needs seven chunks, six of five bytes and one of two.
  for (size_t i = 0; i < 56; ++i) EXPECT_EQ(rig->camera.busLog[i].read, i % 2 == 1) << i;

  for (const StartupExpectation& e : kOv7630Startup) {
    EXPECT_EQ(rig->camera.chip[e.reg] & e.mask, e.value) << "chip register 0x" << std::hex << int(e.reg);
    EXPECT_EQ(rig->sensor.ShadowRegister(e.reg), rig->camera.chip[e.reg]) << "shadow 0x" << std::hex << int(e.reg);
  }
  // 0x05 gains bit 7 and, below, 0xC0 gains bit 5; writing bare start-up values would lose the
  // bits read from the chip.
  EXPECT_EQ(rig->camera.chip[0x03], 0x85);
  EXPECT_EQ(rig->camera.chip[0x11], 0x01);
  EXPECT_EQ(rig->camera.chip[0x0C], 0xE0);
}

TEST(Ov7630Bring, IdentifyWantsTheWholeIdentification) {
  {
    auto rig = MakeRig();
    EXPECT_TRUE(rig->sensor.Identify());
  }
  {
    auto rig = MakeRig();
    LoadOv7630Identity(rig->camera, 0x30);
    EXPECT_FALSE(rig->sensor.Identify());
  }
  {
    auto rig = MakeRig();
    rig->camera.failWhen = [](bool, uint16_t, uint32_t) { return true; };
    EXPECT_FALSE(rig->sensor.Identify());
  }
}

TEST(Ov7630Geometry, SetWindowCropsToTheArrayAndOffsetsTheStart) {
  auto rig = MakeRig();
  EXPECT_FALSE(rig->sensor.SetWindow(640, 480, 0, 0, 1, 0));
  EXPECT_TRUE(rig->camera.log.empty());

  ASSERT_TRUE(rig->sensor.SetWindow(800, 600, 10, 6, 0, 0));
  // The column is stored with an offset of 4 and the row with an offset of 1. The size registers
  // count in units of 16, so the cropped 640 x 480 gives 40 and 30.
  EXPECT_EQ(rig->camera.bridge[0x12], 14);
  EXPECT_EQ(rig->camera.bridge[0x13], 7);
  EXPECT_EQ(rig->camera.bridge[0x15], 40);
  EXPECT_EQ(rig->camera.bridge[0x16], 30);
  EXPECT_EQ(rig->sensor.windowStartColumn, 14);

  ULONG width = 0, height = 0, column = 99, row = 99, scale = 99;
  ASSERT_TRUE(rig->sensor.GetBridgeWindow(&width, &height, &column, &row, 0, &scale));
  EXPECT_EQ(width, 640u);
  EXPECT_EQ(height, 480u);
  EXPECT_EQ(column, 10u);
  EXPECT_EQ(row, 6u);
  EXPECT_EQ(scale, 0u);
  // A mirrored read-out moves the bridge's window one column in; the window read back is the one
  // that was set, mirrored or not (before, the read-back moved the other way).
  for (bool mirrored : {true, false}) {
    // The column must return from 15 to 14, so the shift is taken from the stored start and does
    // not add up over calls.
    rig->sensor.SetMirror(mirrored);
    EXPECT_EQ(rig->camera.bridge[0x12], mirrored ? 15 : 14);
    ASSERT_TRUE(rig->sensor.GetBridgeWindow(&width, &height, &column, &row, 0, &scale));
    EXPECT_EQ(column, 10u) << mirrored;
  }
}

TEST(Ov7630Geometry, BridgeWindowStartNeverGoesNegative) {
  auto rig = MakeRig();
  ULONG width = 0, height = 0, column = 99, row = 99, scale = 0;
  // The start registers still hold 0, less than the offsets 4 and 1; plain subtraction in an
  // unsigned ULONG would wrap to a huge value.
  ASSERT_TRUE(rig->sensor.GetBridgeWindow(&width, &height, &column, &row, 0, &scale));
  EXPECT_EQ(column, 0u);
  EXPECT_EQ(row, 0u);
}

TEST(Ov7630Geometry, MirrorAndFlipAreDrivenInverted) {
  auto rig = MakeRig();
  rig->sensor.SetWindow(640, 480, 0, 0, 0, 0);  // window start column 4
  rig->camera.ClearLogs();

  ASSERT_TRUE(rig->sensor.SetMirror(false));
  EXPECT_EQ(rig->camera.chip[0x12] & 0x50, 0x40);  // bit 6 = 1, bit 4 = 0
  EXPECT_EQ(rig->camera.bridge[0x12], 4);
  EXPECT_EQ(SensorWritesTo(rig->camera, 0x12).size(), 1u);  // both bits in one write
  EXPECT_EQ(rig->sensor.mirror, 0);

  ASSERT_TRUE(rig->sensor.SetMirror(true));
  EXPECT_EQ(rig->camera.chip[0x12] & 0x50, 0x10);
  EXPECT_EQ(rig->camera.bridge[0x12], 5);
  EXPECT_EQ(rig->sensor.mirror, 1);

  ASSERT_TRUE(rig->sensor.SetFlip(false));
  EXPECT_EQ(rig->camera.chip[0x75] & 0x80, 0x80);
  EXPECT_EQ(rig->sensor.flip, 0);
  ASSERT_TRUE(rig->sensor.SetFlip(true));
  EXPECT_EQ(rig->camera.chip[0x75] & 0x80, 0x00);
  EXPECT_EQ(rig->sensor.flip, 1);
}

}  // namespace
}  // namespace sensor_test
