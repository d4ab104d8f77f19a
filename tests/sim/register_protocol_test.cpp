// The bridge's register protocol byte by byte: vendor requests, the sensor bus behind registers
// 0x08..0x0F, the identification register and the configuration memory.
#include <gtest/gtest.h>

#include <cctype>

#include "sim_test_rig.h"

namespace simtest {
namespace {

using sim::SensorKind;

TEST(SensorBus, NineByteWriteGoesOutAsThreeTransactions) {
  Rig rig;
  // Empties the logs so that the counts below cover these three writes and nothing from the rig's
  // setup.
  rig.camera->ClearLogs();
  const std::vector<uint8_t> values = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  // Groups of four consecutive registers, then the remainder.
  rig.BusWrite(0x21, 0x60, {values.begin(), values.begin() + 4}, 0x5);
  rig.BusWrite(0x21, 0x64, {values.begin() + 4, values.begin() + 8}, 0x5);
  rig.BusWrite(0x21, 0x68, {values.begin() + 8, values.end()}, 0x5);

  const auto log = rig.camera->SensorBusLog();
  ASSERT_EQ(log.size(), 3u);
  const uint16_t regs[3] = {0x60, 0x64, 0x68};
  const size_t sizes[3] = {4, 4, 1};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(log[i].slave, 0x21);
    EXPECT_FALSE(log[i].read);
    EXPECT_EQ(log[i].reg, regs[i]);
    EXPECT_EQ(log[i].data.size(), sizes[i]);
    EXPECT_EQ(log[i].timing, 0x5);
    EXPECT_TRUE(log[i].acknowledged);
  }
  // The nine values must also have reached the sensor in order, across the borders between the
  // groups.
  for (int i = 0; i < 9; ++i) EXPECT_EQ(rig.camera->SensorRegister(0x60 + i), values[i]) << i;

