// The bridge layer against the simulated camera: what reaches the camera's control log, its
// registers, its sensor bus and its configuration memory.
#include <gtest/gtest.h>

#include <array>
#include <memory>

#include "driver/bridge/bridge_io.h"
#include "driver/bridge/config_eeprom.h"
#include "tests/bridge/register_log.h"
#include "tests/support/sim_channel.h"

namespace bridge_test {
namespace {

constexpr uint8_t kMemorySlave = 0x50;

sim::SimConfig Config(sim::EepromContent eeprom = sim::EepromContent::Blank, int defects = 0) {
  sim::SimConfig config;
  config.eeprom = eeprom;
  config.defectCount = defects;
  config.seed = 7;
  return config;
}

class SimBridgeTest : public ::testing::Test {
 protected:
  explicit SimBridgeTest(sim::SimConfig config = Config()) : channel(std::move(config)) {}

  // Declaration order matters: the bridge is built on the channel's address and the memory object
  // on the bridge's, so each must be constructed after, and destroyed before, the one it points
  // to.
  testsupport::SimChannel channel;
  std::unique_ptr<BridgeIo> bridge = std::make_unique<BridgeIo>(&channel);
  std::unique_ptr<ConfigEeprom> eeprom = std::make_unique<ConfigEeprom>(bridge.get());

