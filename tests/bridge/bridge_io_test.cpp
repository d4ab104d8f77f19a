/*
 * Checks the bridge's register map and the shadow model that BridgeIo keeps of it. The map tests
 * read the field template directly. The BridgeIo tests preset the recording device's registers or
 * make its transfers fail, call the bridge, then compare the logged transfers, the cached values
 * or both. TakeLog empties the log, so a call whose result is dropped discards set-up traffic
 * before the step under test. Expected bytes depend on earlier writes in the same test, because a
 * register goes out whole, built from the shadow.
 */
#include <gtest/gtest.h>

#include "tests/bridge/bridge_fixture.h"

namespace bridge_test {
namespace {

constexpr auto R = FieldAccess::ReadOnly;
constexpr auto W = FieldAccess::WriteOnly;
constexpr auto RW = FieldAccess::ReadWrite;

// One expected entry of the field table. The field covers `width` bits of register `reg`, starting
// at bit `shift`: shift 4 and width 2 mean bits 4-5, mask 0x30.
struct MapRow {
  ULONG field;
  USHORT reg;
  UCHAR shift;
  UCHAR width;
  FieldAccess access;
};

// The first and last field of every row of the bridge register map, as the documentation gives them.
constexpr MapRow kMapRows[] = {
    {0, 0x00, 0, 8, R},     {1, 0x01, 0, 1, RW},    {5, 0x01, 4, 1, R},     {8, 0x01, 7, 1, RW},
    {9, 0x02, 0, 1, RW},    {11, 0x02, 2, 1, RW},   {12, 0x02, 4, 1, RW},   {14, 0x02, 6, 1, RW},
    {15, 0x03, 0, 6, RW},   {16, 0x04, 0, 6, RW},   {17, 0x05, 0, 7, RW},   {19, 0x07, 0, 7, RW},
    {20, 0x08, 0, 1, RW},   {21, 0x08, 1, 1, RW},   {22, 0x08, 2, 1, R},    {23, 0x08, 3, 1, R},
    {24, 0x08, 4, 3, RW},   {25, 0x08, 7, 1, RW},   {26, 0x09, 0, 7, RW},   {27, 0x0A, 0, 8, RW},
    {31, 0x0E, 0, 8, RW},   {32, 0x0F, 0, 1, W},    {36, 0x0F, 4, 1, W},    {37, 0x0F, 7, 1, R},
    {38, 0x10, 0, 3, RW},   {39, 0x10, 4, 1, RW},   {41, 0x10, 6, 1, RW},   {42, 0x11, 0, 1, RW},
    {43, 0x11, 1, 1, R},    {45, 0x11, 3, 1, R},    {46, 0x11, 4, 3, R},    {47, 0x12, 0, 8, RW},
    {49, 0x14, 0, 8, RW},   {50, 0x15, 0, 6, RW},   {51, 0x16, 0, 5, RW},   {52, 0x17, 0, 5, RW},
    {53, 0x17, 5, 1, RW},   {55, 0x17, 7, 1, RW},   {56, 0x18, 0, 1, RW},   {59, 0x18, 3, 1, RW},
    {60, 0x18, 4, 2, RW},   {61, 0x18, 6, 1, RW},   {62, 0x18, 7, 1, RW},   {63, 0x19, 0, 1, RW},
    {68, 0x19, 5, 1, RW},   {69, 0x1A, 0, 6, RW},   {70, 0x1B, 0, 5, RW},   {71, 0x20, 0, 8, RW},
    {87, 0x30, 0, 8, RW},   {88, 0x3F, 0, 8, RW},   {89, 0x40, 0, 8, RW},   {90, 0x41, 0, 2, RW},
    {151, 0x7E, 0, 8, RW},  {152, 0x7F, 0, 2, RW},  {153, 0x84, 0, 8, RW},  {154, 0x85, 0, 4, RW},
    {169, 0x94, 0, 8, RW},  {170, 0x95, 0, 4, RW},  {171, 0x96, 0, 6, RW},  {173, 0x98, 0, 6, RW},
    {174, 0x99, 0, 8, RW},  {175, 0x9A, 0, 5, RW},  {176, 0x9A, 5, 1, RW},  {177, 0x9B, 0, 8, RW},
    {181, 0x9F, 0, 8, RW},  {182, 0xC0, 0, 6, RW},  {185, 0xC3, 0, 6, RW},  {186, 0xC4, 0, 5, RW},
    {187, 0xC5, 0, 6, RW},  {188, 0xC6, 0, 7, RW},  {189, 0xC7, 0, 6, RW},  {190, 0xC8, 0, 7, RW},
    {191, 0xC9, 0, 6, RW},  {192, 0xCA, 0, 8, RW},  {199, 0xD1, 0, 8, RW},  {200, 0xD2, 0, 7, RW},
    {204, 0xD6, 0, 7, RW},  {205, 0xF1, 0, 1, W},   {206, 0x100, 0, 8, RW}, {269, 0x13F, 0, 8, RW},
    {270, 0x140, 0, 8, RW}, {333, 0x17F, 0, 8, RW},
};

TEST(BridgeRegisterMap, RowsMatchTheDocumentedMap) {
  const RegisterField* table = BridgeFieldTemplate();
  for (const MapRow& row : kMapRows) {
    SCOPED_TRACE(testing::Message() << "field " << row.field);
    EXPECT_EQ(table[row.field].registerAddress, row.reg);
    EXPECT_EQ(table[row.field].shift, row.shift);
    EXPECT_EQ(table[row.field].width, row.width);
    EXPECT_EQ(table[row.field].access, row.access);
    // The template must hold zeros, since a new bridge is expected to start with every shadow
    // register at 0.
    EXPECT_EQ(table[row.field].value, 0);
  }
}

TEST(BridgeRegisterMap, UnmappedRegistersHaveNoField) {
  // The array covers registers 0x00 to 0x17F, so a field added beyond 0x17F would index past its
  // end until the size is raised too.
  const RegisterField* table = BridgeFieldTemplate();
  bool mapped[384] = {};
  for (ULONG i = 0; i < BridgeIo::kFieldCount; ++i) mapped[table[i].registerAddress] = true;
  const std::pair<int, int> gaps[] = {{0x1C, 0x1F}, {0x31, 0x3E}, {0x80, 0x83}, {0xA0, 0xBF}, {0xD7, 0xF0}, {0xF2, 0xFF}};
  int unmapped = 0;
  for (auto [lo, hi] : gaps)
    for (int r = lo; r <= hi; ++r) {
      EXPECT_FALSE(mapped[r]) << std::hex << r;
      ++unmapped;
    }
  // Makes the gap list exhaustive: the gaps add up to 94 registers, so exactly 94 of the 384 may
  // lack a field. A register that loses its last field fails here even though it lies in none of
  // the gaps.
  int count = 0;
  for (bool m : mapped) count += m ? 0 : 1;
  EXPECT_EQ(count, unmapped);
}

using BridgeIoTest = BridgeFixture;

TEST_F(BridgeIoTest, ConstructionSendsNothingAndStartsAtVariantTwo) {
  EXPECT_TRUE(device.log.empty());
  EXPECT_EQ(bridge->GetVariant(), 2);
  bridge->SetVariant(5);
  EXPECT_EQ(bridge->GetVariant(), 5);
  for (ULONG r = 0; r < BridgeIo::kRegisterCount; ++r) ASSERT_EQ(bridge->ShadowRegister(r), 0);
}

TEST_F(BridgeIoTest, ReadFieldWithoutRefreshUsesTheCache) {
  device.registers[0x00] = 0x11;
  // Starts at a value the cache does not hold, so the 0 expected below proves that the call wrote
  // its result.
  USHORT value = 0xFFFF;
  EXPECT_TRUE(bridge->ReadField(kFieldChipId, &value, false));
  EXPECT_EQ(value, 0);
  EXPECT_TRUE(device.log.empty());
  EXPECT_TRUE(bridge->ReadField(kFieldChipId, &value, true));
  EXPECT_EQ(value, 0x11);
  // The leading false marks a read; the bytes are those the device returned.
  EXPECT_EQ(TakeLog(), (std::vector<RegisterAccess>{{false, 0x00, {0x11}}}));
}

// A refresh merges only the readable bits into the shadow. The device returns 0x8F, but the
// write-only bits 0-3 are dropped and 0x80 remains. Reading a write-only field still succeeds and
// gives its cached value.
TEST_F(BridgeIoTest, ReadFieldTakesOnlyReadableFields) {
  device.registers[0x0F] = 0x8F;  // options (write-only) read back as set, bit 7 (read-only) set
  USHORT value = 0;
  EXPECT_TRUE(bridge->ReadField(32, &value, true));
  EXPECT_EQ(value, 0);
  EXPECT_TRUE(bridge->ReadField(37, &value, true));
  EXPECT_EQ(value, 1);
  EXPECT_EQ(bridge->ShadowRegister(0x0F), 0x80);
}

TEST_F(BridgeIoTest, FailedReadReportsFalseAndKeepsTheCache) {
  device.registers[0x15] = 0x3F;
  device.failWhen = [](bool, uint16_t, uint32_t) { return true; };
  // An arbitrary value that must survive, since a failed read leaves the caller's variable alone.
  USHORT value = 7;
  EXPECT_FALSE(bridge->ReadField(kFieldOutputWidth, &value, true));
  EXPECT_EQ(value, 7);
  EXPECT_EQ(bridge->CachedField(kFieldOutputWidth), 0);
}

// The last field is 333, so 334 is the first number refused. A list is applied to the model entry
// by entry and sent only afterwards, so one bad entry stops the whole transfer, including the
// valid field 47.
TEST_F(BridgeIoTest, FieldNumbersBeyondTheMapAreRefusedWithoutTraffic) {
  USHORT value = 0;
  EXPECT_FALSE(bridge->ReadField(334, &value, true));
  EXPECT_FALSE(bridge->WriteField(334, 1));
  FieldList list;
  list.Add(47, 1);
  list.Add(334, 1);
  EXPECT_FALSE(bridge->ApplyFieldList(list));
  EXPECT_TRUE(device.log.empty());
  // The entries before the bad one stay set in the model.
  EXPECT_EQ(bridge->CachedField(47), 1);
  EXPECT_EQ(bridge->RegisterOfField(334), -1);
  EXPECT_EQ(bridge->RegisterOfField(333), 0x17F);
  EXPECT_EQ(bridge->RegisterOfField(27), 0x0A);
}

TEST_F(BridgeIoTest, WritingAReadOnlyFieldStillSendsItsShadowByte) {
  device.registers[0x00] = 0x12;
  // A null value pointer is allowed: the call just refreshes the shadow, here to 0x12.
  ASSERT_TRUE(bridge->ReadField(kFieldChipId, nullptr, true));
  TakeLog();
  EXPECT_TRUE(bridge->WriteField(kFieldChipId, 0x55));
  EXPECT_EQ(bridge->CachedField(kFieldChipId), 0x12);
  EXPECT_EQ(TakeLog(), (std::vector<RegisterAccess>{Write(0x00, {0x12})}));
}

// Each write changes only its own bits of the shadow byte: 3 << 4 gives 0x30, then bit 7 makes it
// 0xB0. The value 7 is cut to the field's two bits, giving 3 again, and the unchanged byte is
// still sent.
TEST_F(BridgeIoTest, WriteFieldMergesIntoItsRegister) {
  EXPECT_TRUE(bridge->WriteField(60, 3));  // 0x18 bits 4-5
  EXPECT_TRUE(bridge->WriteField(62, 1));  // 0x18 bit 7
  EXPECT_TRUE(bridge->WriteField(60, 0x7));
  EXPECT_EQ(TakeLog(), (std::vector<RegisterAccess>{Write(0x18, {0x30}), Write(0x18, {0xB0}), Write(0x18, {0xB0})}));
}

// A failed write is not rolled back, so model and device differ afterwards: 40 in the shadow, 0 in
// the register.
TEST_F(BridgeIoTest, FailedWriteKeepsTheNewValueInTheModel) {
  device.failWhen = [](bool, uint16_t, uint32_t) { return true; };
  EXPECT_FALSE(bridge->WriteField(kFieldOutputWidth, 40));
  EXPECT_EQ(bridge->ShadowRegister(0x15), 40);
  EXPECT_EQ(device.registers[0x15], 0);
}

TEST_F(BridgeIoTest, WriteRegistersRefusesRangesBeyondTheRegisterSpace) {
  const USHORT values[5] = {1, 2, 3, 4, 5};
  // 380 + 5 ends at 385, one past the 384 registers, while the four values accepted below end
  // exactly at the limit.
  EXPECT_FALSE(bridge->WriteRegisters(380, values, 5));
  // With 32-bit arithmetic this start plus 2 wraps round to 1, so a range check on the plain sum
  // would let it through.
  EXPECT_FALSE(bridge->WriteRegisters(0xFFFFFFFF, values, 2));
  EXPECT_TRUE(device.log.empty());
  EXPECT_TRUE(bridge->WriteRegisters(380, values, 4));
  EXPECT_EQ(TakeLog(), (std::vector<RegisterAccess>{Write(380, {1, 2, 3, 4})}));
}

TEST_F(BridgeIoTest, WriteRegistersTakesOnlyWritableBits) {
  // 0x11: bit 0 read-write, the rest read-only. 0x1C has no field at all.
  const USHORT values[0x0C] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xAB};
  EXPECT_TRUE(bridge->WriteRegisters(0x11, values, 0x0C));
  const auto log = TakeLog();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].first, 0x11);
  EXPECT_EQ(log[0].bytes[0], 0x01);
  EXPECT_EQ(log[0].bytes[0x15 - 0x11], 0x3F);  // output width: six bits
  EXPECT_EQ(log[0].bytes[0x1C - 0x11], 0x00);  // no field: the shadow's 0
}

