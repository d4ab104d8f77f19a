// The sensor-bus transport, checked on the bus transactions the fake camera records.
#include <gtest/gtest.h>

#include "tests/sensors/rig.h"

namespace sensor_test {
namespace {

std::vector<uint8_t> Bytes(std::initializer_list<int> values) {
  std::vector<uint8_t> out;
  for (int v : values) out.push_back((uint8_t)v);
  return out;
}

// One expected write: the register address, then the data bytes. Empty data is an address-only
// write, and timing holds the option bits.
BusRecord SensorWrite(int reg, std::initializer_list<int> data, int timing = 0) {
  return {FakeCamera::kSensorSlave, false, (uint8_t)reg, Bytes(data), (uint8_t)timing};
}

// The pointer is the chip register the read starts at, as left by the address-only write before
// it; reads are expected with option bits 0.
BusRecord SensorRead(int pointer, std::vector<uint8_t> data) {
  return {FakeCamera::kSensorSlave, true, (uint8_t)pointer, std::move(data), 0};
}

struct WriteRunCase {
  ULONG count;
  std::vector<BusRecord> expected;
};

TEST(SensorTransport, WriteRegistersSendsFourDataBytesPerTransactionAndTheRestInOneMore) {
  const USHORT values[9] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x199};
  const WriteRunCase cases[] = {
      // An empty run only carries the register address: it sets the chip's register pointer.
      {0, {SensorWrite(0x60, {})}},
      {1, {SensorWrite(0x60, {0x11})}},
      {4, {SensorWrite(0x60, {0x11, 0x22, 0x33, 0x44})}},
      {5, {SensorWrite(0x60, {0x11, 0x22, 0x33, 0x44}), SensorWrite(0x64, {0x55})}},
      {8, {SensorWrite(0x60, {0x11, 0x22, 0x33, 0x44}), SensorWrite(0x64, {0x55, 0x66, 0x77, 0x88})}},
      // Only the low byte of a value reaches the chip.
      {9,
       {SensorWrite(0x60, {0x11, 0x22, 0x33, 0x44}), SensorWrite(0x64, {0x55, 0x66, 0x77, 0x88}),
        SensorWrite(0x68, {0x99})}},
  };
  // A fresh rig per case keeps each bus log to one call. Count 9 splits 4 + 4 + 1 at 0x60, 0x64
  // and 0x68; count 8 ends exactly on a group, so no empty transaction follows.
  for (const WriteRunCase& c : cases) {
    auto rig = MakeRig();
    EXPECT_TRUE(rig->sensor.WriteRegisters(0x60, values, c.count, 0)) << c.count;
    EXPECT_EQ(rig->camera.busLog, c.expected) << "count " << c.count;
    // Every transaction is one 8-byte write of the bridge's registers 0x08..0x0F.
    for (const RegisterAccess& a : rig->camera.log) {
      EXPECT_TRUE(a.write);
      EXPECT_EQ(a.first, 0x08);
      EXPECT_EQ(a.bytes.size(), 8u);
    }
  }
}

TEST(SensorTransport, WriteRegistersStoresOnlyWritableRows) {
  auto rig = MakeRig();
  // Register 0x00: bits 7-6 read-only (field 0), bits 5-0 the gain (field 1).
  const USHORT value = 0xFF;
  // The shadow takes the byte only through writable rows: field 0 is skipped and stays 0, the gain
  // takes 0xFF & 0x3F = 0x3F. Chip and shadow can therefore differ after a write.
  EXPECT_TRUE(rig->sensor.WriteRegisters(0x00, &value, 1, 0));
  EXPECT_EQ(rig->sensor.FieldValue(0), 0);
  EXPECT_EQ(rig->sensor.FieldValue(kOv7630Gain), 0x3F);
  EXPECT_EQ(rig->sensor.ShadowRegister(0x00), 0x3F);
  EXPECT_EQ(rig->camera.chip[0x00], 0xFF);  // the byte itself goes out as given
}

TEST(SensorTransport, BusFlagsBecomeTheBridgeTransactionOptions) {
  // Flag bit 2 -> option bit 0, bit 1 -> bit 1, bit 1 or 2 -> bit 2, bit 0 -> bit 3.
  const std::pair<ULONG, int> cases[] = {{0, 0x0}, {1, 0x8}, {2, 0x6}, {4, 0x5}, {5, 0xD}, {7, 0xF}};
  // Flags 5 sets bits 2 and 0: bit 2 gives options 0x1 and 0x4, bit 0 gives 0x8, together 0xD.
  // Flags 2 gives 0x2 and 0x4, so 0x6.
  for (auto [flags, timing] : cases) {
    auto rig = MakeRig();
    const USHORT value = 0x42;
    EXPECT_TRUE(rig->sensor.WriteRegisters(0x10, &value, 1, flags));
    ASSERT_EQ(rig->camera.busLog.size(), 1u);
    EXPECT_EQ(rig->camera.busLog[0].timing, timing) << "flags " << flags;
  }
}

TEST(SensorTransport, RunsBeyondTheRegisterSpaceAreRefusedBeforeAnythingIsSent) {
  auto rig = MakeRig();
  USHORT values[8] = {};
  EXPECT_FALSE(rig->sensor.WriteRegisters(0x7E, values, 4, 0));  // 0x7E + 4 > 129
  EXPECT_FALSE(rig->sensor.WriteRegisters(0x82, values, 0, 0));
  EXPECT_FALSE(rig->sensor.WriteRegisters(0x10, nullptr, 2, 0));
  EXPECT_FALSE(rig->sensor.ReadRegisters(0x7E, values, 4, true));
  // 0xFFFFFFFF + 2 wraps to 1 in 32 bits, so a plain check of the sum would pass; the start has to
  // be checked as well.
  EXPECT_FALSE(rig->sensor.ReadRegisters(0xFFFFFFFF, values, 2, false));
  EXPECT_TRUE(rig->camera.log.empty());
  // 0x7D + 4 = 129 ends exactly at the limit, so the last register 0x80 is still reachable.
  EXPECT_TRUE(rig->sensor.WriteRegisters(0x7D, values, 4, 0));  // up to 0x80
}

TEST(SensorTransport, ReadRegistersOfSevenTakesChunksOfFiveAndTwo) {
  auto rig = MakeRig();
  for (int r = 0; r < 7; ++r) rig->camera.chip[0x60 + r] = (uint8_t)(0xA0 + r);
  USHORT values[7] = {};
  ASSERT_TRUE(rig->sensor.ReadRegisters(0x60, values, 7, true));
  // Each chunk takes two transactions: an address-only write that sets the pointer, then the read.
  // The second chunk starts at 0x60 + 5 = 0x65.
  const std::vector<BusRecord> expected = {
      SensorWrite(0x60, {}), SensorRead(0x60, Bytes({0xA0, 0xA1, 0xA2, 0xA3, 0xA4})),
      SensorWrite(0x65, {}), SensorRead(0x65, Bytes({0xA5, 0xA6})),
  };
  EXPECT_EQ(rig->camera.busLog, expected);
  for (int r = 0; r < 7; ++r) EXPECT_EQ(values[r], 0xA0 + r) << r;

  // The short chunk's two bytes arrive in the bridge's last two data registers 0x0D, 0x0E.
  const RegisterAccess& last = rig->camera.log.back();
  EXPECT_FALSE(last.write);
  // Five bytes are fetched from 0x0A even though only two count; the chunk of two begins at index
  // 5 - 2 = 3.
  EXPECT_EQ(last.first, 0x0A);
  ASSERT_EQ(last.bytes.size(), 5u);
  EXPECT_EQ(last.bytes[3], 0xA5);
  EXPECT_EQ(last.bytes[4], 0xA6);
}

TEST(SensorTransport, ReadRegistersTakesOnlyReadableRows) {
  auto rig = MakeRig();
  rig->camera.chip[0x00] = 0xFF;  // bits 7-6 read-only, 5-0 read/write
  // A null buffer is accepted here: the call then only refreshes the model. 0xFF splits into 3 for
  // bits 7-6 and 0x3F for bits 5-0, so the whole byte enters the shadow.
  ASSERT_TRUE(rig->sensor.ReadRegisters(0x00, nullptr, 1, true));
  EXPECT_EQ(rig->sensor.FieldValue(0), 3);
  EXPECT_EQ(rig->sensor.FieldValue(1), 0x3F);
  EXPECT_EQ(rig->sensor.ShadowRegister(0x00), 0xFF);
}

TEST(SensorTransport, ReadRegistersWithoutRefreshReturnsTheShadowAndStaysOffTheBus) {
  auto rig = MakeRig();
  rig->sensor.WriteField(kOv7630Exposure, 0x42, 0);
  // Changes the chip without the model knowing, so 0x42 can only come from the shadow and 0x99
  // only from the bus.
  rig->camera.chip[0x10] = 0x99;
  rig->camera.ClearLogs();
  USHORT value = 0;
  ASSERT_TRUE(rig->sensor.ReadRegisters(0x10, &value, 1, false));
  EXPECT_EQ(value, 0x42);
  EXPECT_TRUE(rig->camera.log.empty());
}

TEST(SensorTransport, ReadingTheWholeRegisterSpaceStaysInsideTheReadBuffer) {
  auto rig = MakeRig();
  for (int r = 0; r < 129; ++r) rig->camera.chip[r] = (uint8_t)r;
  USHORT values[129] = {};
  ASSERT_TRUE(rig->sensor.ReadRegisters(0, values, 129, true));
  // Register 0x11 is 17 = 3 * 5 + 2, the third byte of the fourth chunk, so this also checks where
  // later chunks land in the buffer.
  EXPECT_EQ(values[0x11], 0x11);
  // 129 = 25 chunks of five and one of four.
  EXPECT_EQ(rig->camera.busLog.size(), 2u * 26u);
  EXPECT_EQ(rig->camera.busLog.back().data.size(), 4u);
}

TEST(SensorTransport, AFailedTransactionEndsTheReadAndLeavesTheModel) {
  auto rig = MakeRig();
  rig->camera.chip[0x10] = 0x55;
  int writes = 0;
  // The && counts writes only, so reads pass without moving the counter. The second write fails
  // after the first has gone out, and the chip's 0x55 must not reach the field.
  rig->camera.failWhen = [&](bool write, uint16_t, uint32_t) { return write && ++writes == 2; };
  EXPECT_FALSE(rig->sensor.ReadRegisters(0x10, nullptr, 1, true));
  EXPECT_EQ(rig->sensor.FieldValue(kOv7630Exposure), 0);
}

TEST(SensorTransport, WriteFieldsSendsOneRunFromLowestToHighestRegister) {
  auto rig = MakeRig();
  // Registers in between go out with their shadow values.
  const USHORT shadow12 = 0x5A;
  rig->sensor.WriteRegisters(0x12, &shadow12, 1, 0);
  rig->camera.ClearLogs();

  FieldList list;
  list.Add(kOv7630Exposure, 0x83);  // 0x10
  list.Add(42, 1);                  // 0x14 bit 4
  // 0x10 to 0x14 is five registers, sent as 4 + 1. Field 42 at bit 4 turns 0x14 into 1 << 4 =
  // 0x10.
  ASSERT_TRUE(rig->sensor.WriteFields(list, 0));
  const std::vector<BusRecord> expected = {SensorWrite(0x10, {0x83, 0x00, 0x5A, 0x00}), SensorWrite(0x14, {0x10})};
  EXPECT_EQ(rig->camera.busLog, expected);
  EXPECT_EQ(rig->sensor.FieldValue(kOv7630Exposure), 0x83);
  EXPECT_EQ(rig->sensor.FieldValue(42), 1);
  EXPECT_EQ(rig->sensor.ShadowRegister(0x14), 0x10);
}

TEST(SensorTransport, WriteFieldsRefusesBadListsBeforeAnythingIsSent) {
  auto rig = MakeRig();
  FieldList empty;
  EXPECT_FALSE(rig->sensor.WriteFields(empty, 0));

  FieldList beyond;
  beyond.Add(kOv7630Exposure, 1);
  beyond.Add(Ov7630Sensor::kFieldCount, 1);
  // A bad list may open with a valid entry. Checking the whole list first keeps that entry out of
  // the model too, as the last two expectations show.
  EXPECT_FALSE(rig->sensor.WriteFields(beyond, 0));

  FieldList unused;  // row 98 names no register
  unused.Add(kOv7630Exposure, 1);
  unused.Add(98, 1);
  EXPECT_FALSE(rig->sensor.WriteFields(unused, 0));

  EXPECT_TRUE(rig->camera.log.empty());
  EXPECT_EQ(rig->sensor.FieldValue(kOv7630Exposure), 0);
  EXPECT_EQ(rig->sensor.ShadowRegister(0x10), 0);
}

TEST(SensorTransport, WritingAReadOnlyFieldKeepsItsValueButStillSendsTheRegister) {
  auto rig = MakeRig();
  rig->sensor.WriteField(kOv7630Gain, 0x15, 0);
  rig->camera.ClearLogs();
  // Merging 3 into bits 7-6 would give 0xC0 | 0x15 = 0xD5; the shadow drops it, so 0x15 goes out
  // again and the call still succeeds.
  ASSERT_TRUE(rig->sensor.WriteField(0, 3, 0));  // register 0x00 bits 7-6, read-only
  EXPECT_EQ(rig->sensor.FieldValue(0), 0);
  EXPECT_EQ(rig->sensor.ShadowRegister(0x00), 0x15);
  EXPECT_EQ(rig->camera.busLog, std::vector<BusRecord>{SensorWrite(0x00, {0x15})});
}

TEST(SensorTransport, WriteFieldRewritesAnUnchangedRegister) {
  auto rig = MakeRig();
  // The field already holds 0, yet the write goes out: it is not skipped because the shadow
  // agrees.
  ASSERT_TRUE(rig->sensor.WriteField(kOv7630Exposure, 0, 0));
  EXPECT_EQ(rig->camera.busLog, std::vector<BusRecord>{SensorWrite(0x10, {0x00})});
}

TEST(SensorTransport, FieldNumbersOutsideTheTableAreRefusedWithoutTraffic) {
  auto rig = MakeRig();
  USHORT value = 0x1234;
  EXPECT_FALSE(rig->sensor.ReadField(Ov7630Sensor::kFieldCount, &value, true));
  EXPECT_FALSE(rig->sensor.WriteField(Ov7630Sensor::kFieldCount, 1, 0));
  EXPECT_FALSE(rig->sensor.WriteField(143, 1, 0));  // unused row
  EXPECT_EQ(value, 0x1234);
  // An unused row reads as 0 and names nothing to read.
  EXPECT_TRUE(rig->sensor.ReadField(98, &value, true));
  EXPECT_EQ(value, 0);
  EXPECT_TRUE(rig->camera.log.empty());
}

TEST(SensorTransport, ReadFieldRefreshesItsRegister) {
  auto rig = MakeRig();
  rig->camera.chip[0x14] = 0x20;
  USHORT value = 0;
  ASSERT_TRUE(rig->sensor.ReadField(kOv7630HalfFrame, &value, false));
  EXPECT_EQ(value, 0);
  EXPECT_TRUE(rig->camera.log.empty());
  ASSERT_TRUE(rig->sensor.ReadField(kOv7630HalfFrame, &value, true));
  EXPECT_EQ(value, 1);
  // A failed read still reports the cached value.
  rig->camera.chip[0x14] = 0x00;
  // The chip now holds 0 and the model 1, so a result of 1 can only be the cached value. ReadField
  // returning true therefore does not prove a fresh read.
  rig->camera.failWhen = [](bool, uint16_t, uint32_t) { return true; };
  ASSERT_TRUE(rig->sensor.ReadField(kOv7630HalfFrame, &value, true));
  EXPECT_EQ(value, 1);
}

}  // namespace
}  // namespace sensor_test
