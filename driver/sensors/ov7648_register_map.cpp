// The OV7648 register map: 206 numbered bit fields over registers 0x00..0x80, listed register by
// register as the chip's documentation gives them ({field, register, high bit, low bit, access}).
// Every field number below 206 is in use.
#include "driver/sensors/ov7648_sensor.h"
#include "driver/sensors/sensor_field_table.h"

namespace {

// Describes at compile time how the chip's registers divide into numbered bit fields, and hands
// the result out as a constant table. The hand-written rows are first checked by a static
// assertion, then converted into the row type the sensor code works with, and the last function
// exposes those rows. Nothing is computed at run time. The field number is the link to the rest of
// the driver: setters such as SetExposure name a field by number, and the map decides which
// register and bits that reaches.
constexpr FieldAccess R = FieldAccess::ReadOnly;
// One- and two-letter names keep several rows on a line; the unnamed namespace keeps them out of
// other sources.
constexpr FieldAccess RW = FieldAccess::ReadWrite;

// A register with mixed use is split by access: 0x00 gives field 0 the read-only bits 7-6 and
// field 1 the writable bits 5-0. Renumbering a row redirects code that uses its number, so the
// field names in the sensor's header have to change with it. Widths matter to the setters too:
// SetExposure sends at most (525 + 2) >> 2 = 131 to register 0x10 and 780 - 525 = 255 to 0x16, and
// both fit the eight-bit fields 14 and 48. Registers without a row, such as 0x07 to 0x09 or 0x32
// to 0x5F, cannot be reached by field number.
constexpr SensorFieldSpec kOv7648Map[] = {
    {  0, 0x00, 7, 6,  R}, {  1, 0x00, 5, 0, RW},
    {  2, 0x01, 7, 0, RW},
    {  3, 0x02, 7, 0, RW},
    {  4, 0x03, 7, 4, RW}, {  5, 0x03, 3, 0,  R},
    {  6, 0x04, 7, 6,  R}, {  7, 0x04, 5, 5, RW}, {  8, 0x04, 4, 0, RW},
    {  9, 0x05, 7, 4, RW}, { 10, 0x05, 3, 0, RW},
    { 11, 0x06, 7, 0, RW},
    { 12, 0x0A, 7, 0,  R},
    { 13, 0x0B, 7, 0,  R},
    { 14, 0x10, 7, 0, RW},
    { 15, 0x11, 7, 7, RW}, { 16, 0x11, 6, 6, RW}, { 17, 0x11, 5, 0, RW},
    { 18, 0x12, 7, 7, RW}, { 19, 0x12, 6, 6, RW}, { 20, 0x12, 5, 5,  R}, { 21, 0x12, 4, 4, RW},
    { 22, 0x12, 3, 3, RW}, { 23, 0x12, 2, 2, RW}, { 24, 0x12, 1, 1,  R}, { 25, 0x12, 0, 0, RW},
    { 26, 0x13, 7, 7,  R}, { 27, 0x13, 6, 6, RW}, { 28, 0x13, 5, 5,  R}, { 29, 0x13, 4, 4, RW},
    { 30, 0x13, 3, 3,  R}, { 31, 0x13, 2, 2, RW}, { 32, 0x13, 1, 1, RW}, { 33, 0x13, 0, 0, RW},
    { 34, 0x14, 7, 7, RW}, { 35, 0x14, 6, 6,  R}, { 36, 0x14, 5, 5, RW}, { 37, 0x14, 4, 4,  R},
    { 38, 0x14, 3, 3, RW}, { 39, 0x14, 2, 2, RW}, { 40, 0x14, 1, 0,  R},
    { 41, 0x15, 7, 7, RW}, { 42, 0x15, 6, 6, RW}, { 43, 0x15, 5, 4, RW}, { 44, 0x15, 3, 3, RW},
    { 45, 0x15, 2, 2, RW}, { 46, 0x15, 1, 1,  R}, { 47, 0x15, 0, 0, RW},
    { 48, 0x16, 7, 0, RW},
    { 49, 0x17, 7, 0, RW},
    { 50, 0x18, 7, 0, RW},
    { 51, 0x19, 7, 0, RW},
    { 52, 0x1A, 7, 0, RW},
    { 53, 0x1B, 7, 0, RW},
    { 54, 0x1C, 7, 0,  R},
    { 55, 0x1D, 7, 0,  R},
    { 56, 0x1E, 7, 0, RW},
    { 57, 0x1F, 7, 5, RW}, { 58, 0x1F, 4, 4, RW}, { 59, 0x1F, 3, 3,  R}, { 60, 0x1F, 2, 2, RW},
    { 61, 0x1F, 1, 1,  R}, { 62, 0x1F, 0, 0, RW},
    { 63, 0x20, 7, 7,  R}, { 64, 0x20, 6, 6, RW}, { 65, 0x20, 5, 5,  R}, { 66, 0x20, 4, 4, RW},
    { 67, 0x20, 3, 3,  R}, { 68, 0x20, 2, 2, RW}, { 69, 0x20, 1, 1, RW}, { 70, 0x20, 0, 0, RW},
    { 71, 0x21, 7, 0, RW},
    { 72, 0x22, 7, 0, RW},
    { 73, 0x23, 7, 1, RW}, { 74, 0x23, 0, 0, RW},
    { 75, 0x24, 7, 0, RW},
    { 76, 0x25, 7, 0, RW},
    { 77, 0x26, 7, 6, RW}, { 78, 0x26, 5, 4, RW}, { 79, 0x26, 3, 3,  R}, { 80, 0x26, 2, 2, RW},
    { 81, 0x26, 1, 1, RW}, { 82, 0x26, 0, 0, RW},
    { 83, 0x27, 7, 5, RW}, { 84, 0x27, 4, 4, RW}, { 85, 0x27, 3, 3, RW}, { 86, 0x27, 2, 2, RW},
    { 87, 0x27, 1, 1, RW}, { 88, 0x27, 0, 0,  R},
    { 89, 0x28, 7, 7, RW}, { 90, 0x28, 6, 6, RW}, { 91, 0x28, 5, 5, RW}, { 92, 0x28, 4, 0,  R},
    { 93, 0x29, 7, 2,  R}, { 94, 0x29, 1, 0,  R},
    { 95, 0x2A, 7, 7, RW}, { 96, 0x2A, 6, 5, RW}, { 97, 0x2A, 4, 4, RW}, { 98, 0x2A, 3, 3,  R},
    { 99, 0x2A, 2, 2, RW}, {100, 0x2A, 1, 1, RW}, {101, 0x2A, 0, 0, RW},
    {102, 0x2B, 7, 0, RW},
    {103, 0x2C, 7, 4, RW}, {104, 0x2C, 3, 0, RW},
    {105, 0x2D, 7, 5, RW}, {106, 0x2D, 4, 4, RW}, {107, 0x2D, 3, 3,  R}, {108, 0x2D, 2, 2, RW},
    {109, 0x2D, 1, 0,  R},
    {110, 0x2E, 7, 0, RW},
    {111, 0x2F, 7, 4, RW}, {112, 0x2F, 3, 3, RW}, {113, 0x2F, 2, 0, RW},
    {114, 0x30, 7, 7, RW}, {115, 0x30, 6, 6, RW}, {116, 0x30, 5, 4, RW}, {117, 0x30, 3, 3, RW},
    {118, 0x30, 2, 0, RW},
    {119, 0x31, 7, 7, RW}, {120, 0x31, 6, 4, RW}, {121, 0x31, 3, 3, RW}, {122, 0x31, 2, 0, RW},
    {123, 0x60, 7, 7, RW}, {124, 0x60, 6, 6, RW}, {125, 0x60, 5, 5, RW}, {126, 0x60, 4, 4, RW},
    {127, 0x60, 3, 0,  R},
    {128, 0x61, 7, 7, RW}, {129, 0x61, 6, 5, RW}, {130, 0x61, 4, 4,  R}, {131, 0x61, 3, 3, RW},
    {132, 0x61, 2, 2, RW}, {133, 0x61, 1, 0, RW},
    {134, 0x62, 7, 0, RW},
    {135, 0x63, 7, 0, RW},
    {136, 0x64, 7, 1,  R}, {137, 0x64, 0, 0, RW},
    {138, 0x65, 7, 7, RW}, {139, 0x65, 6, 6, RW}, {140, 0x65, 5, 5, RW}, {141, 0x65, 4, 4, RW},
    {142, 0x65, 3, 3, RW}, {143, 0x65, 2, 1, RW}, {144, 0x65, 0, 0,  R},
    {145, 0x67, 7, 6, RW}, {146, 0x67, 5, 5, RW}, {147, 0x67, 4, 4, RW}, {148, 0x67, 3, 2, RW},
    {149, 0x67, 1, 0, RW},
    {150, 0x68, 7, 5,  R}, {151, 0x68, 4, 4, RW}, {152, 0x68, 3, 2, RW}, {153, 0x68, 1, 1, RW},
    {154, 0x68, 0, 0, RW},
    {155, 0x69, 7, 6, RW}, {156, 0x69, 5, 4, RW}, {157, 0x69, 3, 3, RW}, {158, 0x69, 2, 0, RW},
    {159, 0x6C, 7, 0, RW},
    {160, 0x6D, 7, 0, RW},
    {161, 0x6E, 7, 0, RW},
    {162, 0x6F, 7, 6,  R}, {163, 0x6F, 5, 5, RW}, {164, 0x6F, 4, 4, RW}, {165, 0x6F, 3, 0, RW},
    {166, 0x70, 7, 7,  R}, {167, 0x70, 6, 6, RW}, {168, 0x70, 5, 5, RW}, {169, 0x70, 4, 3,  R},
    {170, 0x70, 2, 2, RW}, {171, 0x70, 1, 1, RW}, {172, 0x70, 0, 0,  R},
    {173, 0x71, 7, 7, RW}, {174, 0x71, 6, 6, RW}, {175, 0x71, 5, 5, RW}, {176, 0x71, 4, 4, RW},
    {177, 0x71, 3, 2, RW}, {178, 0x71, 1, 0, RW},
    {179, 0x72, 7, 0, RW},
    {180, 0x73, 7, 0, RW},
    {181, 0x74, 7, 7,  R}, {182, 0x74, 6, 5, RW}, {183, 0x74, 4, 0,  R},
    {184, 0x75, 7, 7, RW}, {185, 0x75, 6, 4,  R}, {186, 0x75, 3, 3, RW}, {187, 0x75, 2, 2, RW},
    {188, 0x75, 1, 0,  R},
    {189, 0x76, 7, 6,  R}, {190, 0x76, 5, 5, RW}, {191, 0x76, 4, 3,  R}, {192, 0x76, 2, 2, RW},
    {193, 0x76, 1, 0, RW},
    {194, 0x77, 7, 4, RW}, {195, 0x77, 3, 0, RW},
    {196, 0x78, 7, 0, RW},
    {197, 0x79, 7, 0, RW},
    {198, 0x7A, 7, 0, RW},
    {199, 0x7C, 7, 0, RW},
    {200, 0x7D, 7, 3,  R}, {201, 0x7D, 2, 2, RW}, {202, 0x7D, 1, 0,  R},
    {203, 0x7E, 7, 0,  R},
    {204, 0x7F, 7, 0,  R},
    {205, 0x80, 7, 0,  R},};

// Zero because the rows run from 0 to 205 without a gap; leaving a number out would mean raising
// this count.
constexpr ULONG kUnusedFields = 0;
// Registers are one byte wide, so bit positions in the rows run from 7 down to 0.
constexpr ULONG kRegisterBits = 8;

// A slip in the map stops the build instead of reaching the chip. Widening field 1 to bits 6-0,
// for example, would make it share bit 6 with field 0. The access column is not among the
// properties the message names, so compare a changed R or RW with the chip's documentation by
// hand.
static_assert(SensorFieldTableIsSound<Ov7648Sensor::kFieldCount>(kOv7648Map, Ov7648Sensor::kRegisterCount,
                                                                 kRegisterBits, kUnusedFields),
              "OV7648 register map: every field once, inside its register, no shared bits");

// Being constexpr, the table exists before any constructor runs and cannot be modified, so current
// register values have to be kept elsewhere.
constexpr FieldTable<Ov7648Sensor::kFieldCount> kOv7648Fields =
    BuildSensorFieldTable<Ov7648Sensor::kFieldCount>(kOv7648Map);

}  // namespace

// The pointer refers to static storage: it stays valid for the whole run and must not be freed. It
// carries no length, so a caller has to pair it with Ov7648Sensor::kFieldCount.
const RegisterField* Ov7648FieldTemplate() { return kOv7648Fields.rows; }
