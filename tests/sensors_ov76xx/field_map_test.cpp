// The fields the driver's code names by number lie where the chips' documentation puts them.
#include <gtest/gtest.h>

#include "driver/sensors/ov7648_sensor.h"
#include "driver/sensors/ov7660_sensor.h"

namespace ov76xx_test {
namespace {

// Bits are given as a high and a low position, both inclusive, and not as shift and width like the
// map's own rows.
struct Named {
  ULONG field;
  USHORT reg;
  UCHAR high, low;
  FieldAccess access;
};

void ExpectNamed(const RegisterField* rows, const Named& n) {
  const RegisterField& row = rows[n.field];
  EXPECT_EQ(row.registerAddress, n.reg) << "field " << n.field;
  EXPECT_EQ(row.shift, n.low) << "field " << n.field;
  // Both ends count: bits 3 to 2 of register 0x03 give shift 2 and width 2, and a single bit such
  // as 5 to 5 gives width 1.
  EXPECT_EQ(row.width, n.high - n.low + 1) << "field " << n.field;
  EXPECT_EQ(row.access, n.access) << "field " << n.field;
  EXPECT_EQ(row.value, 0) << "field " << n.field;
}

constexpr FieldAccess R = FieldAccess::ReadOnly;
constexpr FieldAccess RW = FieldAccess::ReadWrite;

// The constants are indexes into the template, so a row added or dropped in the table moves every
// later field to a wrong register without a compile error.
TEST(Ov76xxFieldMaps, NamedOv7648FieldsMatchTheirRegisters) {
  const Named named[] = {
      {kOv7648Gain, 0x00, 5, 0, RW},        {kOv7648BlueGain, 0x01, 7, 0, RW},    {kOv7648RedGain, 0x02, 7, 0, RW},
      {kOv7648ProductHigh, 0x0A, 7, 0, R},  {kOv7648ProductLow, 0x0B, 7, 0, R},   {kOv7648Exposure, 0x10, 7, 0, RW},
      {kOv7648Prescaler, 0x11, 5, 0, RW},   {kOv7648SoftReset, 0x12, 7, 7, RW},   {kOv7648Mirror, 0x12, 6, 6, RW},
      {kOv7648HalfFrame, 0x14, 5, 5, RW},   {kOv7648ExtraLines, 0x16, 7, 0, RW},  {kOv7648WindowColumn, 0x17, 7, 0, RW},
      {kOv7648WindowRow, 0x19, 7, 0, RW},   {kOv7648MakerHigh, 0x1C, 7, 0, R},    {kOv7648MakerLow, 0x1D, 7, 0, R},
      {kOv7648FrameExtend, 0x1E, 7, 0, RW}, {kOv7648DummyHigh, 0x2A, 6, 5, RW},   {kOv7648DummyLow, 0x2B, 7, 0, RW},
      {kOv7648Flip, 0x75, 7, 7, RW},        {kOv7648Standby, 0x76, 5, 5, RW},
  };
  for (const Named& n : named) ExpectNamed(Ov7648FieldTemplate(), n);
  // The map's last row.
  ExpectNamed(Ov7648FieldTemplate(), {205, 0x80, 7, 0, R});
}

// Similar constants of the two chips are not interchangeable. Register 0x2A gives bits 6 to 4 to
// the dummy field here but only 6 to 5 on the OV7648, and the two maker registers are read-write
// in this map but read-only in the other.
TEST(Ov76xxFieldMaps, NamedOv7660FieldsMatchTheirRegisters) {
  const Named named[] = {
      {kOv7660Gain, 0x00, 7, 0, RW},           {kOv7660BlueGain, 0x01, 7, 0, RW},
      {kOv7660RedGain, 0x02, 7, 0, RW},        {kOv7660FlipStart, 0x03, 3, 2, RW},
      {kOv7660FlipRow, 0x03, 1, 0, RW},        {kOv7660ProductHigh, 0x0A, 7, 0, R},
      {kOv7660ProductLow, 0x0B, 7, 0, R},      {kOv7660Exposure, 0x10, 7, 0, RW},
      {kOv7660Clock, 0x11, 7, 0, RW},          {kOv7660Control, 0x12, 7, 0, RW},
      {kOv7660Control2, 0x13, 7, 0, RW},       {kOv7660WindowColumn, 0x17, 7, 0, RW},
      {kOv7660WindowRow, 0x19, 7, 0, RW},      {kOv7660MakerHigh, 0x1C, 7, 0, RW},
      {kOv7660MakerLow, 0x1D, 7, 0, RW},       {kOv7660Mirror, 0x1E, 5, 5, RW},
      {kOv7660Flip, 0x1E, 4, 4, RW},           {kOv7660DummyPixelsHigh, 0x2A, 6, 4, RW},
      {kOv7660DummyPixelsLow, 0x2B, 7, 0, RW}, {kOv7660ExtraLinesLow, 0x2D, 7, 0, RW},
      {kOv7660ExtraLinesHigh, 0x2E, 7, 0, RW}, {kOv7660WindowColumnLow, 0x32, 2, 0, RW},
      {kOv7660DummyLinesLow, 0x92, 7, 0, RW},  {kOv7660DummyLinesHigh, 0x93, 7, 0, RW},
  };
  for (const Named& n : named) ExpectNamed(Ov7660FieldTemplate(), n);
  // Row 175 is checked by its plain number. It must lie at register 0xA5, so rows added or lost
  // anywhere before it show up even where no named field would notice.
  ExpectNamed(Ov7660FieldTemplate(), {175, 0xA5, 7, 0, RW});
}

}  // namespace
}  // namespace ov76xx_test