  uint8_t Reg(uint16_t r) { return channel.Camera().BridgeRegister(r); }
  std::vector<uint8_t> Regs(uint16_t first, int count) {
    std::vector<uint8_t> out;
    for (int i = 0; i < count; ++i) out.push_back(Reg(uint16_t(first + i)));
    return out;
  }
  // The camera clears its control and bus logs together: take the bus log first.
  std::vector<sim::BusTransaction> BusLog() { return channel.Camera().SensorBusLog(); }
  // Selects the memory's address on the sensor bus and then drops the log, so that a test's
  // expected requests start with its own first call. A failed assertion leaves only this helper;
  // the test goes on.
  void UseMemorySlave() {
    ASSERT_TRUE(bridge->WriteField(kFieldBusSlave, kMemorySlave));
    channel.TakeLog();
  }
  // The nine signed 12-bit colour-matrix coefficients as the camera holds them.
  std::array<int, 9> Coefficients() {
    std::array<int, 9> k{};
    for (int i = 0; i < 9; ++i) {
      // The low byte is in the even register and the upper four bits in the low half of the next
      // one. A value from 0x800 up is negative: -10 is held as 0xFF6 = 4086, and 4086 - 4096 =
      // -10.
      const int v = Reg(uint16_t(0x84 + 2 * i)) | ((Reg(uint16_t(0x85 + 2 * i)) & 0x0F) << 8);
      k[i] = v >= 0x800 ? v - 0x1000 : v;
    }
    return k;
  }
  // Words not set here stay 0. Loading sends nothing to the camera by itself: the tests that call
  // this find only the requests of the later image calls in their logs.
  void LoadNeutral(ULONG colorOffset = 0) {
    std::array<ULONG, kAsicWordCount> w{};
    w[4] = w[5] = w[6] = 10000;
    w[9] = colorOffset;
    w[10] = w[12] = 10000;
    w[11] = 1800000;
    w[13] = w[17] = w[21] = 10000;
    w[25] = w[26] = w[27] = w[28] = w[29] = 10000;
    w[36] = 255;
    bridge->LoadImageSettings(w.data());
  }
};

// ---------------------------------------------------------------- register ranges

TEST_F(SimBridgeTest, FieldListOverRegisters12And15IsOneFourByteWrite) {
  // The list below names only registers 0x12 and 0x15. These two writes give 0x13 and 0x14 known
  // values first, so the combined four-byte write can be checked to resend 0x21 and 0x5A for the
  // registers in the gap instead of overwriting them with something else.
  ASSERT_TRUE(bridge->WriteField(kFieldRegister14, 0x5A));
  ASSERT_TRUE(bridge->WriteField(kFieldWindowVStart, 0x21));
  channel.TakeLog();
  FieldList list;
  list.Add(kFieldWindowHStart, 0x11);
  list.Add(kFieldOutputWidth, 0x28);
  EXPECT_TRUE(bridge->ApplyFieldList(list));
  EXPECT_EQ(channel.TakeLog(), (std::vector<RegisterAccess>{Write(0x12, {0x11, 0x21, 0x5A, 0x28})}));
  EXPECT_EQ(Regs(0x12, 4), (std::vector<uint8_t>{0x11, 0x21, 0x5A, 0x28}));
}

TEST_F(SimBridgeTest, WriteRegistersStopsAtTheEndOfTheRegisterSpace) {
  const USHORT values[5] = {9, 8, 7, 6, 5};
  // 380 + 5 = 385 runs past the last register, 383, while 380 + 4 = 384 just fits. The refused
  // call must send nothing at all, not even the four values that would have fitted.
  EXPECT_FALSE(bridge->WriteRegisters(380, values, 5));
  EXPECT_TRUE(channel.TakeLog().empty());
  EXPECT_TRUE(bridge->WriteRegisters(380, values, 4));
  EXPECT_EQ(channel.TakeLog(), (std::vector<RegisterAccess>{Write(380, {9, 8, 7, 6})}));
}

TEST_F(SimBridgeTest, ReadOnlyFieldWriteSendsItsShadowByte) {
  USHORT chip = 0;
  ASSERT_TRUE(bridge->ReadField(kFieldChipId, &chip, true));
  EXPECT_TRUE(chip == 0x11 || chip == 0x12) << chip;
  channel.TakeLog();
  // The write reports success although 0x55 goes nowhere: the byte sent is the one read from the
  // chip before, and the cached value stays the same.
  EXPECT_TRUE(bridge->WriteField(kFieldChipId, 0x55));
  EXPECT_EQ(channel.TakeLog(), (std::vector<RegisterAccess>{Write(0x00, {uint8_t(chip)})}));
  EXPECT_EQ(bridge->CachedField(kFieldChipId), chip);
}

// ---------------------------------------------------------------- sensor bus

TEST_F(SimBridgeTest, NineValuesAreWrittenAsFourFourAndOne) {
  UseMemorySlave();
  const USHORT values[9] = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18};
  const int64_t before = channel.Now();
  EXPECT_TRUE(bridge->SensorBusWriteRun(0x40, values, 9, 0));
  const auto bus = BusLog();
  const auto log = channel.TakeLog();
  ASSERT_EQ(log.size(), 3u);
  // The upper four bits of the first byte count the target address along with the values: 4 + 1
  // gives 0x50 for the full chunks and 1 + 1 gives 0x20 for the last. The target moves on by four
  // per chunk, from 0x40 to 0x44 to 0x48.
  const uint8_t counts[3] = {0x50, 0x50, 0x20};
  const uint8_t targets[3] = {0x40, 0x44, 0x48};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(log[i].first, 0x08);
    ASSERT_EQ(log[i].bytes.size(), 8u);
    EXPECT_EQ(log[i].bytes[0], counts[i]);
    EXPECT_EQ(log[i].bytes[1], kMemorySlave);
    EXPECT_EQ(log[i].bytes[2], targets[i]);
    EXPECT_EQ(log[i].bytes[7], 0x10);
  }
  EXPECT_EQ(log[2].bytes[3], 0x18);
  EXPECT_EQ(log[2].bytes[4], 0);
  ASSERT_EQ(bus.size(), 3u);
  EXPECT_EQ(bus[0].data, (std::vector<uint8_t>{0x10, 0x11, 0x12, 0x13}));
  EXPECT_EQ(bus[1].reg, 0x44);
  EXPECT_EQ(bus[2].data, (std::vector<uint8_t>{0x18}));
  // Each access to register 0x08 was paced by 1 ms.
  EXPECT_GE(channel.Now() - before, 3 * 10'000);
}

TEST_F(SimBridgeTest, ThreeByteReadComesFromRegisters0CTo0E) {
  UseMemorySlave();
  const USHORT values[3] = {0xA1, 0xB2, 0xC3};
  ASSERT_TRUE(bridge->SensorBusWriteRun(0x60, values, 3, 0));
  channel.TakeLog();
  USHORT out[3] = {};
  EXPECT_TRUE(bridge->SensorBusReadRun(0x60, out, 3));
  EXPECT_EQ(out[0], 0xA1);
  EXPECT_EQ(out[1], 0xB2);
  EXPECT_EQ(out[2], 0xC3);
  const auto log = channel.TakeLog();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[1].bytes[0], 0x32);  // read, three bytes
  EXPECT_FALSE(log[2].write);
  EXPECT_EQ(log[2].first, 0x0A);
  // The answer is read as a block of five registers, 0x0A to 0x0E, whatever the run's length.
  // Shorter runs sit at its end, so three bytes start at index 2, which is register 0x0C.
  ASSERT_EQ(log[2].bytes.size(), 5u);
  EXPECT_EQ((std::vector<uint8_t>(log[2].bytes.begin() + 2, log[2].bytes.end())),
            (std::vector<uint8_t>{0xA1, 0xB2, 0xC3}));
}

