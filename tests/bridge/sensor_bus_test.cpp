/*
 * Checks how the bridge turns runs of sensor register values into bus transactions. A write run is
 * cut into groups of up to four values, each sent as one eight-byte request at 0x08; a read run
 * takes up to five bytes at a time, setting the pointer, starting the read and then fetching the
 * data registers. The request log shows the exact bytes and the bus log the resulting
 * transactions. A failed step ends the run.
 */
#include <gtest/gtest.h>

#include "tests/bridge/bridge_fixture.h"

namespace bridge_test {
namespace {

constexpr uint8_t kSensorSlave = 0x21;

class SensorBusTest : public BridgeFixture {
 protected:
  void SetUp() override {
    auto& memory = device.slaves[kSensorSlave];
    // Each register holds its address plus 0x80, so a value read back shows which address it came
    // from: 0x40 gives 0xC0.
    for (int i = 0; i < 256; ++i) memory[i] = uint8_t(0x80 + i);
    ASSERT_TRUE(bridge->WriteField(kFieldBusSlave, kSensorSlave));
    TakeLog();
  }
};

// The 8 bytes written at 0x08 for one transaction.
RegisterAccess BusWrite(uint8_t control, uint8_t target, std::vector<uint8_t> data, uint8_t options = 0) {
  std::vector<uint8_t> bytes = {control, kSensorSlave, target};
  // A request carries all four data bytes however few are used; the unused ones are zero.
  data.resize(4, 0);
  bytes.insert(bytes.end(), data.begin(), data.end());
  bytes.push_back(uint8_t(0x10 | options));
  return Write(0x08, bytes);
}

TEST_F(SensorBusTest, NineValuesGoOutAsFourFourAndOne) {
  const USHORT values[9] = {1, 2, 3, 4, 5, 6, 7, 8, 0x109};
  EXPECT_TRUE(bridge->SensorBusWriteRun(0x30, values, 9, 0));
  // The upper half of the control byte counts the target plus the data: 0x50 for four values, 0x20
  // for one. The last value, 0x109, is sent as its low byte.
  EXPECT_EQ(TakeLog(), (std::vector<RegisterAccess>{BusWrite(0x50, 0x30, {1, 2, 3, 4}), BusWrite(0x50, 0x34, {5, 6, 7, 8}),
                                                    BusWrite(0x20, 0x38, {0x09})}));
  EXPECT_EQ(device.pacedRequests, 3);
  ASSERT_EQ(device.busLog.size(), 3u);
  EXPECT_EQ(device.busLog[2].pointer, 0x38);
  EXPECT_EQ(device.slaves[kSensorSlave][0x38], 0x09);
  EXPECT_EQ(device.slaves[kSensorSlave][0x33], 4);
}

// A run length and the number of data bytes expected in each transaction. A length of zero still
// gives one transaction, which sets just the pointer.
struct RunCase {
  ULONG count;
  std::vector<int> dataBytesPerTransaction;
};

TEST_F(SensorBusTest, RunLengthsDecideTheTransactions) {
  const RunCase cases[] = {{0, {0}}, {1, {1}}, {3, {3}}, {4, {4}}, {5, {4, 1}}, {8, {4, 4}}, {11, {4, 4, 3}}};
  const USHORT values[12] = {};
  for (const RunCase& c : cases) {
    SCOPED_TRACE(c.count);
    // The cases share one device, so transactions of the previous case have to be removed.
    device.busLog.clear();
    EXPECT_TRUE(bridge->SensorBusWriteRun(0x10, values, c.count, 0));
    std::vector<int> sizes;
    for (const auto& t : device.busLog) sizes.push_back(int(t.data.size()));
    EXPECT_EQ(sizes, c.dataBytesPerTransaction);
  }
}

TEST_F(SensorBusTest, OptionBitsReachRegister0F) {
  const USHORT value = 0x42;
  EXPECT_TRUE(bridge->SensorBusWrite(0x05, &value, 1, 0x0B));
  // The option bits are combined with the start bit: 0x10 | 0x0B = 0x1B.
  EXPECT_EQ(TakeLog(), (std::vector<RegisterAccess>{BusWrite(0x20, 0x05, {0x42}, 0x0B)}));
}

TEST_F(SensorBusTest, ThreeByteReadIsTakenFromTheLastThreeDataRegisters) {
  USHORT out[3] = {};
  EXPECT_TRUE(bridge->SensorBusReadRun(0x40, out, 3));
  EXPECT_EQ(out[0], 0xC0);
  EXPECT_EQ(out[1], 0xC1);
  EXPECT_EQ(out[2], 0xC2);
  const auto log = TakeLog();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0], BusWrite(0x10, 0x40, {}));                                  // set the pointer
  EXPECT_EQ(log[1], Write(0x08, {0x32, kSensorSlave, 0, 0, 0, 0, 0, 0x10}));    // read 3 bytes
  EXPECT_EQ(log[2], (RegisterAccess{false, 0x0A, {0xEE, 0xEE, 0xC0, 0xC1, 0xC2}}));
  EXPECT_EQ(device.pacedRequests, 2);
}

TEST_F(SensorBusTest, SevenByteReadUsesChunksOfFiveAndTwo) {
  USHORT out[7] = {};
  EXPECT_TRUE(bridge->SensorBusReadRun(0x10, out, 7));
  for (int i = 0; i < 7; ++i) EXPECT_EQ(out[i], 0x90 + i);
  ASSERT_EQ(device.busLog.size(), 4u);
  EXPECT_EQ(device.busLog[0].pointer, 0x10);
  EXPECT_EQ(device.busLog[1].data.size(), 5u);
  // The pointer is set again before each chunk, at 0x10 + 5 = 0x15, so the bus log alternates
  // between pointer writes and reads.
  EXPECT_EQ(device.busLog[2].pointer, 0x15);
  EXPECT_EQ(device.busLog[3].data.size(), 2u);
}

TEST_F(SensorBusTest, AFailedStepEndsTheRead) {
  device.failWhen = [](bool write, uint16_t first, uint32_t) { return !write && first == 0x0A; };
  USHORT out[7] = {1, 1, 1, 1, 1, 1, 1};
  EXPECT_FALSE(bridge->SensorBusReadRun(0x10, out, 7));
  // The pointer write and the read both ran; only fetching the data failed, so the caller's buffer
  // keeps its old values.
  EXPECT_EQ(device.busLog.size(), 2u);  // no second chunk
  EXPECT_EQ(out[0], 1);
}

TEST_F(SensorBusTest, AFailedTransactionEndsTheWriteRun) {
  int writes = 0;
  // The counter rises on write requests alone, and the second one fails. Its final value of 2
  // shows that the third group was never sent.
  device.failWhen = [&writes](bool write, uint16_t, uint32_t) { return write && ++writes == 2; };
  const USHORT values[9] = {};
  EXPECT_FALSE(bridge->SensorBusWriteRun(0, values, 9, 0));
  EXPECT_EQ(writes, 2);
}

// One transaction carries at most four values out and between one and five in; other sizes are
// refused before any request.
TEST_F(SensorBusTest, TransactionSizesAreChecked) {
  const USHORT values[5] = {};
  USHORT out[6];
  EXPECT_FALSE(bridge->SensorBusWrite(0, values, 5, 0));
  EXPECT_FALSE(bridge->SensorBusRead(0, out));
  EXPECT_FALSE(bridge->SensorBusRead(6, out));
  EXPECT_TRUE(device.log.empty());
}

}  // namespace
}  // namespace bridge_test
