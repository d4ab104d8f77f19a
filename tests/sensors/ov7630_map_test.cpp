// The OV7630 register map as the object holds it after construction.
#include <gtest/gtest.h>

#include "tests/sensors/rig.h"

namespace sensor_test {
namespace {

// Pins the register map from three sides: sampled rows against literal positions, the counts and
// zeroed shadow of a new object, and a scan of the whole table for bits claimed twice. Rows are
// indexed by field number, so a row added or lost in the middle shifts those after it, and the
// samples are there to catch that drift.
struct RowCase {
  ULONG field;
  USHORT reg;
  UCHAR shift;
  UCHAR width;
  FieldAccess access;
};

TEST(Ov7630Map, RowsSitWhereTheRegisterMapPutsThem) {
  const RegisterField* rows = Ov7630FieldTemplate();
  const RowCase cases[] = {
      {0, 0x00, 6, 2, FieldAccess::ReadOnly},      {1, 0x00, 0, 6, FieldAccess::ReadWrite},
      {19, 0x10, 0, 8, FieldAccess::ReadWrite},    {22, 0x11, 0, 6, FieldAccess::ReadWrite},
      {24, 0x12, 6, 1, FieldAccess::ReadWrite},    {41, 0x14, 5, 1, FieldAccess::ReadWrite},
      {45, 0x14, 0, 2, FieldAccess::ReadOnly},     {93, 0x27, 0, 1, FieldAccess::ReadOnly},
      {94, 0x27, 4, 1, FieldAccess::ReadWrite},    {97, 0x27, 1, 1, FieldAccess::ReadWrite},
      {99, 0x28, 7, 1, FieldAccess::ReadWrite},    {113, 0x2A, 5, 2, FieldAccess::ReadWrite},
      {119, 0x2B, 0, 8, FieldAccess::ReadWrite},   {141, 0x4D, 0, 2, FieldAccess::ReadOnly},
      {142, 0x4C, 0, 3, FieldAccess::ReadWrite},   {144, 0x4D, 2, 2, FieldAccess::ReadWrite},
      {196, 0x74, 0, 3, FieldAccess::ReadWrite},   {197, 0x74, 4, 1, FieldAccess::ReadOnly},
      {198, 0x75, 7, 1, FieldAccess::ReadWrite},   {205, 0x76, 5, 1, FieldAccess::ReadWrite},
      {222, 0x80, 0, 8, FieldAccess::ReadOnly},
  };
  for (const RowCase& c : cases) {
    const RegisterField& row = rows[c.field];
    EXPECT_EQ(row.registerAddress, c.reg) << "field " << c.field;
    EXPECT_EQ(row.shift, c.shift) << "field " << c.field;
    EXPECT_EQ(row.width, c.width) << "field " << c.field;
    EXPECT_EQ(row.access, c.access) << "field " << c.field;
    EXPECT_EQ(row.value, 0) << "field " << c.field;
  }
  // Fields 98 and 143 name no register but keep their place, so the numbers after them stay put.
  EXPECT_EQ(rows[98].registerAddress, kNoRegister);
  EXPECT_EQ(rows[143].registerAddress, kNoRegister);
}

TEST(Ov7630Map, ANewObjectHasTheWholeTableAndAZeroShadow) {
  auto rig = MakeRig();
  const Ov7630Sensor& s = rig->sensor;
  EXPECT_TRUE(s.IsAllocated());
  EXPECT_EQ(s.FieldCount(), 223);
  EXPECT_EQ(s.RegisterCount(), 129);
  EXPECT_EQ(s.MaxExposureEntries(), 64);
  for (ULONG r = 0; r < 129; ++r) EXPECT_EQ(s.ShadowRegister(r), 0) << r;
  EXPECT_TRUE(rig->camera.log.empty());
}

TEST(Ov7630Map, EveryRegisterBitIsNamedAtMostOnce) {
  const RegisterField* rows = Ov7630FieldTemplate();
  uint8_t used[129] = {};
  int named = 0;
  for (ULONG f = 0; f < 223; ++f) {
    const RegisterField& row = rows[f];
    if (row.registerAddress == kNoRegister) continue;
    ++named;
    // Stops the test before a bad address could index past the end of the array.
    ASSERT_LT(row.registerAddress, 129);
    // Width 2 at shift 6 gives ((1 << 2) - 1) << 6 = 0xC0, and width 6 at shift 0 gives 0x3F, so
    // fields 0 and 1 share register 0x00 without overlap.
    const uint8_t mask = (uint8_t)(((1u << row.width) - 1) << row.shift);
    EXPECT_EQ(used[row.registerAddress] & mask, 0) << "field " << f;
    used[row.registerAddress] |= mask;
  }
  // 223 rows less the two without a register.
  EXPECT_EQ(named, 221);
}

}  // namespace
}  // namespace sensor_test