// ---------------------------------------------------------------- configuration memory

class SimEepromTest : public SimBridgeTest {
 protected:
  explicit SimEepromTest(sim::SimConfig config = Config()) : SimBridgeTest(std::move(config)) {}
  void SetUp() override { ASSERT_TRUE(bridge->SetEepromAccess(1)); }
  // The count starts at -1, a number no list can have, so a result of 0 shows that the count was
  // really delivered and not just left alone. The null pointers ask for the count without the
  // lists.
  LONG Load() {
    eeprom->LoadDefects();
    LONG count = -1;
    eeprom->GetDefects(&count, nullptr, nullptr);
    return count;
  }
  // Writes four leading bytes at offset 0 and the count byte at offset 9, but no defect entries.
  // The tests that use it differ in the count byte alone, so the number loaded can only follow
  // from that byte and the memory's capacity.
  void WriteCountByte(uint8_t value) {
    UseMemorySlave();
    const USHORT header[4] = {0x01, 0x12, 0x23, 0x34};
    ASSERT_TRUE(eeprom->Write(0, header, 4));
    const USHORT count = value;
    ASSERT_TRUE(eeprom->Write(9, &count, 1));
  }
};

class SimProgrammedEepromTest : public SimEepromTest {
 protected:
  SimProgrammedEepromTest() : SimEepromTest(Config(sim::EepromContent::Defects, 3)) {}
};

TEST_F(SimProgrammedEepromTest, LoadsTheCamerasDefectList) {
  // Loading has to reach the memory at a different bus address, so the bridge is first pointed at
  // 0x21. The last check of this test then shows whether the address was put back.
  ASSERT_TRUE(bridge->WriteField(kFieldBusSlave, 0x21));
  EXPECT_EQ(Load(), 3);
  LONG count = 0;
  const USHORT* columns = nullptr;
  const USHORT* rows = nullptr;
  eeprom->GetDefects(&count, &columns, &rows);
  // The simulator's own list is the reference. It is compared index by index, so the order of the
  // entries counts as well as their positions.
  const auto truth = channel.Camera().Defects();
  ASSERT_EQ(truth.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(columns[i], truth[i].column) << i;
    EXPECT_EQ(rows[i], truth[i].row) << i;
  }
  EXPECT_EQ(Reg(0x09), 0x21);  // the sensor's bus address is back
}

TEST_F(SimEepromTest, CountByte07GivesThreeEntries) {
  WriteCountByte(0x07);
  EXPECT_EQ(Load(), 3);
}

TEST_F(SimEepromTest, CountByteFFGivesTheSixtyOneEntriesTheMemoryHolds) {
  WriteCountByte(0xFF);
  EXPECT_EQ(Load(), 61);
}

TEST_F(SimEepromTest, BlankMemoryGivesNoEntries) { EXPECT_EQ(Load(), 0); }

