// The OV7630 register map: 223 numbered bit fields over registers 0x00..0x80, listed register by
// register as the chip's documentation gives them ({field, register, high bit, low bit, access}).
// Field numbers 98 and 143 are not in use. A few registers number their fields out of bit order
// (0x27, 0x4C, 0x4D, 0x74); the listing keeps the documented numbers.
#include "driver/sensors/ov7630_sensor.h"
#include "driver/sensors/sensor_field_table.h"

namespace {

// Turns the chip's field listing into a table indexed by field number, entirely at compile time.
// The listing is checked first for soundness, then expanded by BuildSensorFieldTable, and a last
// assertion confirms that the two unused numbers ended up as rows without a register.
// Ov7630FieldTemplate is the only way out of the file, so code elsewhere sees the finished rows
// and never the listing.
constexpr FieldAccess R = FieldAccess::ReadOnly;
// Access is kept per field and not per register because many registers mix both kinds: in 0x03,
// bits 7-4 can be written while bits 3-0 are read-only.
constexpr FieldAccess RW = FieldAccess::ReadWrite;

// A row's place in this listing is not its field number. Field 99 stands at index 98 because 98 is
// skipped, field 142 comes before 141, and the last row, 222, stands at index 220. Within a
// register the numbers may also jump: field 93 is bit 0 of 0x27, although its neighbours 92 and 94
// are bits 6 and 4. Bits that no row names, such as bit 5 of 0x27 and bit 3 of 0x4C, cannot be
// reached by field number. When editing, change the row that carries the number, not the one at
// that position.
constexpr SensorFieldSpec kOv7630Map[] = {
    {  0, 0x00, 7, 6,  R}, {  1, 0x00, 5, 0, RW},
    {  2, 0x01, 7, 0, RW},
    {  3, 0x02, 7, 0, RW},
    {  4, 0x03, 7, 4, RW}, {  5, 0x03, 3, 0,  R},
    {  6, 0x04, 7, 6,  R}, {  7, 0x04, 5, 5, RW}, {  8, 0x04, 4, 0, RW},
    {  9, 0x05, 7, 6,  R}, { 10, 0x05, 5, 5, RW}, { 11, 0x05, 4, 0, RW},
    { 12, 0x06, 7, 0, RW},
    { 13, 0x0A, 7, 0,  R},
    { 14, 0x0B, 7, 0,  R},
    { 15, 0x0C, 7, 6,  R}, { 16, 0x0C, 5, 0, RW},
    { 17, 0x0D, 7, 6,  R}, { 18, 0x0D, 5, 0, RW},
    { 19, 0x10, 7, 0, RW},
    { 20, 0x11, 7, 7, RW}, { 21, 0x11, 6, 6, RW}, { 22, 0x11, 5, 0, RW},
    { 23, 0x12, 7, 7, RW}, { 24, 0x12, 6, 6, RW}, { 25, 0x12, 5, 5, RW}, { 26, 0x12, 4, 4, RW},
    { 27, 0x12, 3, 3, RW}, { 28, 0x12, 2, 2, RW}, { 29, 0x12, 1, 1, RW}, { 30, 0x12, 0, 0, RW},
    { 31, 0x13, 7, 7, RW}, { 32, 0x13, 6, 6, RW}, { 33, 0x13, 5, 5, RW}, { 34, 0x13, 4, 4, RW},
    { 35, 0x13, 3, 3, RW}, { 36, 0x13, 2, 2, RW}, { 37, 0x13, 1, 1, RW}, { 38, 0x13, 0, 0, RW},
    { 39, 0x14, 7, 7, RW}, { 40, 0x14, 6, 6,  R}, { 41, 0x14, 5, 5, RW}, { 42, 0x14, 4, 4, RW},
    { 43, 0x14, 3, 3, RW}, { 44, 0x14, 2, 2, RW}, { 45, 0x14, 1, 0,  R},
    { 46, 0x15, 7, 7, RW}, { 47, 0x15, 6, 6, RW}, { 48, 0x15, 5, 4, RW}, { 49, 0x15, 3, 3, RW},
    { 50, 0x15, 2, 2, RW}, { 51, 0x15, 1, 1,  R}, { 52, 0x15, 0, 0, RW},
    { 53, 0x16, 7, 2, RW}, { 54, 0x16, 1, 0, RW},
    { 55, 0x17, 7, 0, RW},
    { 56, 0x18, 7, 0, RW},
    { 57, 0x19, 7, 0, RW},
    { 58, 0x1A, 7, 0, RW},
    { 59, 0x1B, 7, 0, RW},
    { 60, 0x1C, 7, 0,  R},
    { 61, 0x1D, 7, 0,  R},
    { 62, 0x1F, 7, 7, RW}, { 63, 0x1F, 6, 6, RW}, { 64, 0x1F, 5, 5, RW}, { 65, 0x1F, 4, 1,  R},
    { 66, 0x1F, 0, 0, RW},
    { 67, 0x20, 7, 7,  R}, { 68, 0x20, 6, 6, RW}, { 69, 0x20, 5, 5,  R}, { 70, 0x20, 4, 4, RW},
    { 71, 0x20, 3, 3, RW}, { 72, 0x20, 2, 2, RW}, { 73, 0x20, 1, 1, RW}, { 74, 0x20, 0, 0, RW},
    { 75, 0x21, 7, 0, RW},
    { 76, 0x22, 7, 0, RW},
    { 77, 0x23, 7, 6, RW}, { 78, 0x23, 5, 5, RW}, { 79, 0x23, 4, 4, RW}, { 80, 0x23, 3, 2,  R},
    { 81, 0x23, 1, 1, RW}, { 82, 0x23, 0, 0, RW},
    { 83, 0x24, 7, 0, RW},
    { 84, 0x25, 7, 0, RW},
    { 85, 0x26, 7, 6, RW}, { 86, 0x26, 5, 4, RW}, { 87, 0x26, 3, 3,  R}, { 88, 0x26, 2, 2, RW},
    { 89, 0x26, 1, 1, RW}, { 90, 0x26, 0, 0, RW},
    { 91, 0x27, 7, 7,  R}, { 92, 0x27, 6, 6, RW}, { 93, 0x27, 0, 0,  R}, { 94, 0x27, 4, 4, RW},
    { 95, 0x27, 3, 3, RW}, { 96, 0x27, 2, 2, RW}, { 97, 0x27, 1, 1, RW},
    { 99, 0x28, 7, 7, RW}, {100, 0x28, 6, 6, RW}, {101, 0x28, 5, 5, RW}, {102, 0x28, 4, 4, RW},
    {103, 0x28, 3, 2,  R}, {104, 0x28, 1, 1, RW}, {105, 0x28, 0, 0,  R},
    {106, 0x29, 7, 7,  R}, {107, 0x29, 6, 6, RW}, {108, 0x29, 5, 4,  R}, {109, 0x29, 3, 3, RW},
    {110, 0x29, 2, 2,  R}, {111, 0x29, 1, 0,  R},
    {112, 0x2A, 7, 7, RW}, {113, 0x2A, 6, 5, RW}, {114, 0x2A, 4, 4, RW}, {115, 0x2A, 3, 3, RW},
    {116, 0x2A, 2, 2,  R}, {117, 0x2A, 1, 1, RW}, {118, 0x2A, 0, 0, RW},
    {119, 0x2B, 7, 0, RW},
    {120, 0x2C, 7, 4, RW}, {121, 0x2C, 3, 0, RW},
    {122, 0x2D, 7, 7,  R}, {123, 0x2D, 6, 6, RW}, {124, 0x2D, 5, 5,  R}, {125, 0x2D, 4, 4, RW},
    {126, 0x2D, 3, 3,  R}, {127, 0x2D, 2, 2, RW}, {128, 0x2D, 1, 0,  R},
    {129, 0x2E, 7, 0, RW},
    {130, 0x2F, 7, 7, RW}, {131, 0x2F, 6, 0, RW},
    {132, 0x30, 7, 0, RW},
    {133, 0x32, 7, 4, RW}, {134, 0x32, 3, 0, RW},
    {135, 0x33, 7, 7, RW}, {136, 0x33, 6, 0, RW},
    {137, 0x4C, 7, 7, RW}, {138, 0x4C, 6, 6,  R}, {139, 0x4C, 5, 5, RW}, {140, 0x4C, 4, 4, RW},
    {142, 0x4C, 2, 0, RW},
    {141, 0x4D, 1, 0,  R}, {144, 0x4D, 3, 2, RW}, {145, 0x4D, 7, 4,  R},
    {146, 0x60, 7, 7, RW}, {147, 0x60, 6, 6, RW}, {148, 0x60, 5, 5, RW}, {149, 0x60, 4, 4, RW},
    {150, 0x60, 3, 2, RW}, {151, 0x60, 1, 0, RW},
    {152, 0x61, 7, 7, RW}, {153, 0x61, 6, 4, RW}, {154, 0x61, 3, 3, RW}, {155, 0x61, 2, 2, RW},
    {156, 0x61, 1, 0, RW},
    {157, 0x62, 7, 0, RW},
    {158, 0x63, 7, 0, RW},
    {159, 0x64, 7, 0, RW},
    {160, 0x65, 7, 0, RW},
    {161, 0x66, 7, 6, RW}, {162, 0x66, 5, 4, RW}, {163, 0x66, 3, 2, RW}, {164, 0x66, 1, 0, RW},
    {165, 0x67, 7, 6, RW}, {166, 0x67, 5, 5,  R}, {167, 0x67, 4, 4, RW}, {168, 0x67, 3, 2, RW},
    {169, 0x67, 1, 0, RW},
    {170, 0x68, 7, 5, RW}, {171, 0x68, 4, 0,  R},
    {172, 0x69, 7, 4, RW}, {173, 0x69, 3, 3, RW}, {174, 0x69, 2, 0, RW},
    {175, 0x6F, 7, 7, RW}, {176, 0x6F, 6, 5,  R}, {177, 0x6F, 4, 0, RW},
    {178, 0x70, 7, 7, RW}, {179, 0x70, 6, 6, RW}, {180, 0x70, 5, 5, RW}, {181, 0x70, 4, 3,  R},
    {182, 0x70, 2, 2, RW}, {183, 0x70, 1, 1, RW}, {184, 0x70, 0, 0,  R},
    {185, 0x71, 7, 7, RW}, {186, 0x71, 6, 6, RW}, {187, 0x71, 5, 5, RW}, {188, 0x71, 4, 4,  R},
    {189, 0x71, 3, 2, RW}, {190, 0x71, 1, 0, RW},
    {191, 0x72, 7, 0, RW},
    {192, 0x73, 7, 0, RW},
    {193, 0x74, 7, 7, RW}, {194, 0x74, 6, 5, RW}, {195, 0x74, 3, 3, RW}, {196, 0x74, 2, 0, RW},
    {197, 0x74, 4, 4,  R},
    {198, 0x75, 7, 7, RW}, {199, 0x75, 6, 4,  R}, {200, 0x75, 3, 3, RW}, {201, 0x75, 2, 2, RW},
    {202, 0x75, 1, 0,  R},
    {203, 0x76, 7, 7, RW}, {204, 0x76, 6, 6,  R}, {205, 0x76, 5, 5, RW}, {206, 0x76, 4, 3,  R},
    {207, 0x76, 2, 2, RW}, {208, 0x76, 1, 0, RW},
    {209, 0x77, 7, 4, RW}, {210, 0x77, 3, 0, RW},
    {211, 0x78, 7, 0, RW},
    {212, 0x79, 7, 0, RW},
    {213, 0x7A, 7, 0, RW},
    {214, 0x7C, 7, 0, RW},
    {215, 0x7D, 7, 7, RW}, {216, 0x7D, 6, 6, RW}, {217, 0x7D, 5, 3,  R}, {218, 0x7D, 2, 2, RW},
    {219, 0x7D, 1, 0,  R},
    {220, 0x7E, 7, 0,  R},
    {221, 0x7F, 7, 0,  R},
    {222, 0x80, 7, 0,  R},};

// The listing has 221 rows for 223 numbers. Giving one of these numbers a row means lowering this
// count and changing the assertion on rows 98 and 143 as well.
constexpr ULONG kUnusedFields = 2;  // 98, 143
// Bit 7 is the highest a row may name here, against bit 15 in the MI0360 map. The limit is passed
// to the check because both maps share the same row type.
constexpr ULONG kRegisterBits = 8;

// Catches slips that would otherwise show only as odd chip behaviour, such as two rows claiming
// the same bit, where writing one field would disturb the other. The unused count is what lets the
// check accept gaps in the numbering.
static_assert(SensorFieldTableIsSound<Ov7630Sensor::kFieldCount>(kOv7630Map, Ov7630Sensor::kRegisterCount,
                                                                 kRegisterBits, kUnusedFields),
              "OV7630 register map: every field once, inside its register, no shared bits");

// Places each listed row at the index given by its field number, so the out-of-order rows need no
// sorting by hand: field 141 lands in rows[141] although it is listed after 142.
constexpr FieldTable<Ov7630Sensor::kFieldCount> kOv7630Fields =
    BuildSensorFieldTable<Ov7630Sensor::kFieldCount>(kOv7630Map);

// The count of unused numbers says how many are missing but not which. If field 97 were dropped
// and a field 98 added, two numbers would still be missing; this assertion ties the gaps to 98 and
// 143.
static_assert(kOv7630Fields.rows[98].registerAddress == kNoRegister &&
                  kOv7630Fields.rows[143].registerAddress == kNoRegister,
              "rows 98 and 143 stay unused");

}  // namespace

// The table is a constant with static storage, so the pointer never expires and the rows must not
// be written through it. Index it by field number, below Ov7630Sensor::kFieldCount, and expect
// kNoRegister as the address in rows 98 and 143.
const RegisterField* Ov7630FieldTemplate() { return kOv7630Fields.rows; }
