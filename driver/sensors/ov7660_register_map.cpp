// The OV7660 register map: 176 numbered bit fields over registers 0x00..0xA5, listed register by
// register as the chip's documentation gives them ({field, register, high bit, low bit, access}).
// Most registers are one whole-byte field; the few that are split (0x03, 0x04, 0x1E, 0x2A, 0x32,
// and 0x07 and 0x37 with their unused high bits) stand on a line of their own.
#include "driver/sensors/ov7660_sensor.h"
#include "driver/sensors/sensor_field_table.h"

namespace {

// Describes the OV7660's registers as constant data and turns them into the row table that each
// Ov7660Sensor starts from. The rows go through a compile-time check, then through
// BuildSensorFieldTable, and leave by a single accessor. The sensor's constructor hands that
// pointer to InstallFieldTable before it calls RebuildShadow. From then on the driver names fields
// by number, so the numbers here and the Ov7660Field enum must agree. No code here runs against
// the chip.
constexpr FieldAccess R = FieldAccess::ReadOnly;
// The short names keep the map's columns narrow. They sit in the unnamed namespace, so the PAS202
// map can define the same two names without a clash.
constexpr FieldAccess RW = FieldAccess::ReadWrite;

// The first number in a row is what FieldValue and WriteField are called with, so renumbering a
// row means changing Ov7660Field too. For example, field 60 is 0x32 bits 2-0, which
// LoadDefectTable joins below field 26 to form the window start column. A value may also span two
// rows: 1300 dummy pixels are 0x514, so field 48 takes 5 and field 51 takes 0x14. Bits without a
// row, such as 0x1E bit 6 and 0x2A bit 7, cannot be named by a field number.
constexpr SensorFieldSpec kOv7660Map[] = {
    {  0, 0x00, 7, 0, RW}, {  1, 0x01, 7, 0, RW}, {  2, 0x02, 7, 0, RW},
    {  3, 0x03, 7, 4, RW}, {  4, 0x03, 3, 2, RW}, {  5, 0x03, 1, 0, RW},
    {  6, 0x04, 7, 2, RW}, {  7, 0x04, 1, 0, RW},
    {  8, 0x05, 7, 0,  R}, {  9, 0x06, 7, 0,  R},
    { 10, 0x07, 5, 0, RW},
    { 11, 0x08, 7, 0,  R}, { 12, 0x09, 7, 0, RW}, { 13, 0x0A, 7, 0,  R}, { 14, 0x0B, 7, 0,  R},
    { 15, 0x0C, 7, 0, RW}, { 16, 0x0D, 7, 0, RW}, { 17, 0x0E, 7, 0, RW}, { 18, 0x0F, 7, 0, RW},
    { 19, 0x10, 7, 0, RW}, { 20, 0x11, 7, 0, RW}, { 21, 0x12, 7, 0, RW}, { 22, 0x13, 7, 0, RW},
    { 23, 0x14, 7, 0, RW}, { 24, 0x15, 7, 0, RW}, { 25, 0x16, 7, 0, RW}, { 26, 0x17, 7, 0, RW},
    { 27, 0x18, 7, 0, RW}, { 28, 0x19, 7, 0, RW}, { 29, 0x1A, 7, 0, RW}, { 30, 0x1B, 7, 0, RW},
    { 31, 0x1C, 7, 0, RW}, { 32, 0x1D, 7, 0, RW},
    { 33, 0x1E, 7, 7, RW}, { 34, 0x1E, 5, 5, RW}, { 35, 0x1E, 4, 4, RW}, { 36, 0x1E, 3, 0, RW},
    { 37, 0x1F, 7, 0, RW}, { 38, 0x20, 7, 0, RW}, { 39, 0x21, 7, 0, RW}, { 40, 0x22, 7, 0, RW},
    { 41, 0x23, 7, 0, RW}, { 42, 0x24, 7, 0, RW}, { 43, 0x25, 7, 0, RW}, { 44, 0x26, 7, 0, RW},
    { 45, 0x27, 7, 0, RW}, { 46, 0x28, 7, 0, RW}, { 47, 0x29, 7, 0, RW},
    { 48, 0x2A, 6, 4, RW}, { 49, 0x2A, 3, 2, RW}, { 50, 0x2A, 1, 0, RW},
    { 51, 0x2B, 7, 0, RW}, { 52, 0x2C, 7, 0, RW}, { 53, 0x2D, 7, 0, RW}, { 54, 0x2E, 7, 0, RW},
    { 55, 0x2F, 7, 0,  R}, { 56, 0x30, 7, 0, RW}, { 57, 0x31, 7, 0, RW},
    { 58, 0x32, 7, 6, RW}, { 59, 0x32, 5, 3, RW}, { 60, 0x32, 2, 0, RW},
    { 61, 0x33, 7, 0, RW}, { 62, 0x34, 7, 0, RW}, { 63, 0x35, 7, 0, RW}, { 64, 0x36, 7, 0, RW},
    { 65, 0x37, 3, 0, RW},
    { 66, 0x38, 7, 0, RW}, { 67, 0x39, 7, 0, RW}, { 68, 0x3A, 7, 0, RW}, { 69, 0x3B, 7, 0, RW},
    { 70, 0x3C, 7, 0, RW}, { 71, 0x3D, 7, 0, RW}, { 72, 0x3E, 7, 0, RW}, { 73, 0x3F, 7, 0, RW},
    { 74, 0x40, 7, 0, RW}, { 75, 0x41, 7, 0, RW}, { 76, 0x42, 7, 0, RW}, { 77, 0x43, 7, 0, RW},
    { 78, 0x44, 7, 0, RW}, { 79, 0x45, 7, 0, RW}, { 80, 0x46, 7, 0, RW}, { 81, 0x47, 7, 0, RW},
    { 82, 0x48, 7, 0, RW}, { 83, 0x49, 7, 0, RW}, { 84, 0x4A, 7, 0, RW}, { 85, 0x4B, 7, 0, RW},
    { 86, 0x4C, 7, 0, RW}, { 87, 0x4D, 7, 0, RW}, { 88, 0x4E, 7, 0, RW}, { 89, 0x4F, 7, 0, RW},
    { 90, 0x50, 7, 0, RW}, { 91, 0x51, 7, 0, RW}, { 92, 0x52, 7, 0, RW}, { 93, 0x53, 7, 0, RW},
    { 94, 0x54, 7, 0, RW}, { 95, 0x55, 7, 0, RW}, { 96, 0x56, 7, 0, RW}, { 97, 0x57, 7, 0, RW},
    { 98, 0x58, 7, 0, RW}, { 99, 0x59, 7, 0, RW}, {100, 0x5A, 7, 0, RW}, {101, 0x5B, 7, 0, RW},
    {102, 0x5C, 7, 0, RW}, {103, 0x5D, 7, 0, RW}, {104, 0x5E, 7, 0, RW}, {105, 0x5F, 7, 0, RW},
    {106, 0x60, 7, 0, RW}, {107, 0x61, 7, 0, RW}, {108, 0x62, 7, 0, RW}, {109, 0x63, 7, 0, RW},
    {110, 0x64, 7, 0, RW}, {111, 0x65, 7, 0, RW}, {112, 0x66, 7, 0, RW}, {113, 0x67, 7, 0, RW},
    {114, 0x68, 7, 0, RW}, {115, 0x69, 7, 0, RW}, {116, 0x6A, 7, 0, RW}, {117, 0x6B, 7, 0, RW},
    {118, 0x6C, 7, 0, RW}, {119, 0x6D, 7, 0, RW}, {120, 0x6E, 7, 0, RW}, {121, 0x6F, 7, 0, RW},
    {122, 0x70, 7, 0, RW}, {123, 0x71, 7, 0, RW}, {124, 0x72, 7, 0, RW}, {125, 0x73, 7, 0, RW},
    {126, 0x74, 7, 0, RW}, {127, 0x75, 7, 0, RW}, {128, 0x76, 7, 0, RW}, {129, 0x77, 7, 0, RW},
    {130, 0x78, 7, 0, RW}, {131, 0x79, 7, 0, RW}, {132, 0x7A, 7, 0, RW}, {133, 0x7B, 7, 0, RW},
    {134, 0x7C, 7, 0, RW}, {135, 0x7D, 7, 0, RW}, {136, 0x7E, 7, 0, RW}, {137, 0x7F, 7, 0, RW},
    {138, 0x80, 7, 0, RW}, {139, 0x81, 7, 0, RW}, {140, 0x82, 7, 0, RW}, {141, 0x83, 7, 0, RW},
    {142, 0x84, 7, 0, RW}, {143, 0x85, 7, 0, RW}, {144, 0x86, 7, 0, RW}, {145, 0x87, 7, 0, RW},
    {146, 0x88, 7, 0, RW}, {147, 0x89, 7, 0, RW}, {148, 0x8A, 7, 0, RW}, {149, 0x8B, 7, 0, RW},
    {150, 0x8C, 7, 0, RW}, {151, 0x8D, 7, 0, RW}, {152, 0x8E, 7, 0, RW}, {153, 0x8F, 7, 0, RW},
    {154, 0x90, 7, 0, RW}, {155, 0x91, 7, 0, RW}, {156, 0x92, 7, 0, RW}, {157, 0x93, 7, 0, RW},
    {158, 0x94, 7, 0, RW}, {159, 0x95, 7, 0, RW}, {160, 0x96, 7, 0, RW}, {161, 0x97, 7, 0, RW},
    {162, 0x98, 7, 0, RW}, {163, 0x99, 7, 0, RW}, {164, 0x9A, 7, 0, RW}, {165, 0x9B, 7, 0, RW},
    {166, 0x9C, 7, 0, RW}, {167, 0x9D, 7, 0, RW}, {168, 0x9E, 7, 0, RW}, {169, 0x9F, 7, 0, RW},
    {170, 0xA0, 7, 0, RW}, {171, 0xA1, 7, 0, RW}, {172, 0xA2, 7, 0, RW}, {173, 0xA3, 7, 0, RW},
    {174, 0xA4, 7, 0, RW}, {175, 0xA5, 7, 0, RW},
};

// The map uses each number from 0 to 175, so none is left out. A number dropped from the map would
// have to be accounted for here or by renumbering.
constexpr ULONG kUnusedFields = 0;
// Registers are one byte wide, so bit positions in the map run from 7 down to 0.
constexpr ULONG kRegisterBits = 8;

// A slip in the long list stops the build instead of reaching the chip as a write to the wrong
// bits. Widening field 35 to bits 5-4 of 0x1E, for instance, would make it share bit 5 with field
// 34. The counts come from the sensor class: 166 registers, ten of whose fields are the extra ones
// from split registers, give 176.
static_assert(SensorFieldTableIsSound<Ov7660Sensor::kFieldCount>(kOv7660Map, Ov7660Sensor::kRegisterCount,
                                                                 kRegisterBits, kUnusedFields),
              "OV7660 register map: every field once, inside its register, no shared bits");

// Being constexpr, the table is built by the compiler and needs no start-up code, so a sensor
// constructed during static initialization already finds it complete.
constexpr FieldTable<Ov7660Sensor::kFieldCount> kOv7660Fields =
    BuildSensorFieldTable<Ov7660Sensor::kFieldCount>(kOv7660Map);

}  // namespace

// The pointer refers to static storage, so it stays valid for the whole program and must not be
// freed. It carries no length: the caller pairs it with kFieldCount, as the constructor does. The
// rows are const and the same for each sensor object.
const RegisterField* Ov7660FieldTemplate() { return kOv7660Fields.rows; }