class SimAbsentEepromTest : public SimEepromTest {
 protected:
  SimAbsentEepromTest() : SimEepromTest(Config(sim::EepromContent::Absent)) {}
};

TEST_F(SimAbsentEepromTest, MissingMemoryGivesNoEntries) { EXPECT_EQ(Load(), 0); }

// A memory that does not answer: the bus reports no acknowledge, and reads and writes fail rather
// than give zeros or lose the bytes while reporting success.
TEST_F(SimAbsentEepromTest, ReadsAndWritesOfAMissingMemoryFail) {
  // This succeeds even with no memory present, because it only sets a bridge register. The
  // failures expected below therefore come from the transfers on the sensor bus.
  UseMemorySlave();
  USHORT out[4] = {};
  const USHORT values[4] = {1, 2, 3, 4};
  EXPECT_FALSE(eeprom->Write(20, values, 4));
  EXPECT_FALSE(eeprom->Read(20, out, 4, true));
}

TEST_F(SimEepromTest, ReadBoundsAndChunks) {
  UseMemorySlave();
  USHORT out[7] = {};
  // The last range accepted ends at 519 + 5 = 524. Starting one higher gives 525, which must be
  // refused before any request goes out, hence the empty log.
  EXPECT_FALSE(eeprom->Read(520, out, 5, true));
  EXPECT_TRUE(channel.TakeLog().empty());
  EXPECT_TRUE(eeprom->Read(519, out, 5, true));
  channel.TakeLog();

  const USHORT values[7] = {1, 2, 3, 4, 5, 6, 7};
  ASSERT_TRUE(eeprom->Write(20, values, 7));
  channel.TakeLog();
  EXPECT_TRUE(eeprom->Read(20, out, 7, true));
  for (int i = 0; i < 7; ++i) EXPECT_EQ(out[i], values[i]) << i;
  // Seven bytes are more than the five one bus read can deliver, so they arrive as 5 and then 2.
  // The bus log is gathered before the control log is taken, which would clear it.
  std::vector<size_t> readSizes;
  for (const auto& t : BusLog())
    if (t.read) readSizes.push_back(t.data.size());
  EXPECT_EQ(readSizes, (std::vector<size_t>{5, 2}));
  std::vector<RegisterAccess> log;
  for (RegisterAccess& access : channel.TakeLog())
    if (access.write || access.first != 0x08) log.push_back(std::move(access));  // not the status reads
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back().first, 0x0A);
  // The second chunk holds only the values 6 and 7. They sit at the end of the five-register block
  // from 0x0A, at index 3 and 4.
  EXPECT_EQ(log.back().bytes[3], 6);  // register 0x0D
  EXPECT_EQ(log.back().bytes[4], 7);  // register 0x0E
}

// ---------------------------------------------------------------- image functions

TEST_F(SimBridgeTest, ChannelGainsReachTheCamera) {
  std::array<ULONG, kAsicWordCount> w{};
  w[4] = 10000;
  w[5] = 15000;
  w[6] = 20000;
  bridge->LoadImageSettings(w.data());
  EXPECT_TRUE(bridge->SetColorGains(1, 1, 1));
  // The expected bytes fit 64 x gain - 32, with 10000 standing for a gain of 1: 1.0 gives 32, 1.5
  // gives 64 and 2.0 gives 96. Word 5 lands in register 0x07 and word 6 in 0x06, so the registers
  // are not in numeric order.
  EXPECT_EQ(channel.TakeLog(), (std::vector<RegisterAccess>{Write(0x05, {32}), Write(0x07, {64}), Write(0x06, {96})}));
  const auto gains = channel.Camera().BridgeRegister(0x05);
  EXPECT_EQ(gains, 32);
  EXPECT_TRUE(bridge->SetColorGains(4, 1, 1));
  EXPECT_EQ(Reg(0x05), 127);  // 2.5 would code as 128: the strongest the 7 bits hold
}