// The range runs from the lowest to the highest register touched, whatever the order of the
// entries. Registers 0x13 and 0x14 lie between them and are sent from the shadow, so they keep
// 0x21 and 0x5A.
TEST_F(BridgeIoTest, FieldListSpanningRegistersGoesOutAsOneRangeWithShadowInBetween) {
  ASSERT_TRUE(bridge->WriteField(kFieldRegister14, 0x5A));
  ASSERT_TRUE(bridge->WriteField(kFieldWindowVStart, 0x21));
  TakeLog();
  FieldList list;
  list.Add(kFieldOutputWidth, 0x3F);  // 0x15
  list.Add(kFieldWindowHStart, 0x11);  // 0x12
  EXPECT_TRUE(bridge->ApplyFieldList(list));
  EXPECT_EQ(TakeLog(), (std::vector<RegisterAccess>{Write(0x12, {0x11, 0x21, 0x5A, 0x3F})}));
  EXPECT_EQ(device.registers[0x14], 0x5A);
}

// Unlike WriteField, which leaves a read-only field's cached value alone, a list stores the value
// and sends it.
TEST_F(BridgeIoTest, FieldListSetsFieldsWhateverTheirAccess) {
  FieldList list;
  list.Add(kFieldChipId, 0x34);
  EXPECT_TRUE(bridge->ApplyFieldList(list));
  EXPECT_EQ(TakeLog(), (std::vector<RegisterAccess>{Write(0x00, {0x34})}));
}

