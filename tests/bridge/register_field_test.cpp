/*
 * Checks the field helpers that work without a device: the fixed-capacity list of field and value
 * pairs, the packing of fields into a shadow array of registers, and the table built from register
 * groups. The helpers update a field's value and its register's shadow together, so the tests look
 * at both. The table checker runs in static_assert, so a wrong verdict stops the build.
 */
#include <gtest/gtest.h>

#include "driver/bridge/register_field.h"

namespace {

TEST(FieldList, HoldsFiveHundredTwelveEntriesAndRefusesMore) {
  FieldList list;
  for (ULONG i = 0; i < FieldList::kCapacity; ++i) ASSERT_TRUE(list.Add(i, (USHORT)i));
  // A full list must refuse the entry and keep its count; Clear then makes the whole capacity
  // usable again.
  EXPECT_FALSE(list.Add(7, 7));
  EXPECT_EQ(list.Count(), 512u);
  EXPECT_EQ(list.Entry(511).field, 511u);
  list.Clear();
  EXPECT_EQ(list.Count(), 0u);
  EXPECT_TRUE(list.Add(3, 4));
}

TEST(RegisterField, SettingMasksTheValueAndKeepsTheOtherBitsOfItsRegister) {
  USHORT shadow[4] = {0, 0x8F, 0, 0};
  RegisterField field{1, 4, 3, 0, FieldAccess::ReadWrite};  // bits 4-6 of register 1
  // 0x0F is cut to three bits, 7, and 7 << 4 = 0x70 fills the gap in 0x8F to give 0xFF. The
  // neighbouring registers must not change.
  SetFieldValue(field, shadow, 4, 0x0F);
  EXPECT_EQ(field.value, 0x07);
  EXPECT_EQ(shadow[1], 0xFF);
  SetFieldValue(field, shadow, 4, 0);
  EXPECT_EQ(shadow[1], 0x8F);
  EXPECT_EQ(shadow[0], 0);
  EXPECT_EQ(shadow[2], 0);
}

TEST(RegisterField, TakingFromAByteUsesOnlyTheFieldsBits) {
  USHORT shadow[2] = {0x01, 0};
  RegisterField field{0, 5, 2, 0, FieldAccess::ReadOnly};
  // Bit 7 of 0xE0 lies outside the field and must be dropped; bit 0 of the shadow stays, so 0x01
  // becomes 0x61. The field takes the byte although it is read-only, since that limits just writes
  // to the device.
  TakeFieldFromByte(field, shadow, 2, 0xE0);  // bits 5-6 = 3
  EXPECT_EQ(field.value, 3);
  EXPECT_EQ(shadow[0], 0x61);
}

TEST(RegisterField, SixteenBitFieldsAndEmptyRows) {
  USHORT shadow[2] = {0, 0};
  // A 16-bit field needs a mask of 0xFFFF, which must be computed in a type wider than 16 bits.
  RegisterField wide{1, 0, 16, 0, FieldAccess::ReadWrite};
  SetFieldValue(wide, shadow, 2, 0xBEEF);
  EXPECT_EQ(shadow[1], 0xBEEF);
  // A row without a register still masks and keeps its value, but no shadow entry may be touched.
  RegisterField empty{kNoRegister, 0, 8, 0, FieldAccess::ReadWrite};
  SetFieldValue(empty, shadow, 2, 0x1FF);
  EXPECT_EQ(empty.value, 0xFF);
  EXPECT_EQ(shadow[0], 0);
}

TEST(RegisterField, AccessKinds) {
  const RegisterField ro{0, 0, 1, 0, FieldAccess::ReadOnly}, wo{0, 0, 1, 0, FieldAccess::WriteOnly},
      rw{0, 0, 1, 0, FieldAccess::ReadWrite};
  EXPECT_TRUE(FieldIsReadable(ro));
  EXPECT_FALSE(FieldIsWritable(ro));
  EXPECT_FALSE(FieldIsReadable(wo));
  EXPECT_TRUE(FieldIsWritable(wo));
  EXPECT_TRUE(FieldIsReadable(rw));
  EXPECT_TRUE(FieldIsWritable(rw));
}

// The table checker refuses the mistakes a register map typically carries.
constexpr FieldGroup kGood[] = {{0, 0, 1, 3, 0, FieldAccess::ReadWrite, 0}, {0, 0, 1, 7, 4, FieldAccess::ReadOnly, 1},
                                {2, 6, 2, 7, 0, FieldAccess::ReadWrite, 2}, {3, 5, 2, 1, 0, FieldAccess::ReadWrite, 3}};
// Group members are numbered by register distance: registers 2, 4 and 6 become fields 2, 4 and 6,
// and registers 3 and 5 fill in fields 3 and 5.
static_assert(FieldTableIsSound<7>(kGood, 8, 8));
constexpr FieldGroup kOverlap[] = {{0, 0, 1, 3, 0, FieldAccess::ReadWrite, 0}, {0, 0, 1, 4, 3, FieldAccess::ReadWrite, 1}};
// Both groups claim bit 3 of register 0.
static_assert(!FieldTableIsSound<2>(kOverlap, 8, 8));
constexpr FieldGroup kGap[] = {{0, 1, 1, 7, 0, FieldAccess::ReadWrite, 0}};
// Registers 0 and 1 supply two fields, so the third of the table has no row.
static_assert(!FieldTableIsSound<3>(kGap, 8, 8));
constexpr FieldGroup kOutOfOrder[] = {{1, 1, 1, 7, 0, FieldAccess::ReadWrite, 0}, {0, 0, 1, 7, 0, FieldAccess::ReadWrite, 1}};
// Field 0 lies on register 1 and field 1 on register 0, so field numbers do not rise with the
// register address.
static_assert(!FieldTableIsSound<2>(kOutOfOrder, 8, 8));
constexpr FieldGroup kBeyondSpace[] = {{0, 8, 1, 7, 0, FieldAccess::ReadWrite, 0}};
// The group reaches register 8, while the space ends at 7.
static_assert(!FieldTableIsSound<9>(kBeyondSpace, 8, 8));

TEST(RegisterField, InterleavedGroupsNumberByRegister) {
  constexpr FieldTable<7> table = BuildFieldTable<7>(kGood);
  EXPECT_EQ(table.rows[1].shift, 4);
  EXPECT_EQ(table.rows[1].width, 4);
  EXPECT_EQ(table.rows[1].access, FieldAccess::ReadOnly);
  for (ULONG i = 2; i < 7; ++i) EXPECT_EQ(table.rows[i].registerAddress, i);
  EXPECT_EQ(table.rows[3].width, 2);
  EXPECT_EQ(table.rows[4].width, 8);
}

}  // namespace
