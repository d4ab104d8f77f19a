/*
 * Checks ConfigEeprom against the recording bridge device, whose slave 0x50 plays the
 * configuration memory. Fixture set-up leaves the sensor's address in the bus slave field, turns
 * memory access on and empties the log, so a test sees just the traffic it causes. Program fills
 * the memory, LoadDefects walks it over the bus, and GetDefects hands out the result. Tests that
 * call Read or Write directly and care about the data first put the memory's address into the bus
 * slave field themselves, because these two use whatever address is there.
 */
#include <gtest/gtest.h>

#include "driver/bridge/config_eeprom.h"
#include "tests/bridge/bridge_fixture.h"

namespace bridge_test {
namespace {

constexpr uint8_t kSensorSlave = 0x21;
constexpr uint8_t kMemorySlave = 0x50;

struct Defect {
  uint16_t column;
  uint16_t row;
};

class ConfigEepromTest : public BridgeFixture {
 protected:
  // The base fixture is constructed before this member and destroyed after it, so the raw bridge
  // pointer exists here and outlives its user.
  std::unique_ptr<ConfigEeprom> eeprom = std::make_unique<ConfigEeprom>(bridge.get());

  void SetUp() override {
    ASSERT_TRUE(bridge->WriteField(kFieldBusSlave, kSensorSlave));
    ASSERT_TRUE(bridge->SetEepromAccess(1));
    // Drops the requests made by the two set-up calls; without this, log[0] in the tests would not
    // be their own first request.
    TakeLog();
  }

  // A programmed memory: signature, count byte, then the entries.
  void Program(uint8_t countByte, const std::vector<Defect>& defects) {
    auto& memory = device.slaves[kMemorySlave];
    memory.fill(0);
    // The count byte lands at address 9. Addresses 10 and 11 stay zero from the fill, and the
    // entries begin at 12.
    const uint8_t header[] = {0x01, 0x12, 0x23, 0x34, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, countByte};
    std::copy(std::begin(header), std::end(header), memory.begin());
    for (size_t i = 0; i < defects.size(); ++i) {
      // Entry i takes four bytes, low byte first: column 639 (0x27F) is stored as 0x7F, 0x02.
      // Entry 60 ends at address 255, so more than 61 entries would run past the array.
      const size_t a = 12 + 4 * i;
      memory[a] = uint8_t(defects[i].column);
      memory[a + 1] = uint8_t(defects[i].column >> 8);
      memory[a + 2] = uint8_t(defects[i].row);
      memory[a + 3] = uint8_t(defects[i].row >> 8);
    }
  }

