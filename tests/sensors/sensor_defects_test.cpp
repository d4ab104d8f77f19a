// The shared defect upload: positions from the configuration memory, moved into the bridge's window
// and written through the defect table's data port.
#include <gtest/gtest.h>

#include "tests/sensors/rig.h"

namespace sensor_test {
namespace {

// A configuration memory with the signature and the given (column, row) entries.
void FillMemory(FakeCamera& camera, const std::vector<std::pair<int, int>>& defects) {
  camera.memoryPresent = true;
  camera.memory.fill(0);
  const uint8_t signature[4] = {0x01, 0x12, 0x23, 0x34};
  for (int i = 0; i < 4; ++i) camera.memory[i] = signature[i];
  camera.memory[9] = (uint8_t)(defects.size() << 1);
  for (size_t i = 0; i < defects.size(); ++i) {
    camera.memory[12 + 4 * i] = defects[i].first & 0xFF;
    camera.memory[13 + 4 * i] = defects[i].first >> 8;
    camera.memory[14 + 4 * i] = defects[i].second & 0xFF;
    camera.memory[15 + 4 * i] = defects[i].second >> 8;
  }
}

// The data-port writes of the upload, as (low byte, high bits) pairs.
std::vector<std::pair<int, int>> PortWrites(const FakeCamera& camera) {
  std::vector<std::pair<int, int>> writes;
  for (const RegisterAccess& a : camera.log)
    if (a.write && a.first == 0x40 && a.bytes.size() == 2) writes.push_back({a.bytes[0], a.bytes[1]});
  return writes;
}

struct DefectRig {
  explicit DefectRig(const std::vector<std::pair<int, int>>& defects, bool flag = true) {
    AsicWords asic;
    asic.words[1] = flag ? 1 : 0;
    rig = MakeRig(asic);
    FillMemory(rig->camera, defects);
    rig->eeprom.LoadDefects();
    // Sensor window origin: column 0x02 x 4 = 8, row 0x03 x 2 = 6; bridge window start 4, 1.
    rig->sensor.WriteField(kOv7630WindowColumn, 0x02, 0);
    rig->sensor.WriteField(kOv7630WindowRow, 0x03, 0);
    rig->bridge.WriteField(kFieldWindowHStart, 4);
    rig->bridge.WriteField(kFieldWindowVStart, 1);
    rig->camera.ClearLogs();
  }
  std::unique_ptr<Rig> rig;
};

TEST(SensorDefects, NothingIsSentWithoutDefectsOrWithTheMemoryFlagClear) {
  {
    DefectRig d({});
    EXPECT_TRUE(d.rig->sensor.LoadDefectTable());
    EXPECT_TRUE(d.rig->camera.log.empty());
  }
  {
    DefectRig d({{100, 50}, {200, 60}}, false);
    EXPECT_TRUE(d.rig->sensor.LoadDefectTable());
    EXPECT_TRUE(d.rig->camera.log.empty());
  }
}

TEST(SensorDefects, PositionsAreUploadedRelativeToTheWindowFromOne) {
  DefectRig d({{100, 50}, {700, 30}, {5, 2}});
  ASSERT_TRUE(d.rig->sensor.LoadDefectTable());
  // column' = column - 8 - 4 + 1, row' = row - 6 - 1 + 1, ten bits each, low byte then bits 9-8.
  const std::vector<std::pair<int, int>> expected = {
      {89, 0}, {44, 0},           // (100, 50) -> (89, 44)
      {689 & 0xFF, 689 >> 8}, {24, 0},  // (700, 30) -> (689, 24)
      {0xFA, 0x03}, {0xFC, 0x03},       // (5, 2) -> (-6, -4): 16-bit wrap, ten bits kept
  };
  EXPECT_EQ(PortWrites(d.rig->camera), expected);

  // Capture enabled and the memory bit cleared around the upload, restored after it.
  EXPECT_EQ(d.rig->camera.bridge[0x01] & 0x04, 0);
  EXPECT_EQ(d.rig->camera.bridge[0x17] & 0x80, 0x80);
  const RegisterAccess& first = d.rig->camera.log.front();
  EXPECT_TRUE(first.write);
  EXPECT_EQ(first.first, 0x01);
  EXPECT_EQ(first.bytes[0] & 0x04, 0x04);

  // The port is read back twice per entry before and after the upload.
  int portReads = 0;
  for (const RegisterAccess& a : d.rig->camera.log)
    if (!a.write && a.first == 0x40) ++portReads;
  EXPECT_EQ(portReads, 2 * 2 * 3);
}

}  // namespace
}  // namespace sensor_test