TEST_F(BridgeIoTest, EmptyFieldListSendsNothing) {
  FieldList list;
  EXPECT_TRUE(bridge->ApplyFieldList(list));
  EXPECT_TRUE(device.log.empty());
}

TEST_F(BridgeIoTest, ReadRegistersRefreshesReadableFieldsOfTheRange) {
  device.registers[0x0E] = 0x77;
  device.registers[0x0F] = 0x9F;
  device.registers[0x10] = 0xFF;
  USHORT values[3] = {};
  EXPECT_TRUE(bridge->ReadRegisters(0x0E, values, 3, true));
  EXPECT_EQ(values[0], 0x77);
  EXPECT_EQ(values[1], 0x80);  // only bit 7 of 0x0F is readable
  EXPECT_EQ(values[2], 0x77);  // 0x10: bits 0-2, 4, 5, 6
  // The log holds the raw device bytes, whereas the values returned above come from the shadow
  // after masking: 0x9F & 0x80 is 0x80 and 0xFF & 0x77 is 0x77.
  EXPECT_EQ(TakeLog(), (std::vector<RegisterAccess>{{false, 0x0E, {0x77, 0x9F, 0xFF}}}));
  EXPECT_FALSE(bridge->ReadRegisters(380, values, 5, true));
  EXPECT_TRUE(bridge->ReadRegisters(0x0E, values, 3, false));
  EXPECT_TRUE(device.log.empty());
}