  LONG Count() {
    // Starts at -1 so that a count left unset cannot pass for "no defects".
    LONG count = -1;
    eeprom->GetDefects(&count, nullptr, nullptr);
    return count;
  }
};

// The entry count sits in bits 1 to 7 of the count byte: 0x07 >> 1 = 3. The positions need more
// than eight bits, so a lost or swapped high byte shows.
TEST_F(ConfigEepromTest, CountByteSevenGivesThreeEntries) {
  Program(0x07, {{0x123, 0x045}, {639, 479}, {0x3FF, 0x2FF}});
  eeprom->LoadDefects();
  LONG count = 0;
  const USHORT* columns = nullptr;
  const USHORT* rows = nullptr;
  eeprom->GetDefects(&count, &columns, &rows);
  ASSERT_EQ(count, 3);
  EXPECT_EQ(columns[0], 0x123);
  EXPECT_EQ(rows[0], 0x045);
  EXPECT_EQ(columns[1], 639);
  EXPECT_EQ(rows[1], 479);
  EXPECT_EQ(columns[2], 0x3FF);
  EXPECT_EQ(rows[2], 0x2FF);
}

TEST_F(ConfigEepromTest, LoadBorrowsTheBusAddressAndGivesItBack) {
  Program(0x02, {{1, 2}});
  eeprom->LoadDefects();
  const auto log = TakeLog();
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(log[0], (RegisterAccess{false, 0x09, {kSensorSlave}}));
  EXPECT_EQ(log[1], Write(0x09, {kMemorySlave}));
  EXPECT_EQ(log.back(), Write(0x09, {kSensorSlave}));
  // While the address is borrowed, no transaction may reach the sensor; both the register and its
  // cached copy must hold 0x21 again afterwards.
  for (const auto& t : device.busLog) EXPECT_EQ(t.slave, kMemorySlave);
  EXPECT_EQ(bridge->CachedField(kFieldBusSlave), kSensorSlave);
  // Addresses 0..7 one at a time, then address 9, then one four-byte entry.
  std::vector<std::pair<int, size_t>> reads;
  for (const auto& t : device.busLog)
    if (t.read) reads.push_back({t.pointer, t.data.size()});
  const std::vector<std::pair<int, size_t>> expected = {{0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 1},
                                                        {5, 1}, {6, 1}, {7, 1}, {9, 1}, {12, 4}};
  EXPECT_EQ(reads, expected);
}

// The memory is addressed with 8 bits: 256 bytes hold the header and 61 entries. A count beyond that
// would read entries from wrapped addresses (the signature, the count, earlier entries) and upload
// them as pixel positions; no entry past address 255 is read.
TEST_F(ConfigEepromTest, CountByteFFGivesTheSixtyOneEntriesTheMemoryHolds) {
  // 0xFF >> 1 asks for 127 entries, but addresses 12 to 255 are 244 bytes, which is 61 entries of
  // four.
  Program(0xFF, {});
  eeprom->LoadDefects();
  EXPECT_EQ(Count(), 61);
  size_t entryReads = 0;
  for (const auto& t : device.busLog)
    if (t.read && t.data.size() == 4) ++entryReads;
  EXPECT_EQ(entryReads, 61u);
}

// A blank count byte of 0xFF would claim the maximum number of entries; the signature check is
// what rejects such a memory.
TEST_F(ConfigEepromTest, BlankMemoryFailsTheSignature) {
  device.slaves[kMemorySlave].fill(0xFF);
  eeprom->LoadDefects();
  EXPECT_EQ(Count(), 0);
}

// Program is not called on purpose: indexing device.slaves would create the slave, and the bus
// would then answer.
TEST_F(ConfigEepromTest, MissingMemoryGivesNoDefectsAndRestoresTheAddress) {
  eeprom->LoadDefects();
  EXPECT_EQ(Count(), 0);
  EXPECT_EQ(TakeLog().back(), Write(0x09, {kSensorSlave}));
}

TEST_F(ConfigEepromTest, ReadFailuresLeaveNoDefects) {
  Program(0x07, {{1, 1}, {2, 2}, {3, 3}});
  // Only reads of the data registers fail. Writes still pass, so the transactions run and the
  // sensor's address can be put back.
  device.failWhen = [](bool write, uint16_t first, uint32_t) { return !write && first == 0x0A; };
  eeprom->LoadDefects();
  EXPECT_EQ(Count(), 0);
  EXPECT_EQ(TakeLog().back(), Write(0x09, {kSensorSlave}));
}

TEST_F(ConfigEepromTest, NothingHappensWithoutTheAccessFlag) {
  Program(0x07, {{1, 1}, {2, 2}, {3, 3}});
  ASSERT_TRUE(bridge->SetEepromAccess(0));
  TakeLog();
  eeprom->LoadDefects();
  EXPECT_TRUE(device.log.empty());
  EXPECT_EQ(Count(), 0);
}

// A run is accepted when start plus length is at most 524: 520 + 5 is refused before any request,
// while 519 + 5, 520 + 4 and 523 + 1 just fit.
TEST_F(ConfigEepromTest, ReadBoundsFollowTheAddressSpace) {
  USHORT out[5];
  EXPECT_FALSE(eeprom->Read(520, out, 5, true));
  EXPECT_FALSE(eeprom->Write(520, out, 5));
  EXPECT_TRUE(device.log.empty());
  EXPECT_TRUE(eeprom->Read(519, out, 5, true));
  EXPECT_TRUE(eeprom->Read(520, out, 4, true));
  EXPECT_TRUE(eeprom->Read(523, out, 1, false));
}

TEST_F(ConfigEepromTest, SevenAddressReadUsesChunksOfFiveAndTwo) {
  Program(0x00, {});
  ASSERT_TRUE(bridge->WriteField(kFieldBusSlave, kMemorySlave));
  TakeLog();
  USHORT out[7] = {};
  EXPECT_TRUE(eeprom->Read(2, out, 7, true));
  const USHORT expected[7] = {0x23, 0x34, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(out[i], expected[i]) << i;
  // Every transaction is followed by a read of its status (register 0x08): a memory that does not
  // acknowledge fails the read.
  std::vector<RegisterAccess> log;
  int statusReads = 0;
  for (RegisterAccess& access : TakeLog()) {
    if (!access.write && access.first == 0x08) {
      ++statusReads;
    } else {
      log.push_back(std::move(access));
    }
  }
  // Two chunks, each with a pointer write and a read, make four transactions and so four status
  // reads.
  EXPECT_EQ(statusReads, 4);
  ASSERT_EQ(log.size(), 6u);
  EXPECT_EQ(log[1].bytes[0], 0x52);  // read, five bytes
  EXPECT_EQ(log[2], (RegisterAccess{false, 0x0A, {0x23, 0x34, 0xAA, 0xBB, 0xCC}}));
  EXPECT_EQ(log[3].bytes[2], 7);     // pointer to address 7
  EXPECT_EQ(log[4].bytes[0], 0x22);  // read, two bytes
  // Short reads are right-aligned in the five data registers: three filler bytes, then addresses 7
  // and 8. The last 0xEE is real data from address 8 that happens to equal the filler.
  EXPECT_EQ(log[5], (RegisterAccess{false, 0x0A, {0xEE, 0xEE, 0xEE, 0xDD, 0xEE}}));
}

// The 0x5A fill would show up if addresses 10 and 11 were passed through. Address 9 is split into
// a one-bit and a seven-bit field, yet its whole byte comes back.
TEST_F(ConfigEepromTest, AddressTenAndElevenHaveNoFieldAndReadAsZero) {
  device.slaves[kMemorySlave].fill(0x5A);
  ASSERT_TRUE(bridge->WriteField(kFieldBusSlave, kMemorySlave));
  USHORT out[4] = {};
  EXPECT_TRUE(eeprom->Read(9, out, 4, true));
  EXPECT_EQ(out[0], 0x5A);
  EXPECT_EQ(out[1], 0);
  EXPECT_EQ(out[2], 0);
  EXPECT_EQ(out[3], 0x5A);
}

TEST_F(ConfigEepromTest, WriteSendsTheCallersBytesInGroupsOfFour) {
  ASSERT_TRUE(bridge->WriteField(kFieldBusSlave, kMemorySlave));
  device.slaves[kMemorySlave].fill(0);
  // Only the low byte of each value goes out, so 0x101 is stored as 1.
  const USHORT values[6] = {0x101, 2, 3, 4, 5, 6};
  EXPECT_TRUE(eeprom->Write(100, values, 6));
  ASSERT_EQ(device.busLog.size(), 2u);
  EXPECT_EQ(device.busLog[0].data, (std::vector<uint8_t>{1, 2, 3, 4}));
  EXPECT_EQ(device.busLog[1].pointer, 104);
  EXPECT_EQ(device.busLog[1].data, (std::vector<uint8_t>{5, 6}));
  USHORT out[6];
  EXPECT_TRUE(eeprom->Read(100, out, 6, false));
  EXPECT_EQ(out[0], 1);
  EXPECT_EQ(out[5], 6);
  device.busLog.clear();
  // An empty write still runs one transaction, which carries the target address and no data; the
  // null pointer is allowed because nothing is taken from it.
  EXPECT_TRUE(eeprom->Write(0, nullptr, 0));
  ASSERT_EQ(device.busLog.size(), 1u);
  EXPECT_TRUE(device.busLog[0].data.empty());
}

// Up to row 9 the row number equals the address. Address 9 takes two rows and addresses 10 and 11
// none, so from row 11 on the address is the row number plus one.
TEST(ConfigEepromMap, RowsMatchTheMemoryLayout) {
  const RegisterField* rows = ConfigEepromFieldTemplate();
  EXPECT_EQ(rows[8].registerAddress, 8);
  EXPECT_EQ(rows[9].registerAddress, 9);
  EXPECT_EQ(rows[9].width, 1);
  EXPECT_EQ(rows[10].registerAddress, 9);
  EXPECT_EQ(rows[10].shift, 1);
  EXPECT_EQ(rows[10].width, 7);
  EXPECT_EQ(rows[11].registerAddress, 12);
  EXPECT_EQ(rows[522].registerAddress, 523);
  for (ULONG i = 0; i < ConfigEeprom::kFieldCount; ++i) ASSERT_EQ(rows[i].access, FieldAccess::ReadWrite);
}

}  // namespace
}  // namespace bridge_test
