// The defect list dump at the first stream start: the configuration memory is switched on around
// the read and the list lands in "EEPROMData".
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "driver/core/stream_start_settings.h"
#include "driver/imaging/image_control.h"
#include "host/registry/process_registry.h"
#include "host/registry/registry_store.h"
#include "tests/bridge/fake_bridge_device.h"
#include "tests/registry/temp_folder.h"

namespace {

constexpr PCWSTR kProductKeyW = ORB_WIDE("\\Registry\\MACHINE\\Software\\KESTREL\\ORB700");
constexpr const char* kProductKey = "\\Registry\\MACHINE\\Software\\KESTREL\\ORB700";
constexpr uint8_t kMemorySlave = 0x50;
constexpr LONG kNoSensor = 7;

class DefectDumpAtStart : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(host::RegistryStore::Open(folder / "registry.db", &store), STATUS_SUCCESS);
    host::SetProcessRegistry(store.get());
    // Signature, count byte 0x05 (two entries), then column and row of each.
    auto& memory = device.slaves[kMemorySlave];
    const uint8_t image[] = {0x01, 0x12, 0x23, 0x34, 0,    0,    0,    0,    0,    0x05,
                             0,    0,    0x23, 0x01, 0x45, 0x00, 0x7F, 0x02, 0xDF, 0x01};
    std::copy(std::begin(image), std::end(image), memory.begin());
  }
  void TearDown() override { host::SetProcessRegistry(nullptr); }

  bool DumpWritten(std::vector<uint8_t>* bytes) {
    host::RegistryValue value;
    if (store->GetValue(kProductKey, "EEPROMData", &value) != STATUS_SUCCESS) return false;
    EXPECT_EQ(value.type, static_cast<ULONG>(REG_BINARY));
    *bytes = value.data;
    return true;
  }

  orbcam_test::TempFolder folder;
  std::unique_ptr<host::RegistryStore> store;
  bridge_test::FakeBridgeDevice device;
  FrameStatus status{};
  ImageControl engine{&device, kNoSensor, &status};
  TuningRecord tuning{};
};

TEST_F(DefectDumpAtStart, ListIsReadWithTheMemorySwitchedOnAndSaved) {
  LoadDefects(&engine, tuning, 1, kProductKeyW);
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(DumpWritten(&bytes));
  const std::vector<uint8_t> expected = {0x23, 0x01, 0x45, 0x00, 0x7F, 0x02, 0xDF, 0x01};
  EXPECT_EQ(bytes, expected);
}

TEST_F(DefectDumpAtStart, NoDumpWithoutTheRequest) {
  LoadDefects(&engine, tuning, 0, kProductKeyW);
  std::vector<uint8_t> bytes;
  EXPECT_FALSE(DumpWritten(&bytes));
}

TEST_F(DefectDumpAtStart, EmptyListWritesNothing) {
  device.slaves[kMemorySlave].fill(0);  // no signature: no defects
  LoadDefects(&engine, tuning, 1, kProductKeyW);
  std::vector<uint8_t> bytes;
  EXPECT_FALSE(DumpWritten(&bytes));
}

TEST_F(DefectDumpAtStart, BoardsWithTheMemoryAlwaysOnAreNotSwitched) {
  // ASIC0001 says the memory needs no switching; on this board it is in fact off, so nothing is read.
  tuning.asic[1] = 1;
  LoadDefects(&engine, tuning, 1, kProductKeyW);
  std::vector<uint8_t> bytes;
  EXPECT_FALSE(DumpWritten(&bytes));
}

}  // namespace