// Powering down sets bit 3 of 0x01, giving 0x09 beside the set-up bit, sends that byte twice and
// writes 0xF1 last. Powering up goes the other way: 0xF1 first, then bit 3 cleared. The argument
// is the value written to 0xF1.
TEST_F(BridgeIoTest, PowerUpAndDownSequences) {
  ASSERT_TRUE(bridge->WriteField(1, 1));  // a set-up bit of 0x01 that must survive
  TakeLog();
  EXPECT_TRUE(bridge->PowerDown(1));
  EXPECT_EQ(TakeLog(), (std::vector<RegisterAccess>{Write(0x01, {0x09}), Write(0x01, {0x09}), Write(0xF1, {0x01})}));
  EXPECT_TRUE(bridge->PowerUp(0));
  EXPECT_EQ(TakeLog(), (std::vector<RegisterAccess>{Write(0xF1, {0x00}), Write(0x01, {0x01})}));
  EXPECT_TRUE(bridge->PowerDown(0));
  EXPECT_EQ(TakeLog().back(), Write(0xF1, {0x00}));
}

// True is returned even when every transfer fails, so the result does not show that the camera was
// reached.
TEST_F(BridgeIoTest, PowerUpIgnoresWriteFailures) {
  device.failWhen = [](bool, uint16_t, uint32_t) { return true; };
  EXPECT_TRUE(bridge->PowerUp(0));
}