TEST_F(SimBridgeTest, WindowExamplesInRegisterOrder) {
  EXPECT_TRUE(bridge->SetWindow(640, 480, 2, 1, 0));
  // The sizes are sent in three units, rounded down: 640 x 480 is 40 x 30 in sixteenths, 106 x 80
  // in sixths (640 / 6 = 106.7) and 80 x 60 in eighths.
  EXPECT_EQ(channel.TakeLog(), (std::vector<RegisterAccess>{Write(0x15, {40}), Write(0x16, {30}), Write(0x12, {2}),
                                                            Write(0x13, {1}), Write(0x18, {0x00}), Write(0xD2, {106}),
                                                            Write(0xD3, {80}), Write(0xC6, {0}), Write(0xC7, {0}),
                                                            Write(0xC8, {80}), Write(0xC9, {60})}));
  // 2000 / 16 = 125 is more than the register takes, so the width is held at 63. The last
  // argument, now 1, appears as 0x10 in register 0x18, where 0 gave 0x00 above.
  EXPECT_TRUE(bridge->SetWindow(2000, 496, 0, 0, 1));
  const auto log = channel.TakeLog();
  ASSERT_EQ(log.size(), 11u);
  EXPECT_EQ(log[0], Write(0x15, {63}));
  EXPECT_EQ(log[5], Write(0xD2, {40}));
  EXPECT_EQ(Reg(0x15), 63);
  EXPECT_EQ(Reg(0x18) & 0x30, 0x10);
}

TEST_F(SimBridgeTest, ToneCurvesPointByPoint) {
  LoadNeutral();
  EXPECT_TRUE(bridge->SetGamma(1.0));
  EXPECT_EQ(Regs(0x20, 17),
            (std::vector<uint8_t>{0, 15, 32, 48, 64, 80, 96, 112, 128, 144, 160, 176, 192, 208, 224, 240, 255}));
  // A gamma below 1 lifts the dark end most: the second point rises from 15 to 73 and the middle
  // one from 128 to 186, while the two ends stay at 0 and 255.
  EXPECT_TRUE(bridge->SetGamma(0.45));
  EXPECT_EQ(Regs(0x20, 17),
            (std::vector<uint8_t>{0, 73, 100, 120, 136, 151, 164, 176, 186, 197, 206, 215, 224, 232, 240, 248, 255}));
  const auto log = channel.TakeLog();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1].first, 0x20);
  EXPECT_EQ(log[1].bytes.size(), 17u);
}

TEST_F(SimBridgeTest, IdentityMatrixHueAndMonochrome) {
  LoadNeutral(9);
  ASSERT_TRUE(bridge->SetAutoGains(1, 1, 1));
  const auto log = channel.TakeLog();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].first, 0x84);
  // One request carries nine coefficients of two bytes each, from 0x84 to 0x95, and the three
  // offset bytes behind them: 18 + 3 = 21.
  EXPECT_EQ(log[0].bytes.size(), 21u);
  EXPECT_EQ(Coefficients(), (std::array<int, 9>{19, 37, 7, -10, -21, 32, 32, -26, -5}));
  EXPECT_EQ(Regs(0x96, 3), (std::vector<uint8_t>{9, 0, 0}));

  ASSERT_TRUE(bridge->SetHue(90));
  // A quarter turn leaves the first row alone and swaps the other two: the second becomes the old
  // third with its signs reversed, and the third becomes the old second. Its last value comes out
  // as 31, not 32.
  EXPECT_EQ(Coefficients(), (std::array<int, 9>{19, 37, 7, -32, 26, 5, -10, -21, 31}));
  ASSERT_TRUE(bridge->SetHue(0));

  ASSERT_TRUE(bridge->SetMonochrome(true));
  EXPECT_EQ(Coefficients(), (std::array<int, 9>{19, 37, 7, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(Regs(0x96, 3), (std::vector<uint8_t>{9, 0, 0}));
  // The raw bytes are checked too, because the coefficient helper masks off the upper half of
  // every second register and would miss bits left there.
  EXPECT_EQ(Regs(0x8A, 12), std::vector<uint8_t>(12, 0));
}

}  // namespace
}  // namespace bridge_test