  // Each control request is logged with its first register and bytes.
  const auto controls = rig.camera->ControlLog();
  // Three requests for three writes: each bus write is a single control request. The log is copied
  // before the status read at the end, which would add an entry of its own.
  ASSERT_EQ(controls.size(), 3u);
  EXPECT_EQ(controls[0].bmRequestType, 0x41);
  EXPECT_EQ(controls[0].bRequest, 0x08);
  EXPECT_EQ(controls[0].wValue, 0x08);
  // Bits 4 to 6 of the first byte count the register number plus the data: 0xD1 holds 5 for four
  // data bytes, 0xA1 holds 2 for one. Then come the slave address, the register and four data
  // slots, with unused slots zero, so the request stays eight bytes long. The low nibble of the
  // last byte is the timing, 0x5.
  EXPECT_EQ(controls[0].data, (std::vector<uint8_t>{0xD1, 0x21, 0x60, 1, 2, 3, 4, 0x15}));
  EXPECT_EQ(controls[2].data, (std::vector<uint8_t>{0xA1, 0x21, 0x68, 9, 0, 0, 0, 0x15}));
  // Completion flag set, no error.
  EXPECT_EQ(rig.ReadRegister(0x08) & 0x0C, 0x04);
}

TEST(SensorBus, ThreeByteReadArrivesRightAligned) {
  Rig rig;
  // BusRead returns the five registers 0x0A to 0x0E, so n bytes read from the bus are the last n
  // of the five.
  const auto data = rig.BusRead(0x21, 0x1B, 3);
  // 0x0A, 0x0B were cleared by the read command; 0x0C..0x0E hold registers 0x1B, 0x1C, 0x1D.
  EXPECT_EQ(data, (std::vector<uint8_t>{0x00, 0x00, static_cast<uint8_t>(rig.camera->SensorRegister(0x1B)), 0x7F, 0xA2}));
  const auto log = rig.camera->SensorBusLog();
  ASSERT_FALSE(log.empty());
  EXPECT_TRUE(log.back().read);
  EXPECT_EQ(log.back().reg, 0x1B);
  EXPECT_EQ(log.back().data.size(), 3u);
}

struct IdCase {
  SensorKind sensor;
  // The sensor's address on the bus, which differs between sensor families.
  uint8_t address;
  std::vector<std::pair<uint8_t, std::vector<uint8_t>>> expect;  // register -> bytes read
};

TEST(SensorBus, EverySensorAnswersItsIdentification) {
  const std::vector<IdCase> cases = {
      {SensorKind::Ov7630, 0x21, {{0x0A, {0x76, 0x31}}, {0x1C, {0x7F, 0xA2}}}},
      {SensorKind::Ov7648, 0x21, {{0x0A, {0x76, 0x48}}, {0x1C, {0x7F, 0xA2}}}},
      {SensorKind::Ov7660, 0x21, {{0x0A, {0x76, 0x60}}, {0x1C, {0x7F, 0xA2}}}},
      {SensorKind::Hv7131r, 0x11, {{0x00, {0x02}}}},
      {SensorKind::Mi0360, 0x5D, {{0x00, {0x82, 0x21}}}},  // one 16-bit register, high byte first
      {SensorKind::Pas202, 0x40, {{0x00, {0x01, 0x70}}}},
      {SensorKind::Igt99268, 0x3C, {{0x01, {0x06, 0x05}}}},
  };
  for (const IdCase& c : cases) {
    sim::SimConfig config;
    config.sensor = c.sensor;
    // One rig per sensor, since the sensor kind is fixed by the configuration the camera is made
    // from.
    Rig rig(config);
    for (const auto& [reg, bytes] : c.expect) {
      const int n = static_cast<int>(bytes.size());
      const auto data = rig.BusRead(c.address, reg, n);
      // Drops the cleared leading registers: a two-byte answer is elements 3 and 4 of the five.
      const std::vector<uint8_t> got(data.end() - n, data.end());
      EXPECT_EQ(got, bytes) << "sensor " << static_cast<int>(c.sensor) << " register " << int(reg);
    }
  }
}

TEST(SensorBus, SixteenBitRegistersAreWrittenHighByteFirst) {
  sim::SimConfig config;
  config.sensor = SensorKind::Mi0360;
  Rig rig(config);
  // Four bytes fill two neighbouring registers: 0x12, 0x34 become 0x1234 in 0x09, and 0x05, 0x06
  // become 0x0506 in 0x0A. The register number moves on once per two bytes.
  rig.BusWrite(0x5D, 0x09, {0x12, 0x34, 0x05, 0x06});
  EXPECT_EQ(rig.camera->SensorRegister(0x09), 0x1234);
  EXPECT_EQ(rig.camera->SensorRegister(0x0A), 0x0506);
  const auto data = rig.BusRead(0x5D, 0x09, 4);
  EXPECT_EQ(data, (std::vector<uint8_t>{0, 0x12, 0x34, 0x05, 0x06}));
}

TEST(SensorBus, IdentificationRegistersAreReadOnlyAndCanBeFaulted) {
  Rig rig;
  rig.BusWrite(0x21, 0x0A, {0x00, 0x00});
  // Element 4 is the last byte read, here register 0x0B. It still holds 0x31 after the write of
  // zeros.
  EXPECT_EQ(rig.BusRead(0x21, 0x0A, 2)[4], 0x31);
  rig.camera->CorruptSensorIdentification(true);
  EXPECT_NE(rig.BusRead(0x21, 0x0A, 2)[4], 0x31);
}

// The bridge identification as the driver runs it, from register 0x00, register 0xF1 and the
// hardware-ID list.
int IdentifyBridge(Rig& rig) {
  const auto ids = rig.camera->HardwareIds();
  const std::u16string& last = ids.back();
  // An ID ending in _00, as in MI_00, names the first interface of a composite device. The length
  // test comes first because substr would throw on a shorter string.
  const bool composite = last.size() >= 3 && last.substr(last.size() - 3) == u"_00";
  // The order matters: chips that answer 0x11 with 0xF1 set to 1 give outcome 0 or 1 and stop
  // here. The rest are asked again with 0xF1 cleared, so an answer of 0x11 there means 2 or 3.
  rig.WriteRegister(0xF1, 0x01);
  uint8_t id = rig.ReadRegister(0x00);
  if (id == 0x11) return composite ? 1 : 0;
  rig.WriteRegister(0xF1, 0x00);
  id = rig.ReadRegister(0x00);
  if (id == 0x11) return composite ? 3 : 2;
  // After the second read 0x12 is the one other known answer; outcomes 4 and 5 are told apart by
  // product ID.
  if (id != 0x12) return -1;
  std::u16string first = ids.front();
  // The listed IDs are in upper case, so a copy is raised to match; without this a lower-case 612a
  // would be missed.
  for (auto& ch : first) ch = static_cast<char16_t>(std::toupper(ch));
  for (const char16_t* listed : {u"USB\\VID_0C45&PID_6120", u"USB\\VID_0C45&PID_6122", u"USB\\VID_0C45&PID_6123",
                                 u"USB\\VID_0C45&PID_6128", u"USB\\VID_0C45&PID_612A", u"USB\\VID_0C45&PID_612B",
                                 u"USB\\VID_0C45&PID_612C", u"USB\\VID_0C45&PID_612E", u"USB\\VID_0C45&PID_612F"}) {
    // A substring match, so text after the product ID, such as a revision, does not matter.
    if (first.find(listed) != std::u16string::npos) return 5;
  }
  return 4;
}

TEST(BridgeIdentification, EachVariantProducesItsOutcome) {
  for (int variant = 0; variant <= 5; ++variant) {
    sim::SimConfig config;
    config.variant = variant;
    Rig rig(config);
    // Variants are numbered like the outcomes of IdentifyBridge, so the loop can compare the two
    // directly.
    EXPECT_EQ(IdentifyBridge(rig), variant) << "variant " << variant;
  }
}

TEST(BridgeIdentification, QxTwentyAnswersOnlyWithPowerBitClear) {
  sim::SimConfig config;
  config.variant = 2;
  Rig rig(config);
  rig.WriteRegister(0xF1, 0x01);
  // With 0xF1 set to 1 this variant must not show 0x11, or it would be taken for outcome 0 or 1.
  // Clearing 0xF1 makes the same register answer.
  EXPECT_NE(rig.ReadRegister(0x00), 0x11);
  rig.WriteRegister(0xF1, 0x00);
  EXPECT_EQ(rig.ReadRegister(0x00), 0x11);
  rig.WriteRegister(0x00, 0x55);  // read-only
  EXPECT_EQ(rig.ReadRegister(0x00), 0x11);
}

TEST(BridgeIdentification, WrongChipIdFault) {
  Rig rig;
  rig.camera->SetBridgeChipId(0x13);
  // 0x13 is neither 0x11 nor 0x12, so both reads fail to match and the result is -1.
  EXPECT_EQ(IdentifyBridge(rig), -1);
}

TEST(ConfigMemory, DefectListReadsBackThroughTheBus) {
  Rig rig(Rig::Describe("sim:eeprom=defects:5,seed=7"));
  // A single byte arrives in the last of the five registers, hence element 4.
  auto readByte = [&](uint8_t address) { return rig.BusRead(0x50, address, 1)[4]; };
  EXPECT_EQ(readByte(0), 0x01);
  EXPECT_EQ(readByte(1), 0x12);
  EXPECT_EQ(readByte(2), 0x23);
  EXPECT_EQ(readByte(3), 0x34);
  // The number of defects is in the upper seven bits of byte 9, so five entries are stored as 10
  // or 11.
  const int count = readByte(9) >> 1;
  ASSERT_EQ(count, 5);
  const auto defects = rig.camera->Defects();
  ASSERT_EQ(defects.size(), 5u);
  for (int i = 0; i < count; ++i) {
    // Entries are four bytes each from address 12: entry 2 starts at 20, and the fifth ends at 31.
    const auto data = rig.BusRead(0x50, static_cast<uint8_t>(12 + 4 * i), 4);
    // Column and row are stored low byte first: 0x2C, 0x01 would be 0x012C, or 300. Element 0 is
    // the unused register in front of the four bytes.
    EXPECT_EQ(data[1] | data[2] << 8, defects[i].column) << i;
    EXPECT_EQ(data[3] | data[4] << 8, defects[i].row) << i;
  }
  // The address pointer is 8 bits wide and wraps.
  const auto wrap = rig.BusRead(0x50, 0xFE, 4);
  // The four bytes come from 0xFE, 0xFF, 0x00 and 0x01, so elements 3 and 4 repeat the first two
  // bytes of the memory.
  EXPECT_EQ(wrap[3], 0x01);
  EXPECT_EQ(wrap[4], 0x12);
}

TEST(ConfigMemory, BlankAndAbsent) {
  Rig blank(Rig::Describe("sim:eeprom=blank"));
  EXPECT_EQ(blank.BusRead(0x50, 0, 4), (std::vector<uint8_t>{0, 0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(blank.ReadRegister(0x08) & 0x08, 0);

  Rig absent(Rig::Describe("sim:eeprom=absent"));
  // The data registers stay cleared when nothing answers. Zeros could also be real contents, so
  // the error bit in register 0x08 is what tells an absent memory from one full of zeros.
  EXPECT_EQ(absent.BusRead(0x50, 0, 4), (std::vector<uint8_t>{0, 0, 0, 0, 0}));
  EXPECT_EQ(absent.ReadRegister(0x08) & 0x0C, 0x0C);  // done, not acknowledged
  EXPECT_FALSE(absent.camera->SensorBusLog().back().acknowledged);
}

TEST(ConfigMemory, WritesAreStored) {
  Rig rig(Rig::Describe("sim:eeprom=blank"));
  rig.BusWrite(0x50, 0x20, {0xDE, 0xAD, 0xBE, 0xEF});
  // Blank memory reads 0xFF, so these values can come only from the write.
  EXPECT_EQ(rig.BusRead(0x50, 0x20, 4), (std::vector<uint8_t>{0, 0xDE, 0xAD, 0xBE, 0xEF}));
}

TEST(BridgeRegisters, QuantisationWritesLoadTheIdleBank) {
  Rig rig;
  // Bit 0x40 of register 0x18 selects the bank in use. The steps below rely on starting with bank
  // 0.
  ASSERT_EQ(rig.camera->BridgeRegister(0x18) & 0x40, 0);
  std::vector<uint8_t> table(64);
  // Values 1 to 64 are all different, so a lost, repeated or misplaced byte would show.
  for (int i = 0; i < 64; ++i) table[i] = static_cast<uint8_t>(i + 1);
  rig.WriteRegisters(0x100, table);            // bank 1 while bank 0 is in use
  EXPECT_EQ(rig.ReadRegisters(0x100, 64), table);
  rig.SetBits(0x18, 0x40, true);               // bank 1 into use: the port now shows bank 0
  EXPECT_NE(rig.ReadRegisters(0x100, 64), table);
  rig.SetBits(0x18, 0x40, false);
  // Back on bank 0, the port shows bank 1 again with its table intact: switching changes which
  // bank is visible, not what it holds.
  EXPECT_EQ(rig.ReadRegisters(0x100, 64), table);
}

TEST(BridgeRegisters, RangeWritesAndReadsMoveExactBytes) {
  Rig rig;
  EXPECT_TRUE(rig.WriteRegisters(0x20, {1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(rig.ReadRegisters(0x20, 8), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
  // The register just below the range is still 0, so the write did not spill downwards.
  EXPECT_EQ(rig.ReadRegisters(0x1F, 1), (std::vector<uint8_t>{0}));
  // Past the register space: nothing to read.
  EXPECT_EQ(rig.ReadRegisters(0x17E, 4), (std::vector<uint8_t>{rig.camera->BridgeRegister(0x17E),
                                                              rig.camera->BridgeRegister(0x17F), 0, 0}));
}

TEST(Button, PressShowsInRegisterOneForAWhile) {
  Rig rig;
  EXPECT_EQ(rig.ReadRegister(0x01) & 0x10, 0);
  rig.camera->PressButton();
  EXPECT_EQ(rig.ReadRegister(0x01) & 0x10, 0x10);
  rig.WriteRegister(0x01, 0x00);  // bit 4 is read-only
  // The press outlasts a write of 0 to the register; it is time that ends it, within the 400 ms
  // run next.
  EXPECT_EQ(rig.ReadRegister(0x01) & 0x10, 0x10);
  rig.port.RunFor(400 * kMs);
  EXPECT_EQ(rig.ReadRegister(0x01) & 0x10, 0);
}

TEST(Button, PressCompletesThePendingInterruptRead) {
  Rig rig;
  // Starts at a value the camera does not send, so the 1 checked below must have been written by
  // the transfer.
  uint8_t byte = 0xEE;
  const TransferId id = rig.NextId();
  rig.camera->SubmitBulkIn(id, sim::kInterruptEndpoint, &byte, 1);
  rig.port.RunFor(100 * kMs);
  // With no press the read stays open instead of completing empty, so the driver can leave one
  // waiting.
  EXPECT_FALSE(rig.port.done.count(id));
  rig.camera->PressButton();
  rig.port.RunFor(kMs);
  ASSERT_TRUE(rig.port.done.count(id));
  EXPECT_EQ(rig.port.done[id].result, TransferResult::Ok);
  EXPECT_EQ(rig.port.done[id].actual, 1u);
  EXPECT_EQ(byte, 1);
  // A press with no read pending waits for the next read.
  rig.camera->PressButton();
  const TransferId second = rig.NextId();
  uint8_t byte2 = 0;
  rig.camera->SubmitBulkIn(second, sim::kInterruptEndpoint, &byte2, 1);
  rig.port.RunFor(kMs);
  ASSERT_TRUE(rig.port.done.count(second));
  // The press made before this read was submitted is delivered to it, not lost.
  EXPECT_EQ(byte2, 1);
}

}  // namespace
}  // namespace simtest