// SetRegister18Bit7 is inverted: false sets the bit (0x80) and true clears it (0xC0 becomes 0x40).
// EEPROM access 5 goes out as 0x80 in 0x17 yet reads back as 5. Capture is bit 2 of 0x01.
TEST_F(BridgeIoTest, CaptureEepromAndRegister18Controls) {
  EXPECT_TRUE(bridge->StartCapture());
  EXPECT_TRUE(bridge->SetEepromAccess(5));
  EXPECT_EQ(bridge->EepromAccess(), 5u);
  EXPECT_TRUE(bridge->SetRegister18Bit7(false));
  EXPECT_TRUE(bridge->SetRegister18Bit6(1));
  EXPECT_TRUE(bridge->SetRegister18Bit7(true));
  EXPECT_TRUE(bridge->StopCapture());
  EXPECT_EQ(TakeLog(), (std::vector<RegisterAccess>{Write(0x01, {0x04}), Write(0x17, {0x80}), Write(0x18, {0x80}),
                                                    Write(0x18, {0xC0}), Write(0x18, {0x40}), Write(0x01, {0x00})}));
  device.failWhen = [](bool, uint16_t, uint32_t) { return true; };
  // Like PowerUp, StartCapture reports success although the write failed.
  EXPECT_TRUE(bridge->StartCapture());
}

struct ClockCase {
  USHORT divider;
  USHORT select48;
  ULONG hz;
};

// The clock is 48 MHz or 24 MHz, as the select field says, divided by the divider and rounded
// down: 48000000 / 7 gives 6857142 and 24000000 / 31 gives 774193. Divider 0 gives 48 MHz for
// either source.
TEST_F(BridgeIoTest, PixelClockFollowsTheCachedDividerAndSource) {
  const ClockCase cases[] = {{0, 0, 48000000}, {0, 1, 48000000}, {2, 0, 12000000}, {2, 1, 24000000},
                             {3, 0, 8000000},  {7, 1, 6857142},  {31, 0, 774193}};
  for (const ClockCase& c : cases) {
    bridge->WriteField(kFieldClockDivider, c.divider);
    bridge->WriteField(kFieldClockSelect48, c.select48);
    EXPECT_EQ(bridge->PixelClock(), c.hz) << c.divider << " " << c.select48;
  }
}

// A bridge may be built on a null device. Anything needing a transfer then returns false, while a
// read from the cache still succeeds.
TEST(BridgeIoWithoutCamera, TransfersFail) {
  BridgeIo bridge(nullptr);
  EXPECT_FALSE(bridge.WriteField(3, 1));
  EXPECT_FALSE(bridge.ReadField(0, nullptr, true));
  EXPECT_TRUE(bridge.ReadField(0, nullptr, false));
}

}  // namespace
}  // namespace bridge_test
