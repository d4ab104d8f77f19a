// The MI0360 register map: 81 numbered bit fields over the 16-bit registers 0x00..0x64, listed
// register by register as the chip's documentation gives them ({field, register, high bit, low
// bit, access}).
#include "driver/sensors/mi0360_sensor.h"
#include "driver/sensors/sensor_field_table.h"

namespace {

// The table is data checked and expanded at compile time: the listing goes through
// SensorFieldTableIsSound, BuildSensorFieldTable turns it into rows, and Mi0360FieldTemplate hands
// those rows to the Mi0360Sensor constructor. A mistake the check catches stops the build instead
// of reaching the chip.
constexpr FieldAccess R = FieldAccess::ReadOnly;
constexpr FieldAccess RW = FieldAccess::ReadWrite;

// Field numbers must agree with enum Mi0360Field, because the driver addresses fields by number:
// row 34 is register 0x20 bit 14, which SetMirror writes as kMi0360Mirror. The access flag matters
// too, since WriteRegisters leaves a field's stored value alone when the field is not writable, as
// with the version in field 0.
constexpr SensorFieldSpec kMi0360Map[] = {
    { 0, 0x00, 15, 0,  R},
    { 1, 0x01,  8, 0, RW},
    { 2, 0x02,  9, 0, RW},
    { 3, 0x03,  8, 0, RW},
    { 4, 0x04,  9, 0, RW},
    { 5, 0x05,  9, 0, RW},
    { 6, 0x06, 11, 0, RW},
    { 7, 0x07,  0, 0, RW}, { 8, 0x07,  1, 1, RW}, { 9, 0x07,  4, 4, RW}, {10, 0x07,  5, 5, RW},
    {11, 0x07,  6, 6, RW}, {12, 0x07, 11, 8, RW}, {13, 0x07, 15, 15, RW},
    {14, 0x09, 11, 0, RW},
    {15, 0x0A,  4, 0, RW},
    {16, 0x0B,  0, 0, RW},
    {17, 0x0C,  9, 0, RW},
    {18, 0x0D,  0, 0, RW},
    {19, 0x1E,  0, 0, RW}, {20, 0x1E,  1, 1, RW}, {21, 0x1E,  8, 8, RW}, {22, 0x1E,  9, 9, RW},
    {23, 0x1E, 10, 10, RW},
    {24, 0x20,  0, 0, RW}, {25, 0x20,  3, 3, RW}, {26, 0x20,  4, 4, RW}, {27, 0x20,  5, 5, RW},
    {28, 0x20,  7, 7, RW}, {29, 0x20,  8, 8, RW}, {30, 0x20,  9, 9, RW}, {31, 0x20, 10, 10, RW},
    {32, 0x20, 11, 11, RW}, {33, 0x20, 13, 12, RW}, {34, 0x20, 14, 14, RW}, {35, 0x20, 15, 15, RW},
    {36, 0x27,  2, 2, RW}, {37, 0x27,  5, 5, RW},
    {38, 0x2B, 10, 0, RW},
    {39, 0x2C, 10, 0, RW},
    {40, 0x2D, 10, 0, RW},
    {41, 0x2E, 10, 0, RW},
    {42, 0x2F, 15, 0, RW},
    {43, 0x30,  0, 0, RW}, {44, 0x30,  1, 1, RW}, {45, 0x30,  2, 2, RW}, {46, 0x30,  3, 3, RW},
    {47, 0x31,  9, 0, RW},
    {48, 0x32,  9, 0, RW},
    {49, 0x34,  9, 0, RW},
    {50, 0x35, 10, 0, RW},
    {51, 0x3D, 11, 0, RW},
    {52, 0x40, 11, 0, RW},
    {53, 0x41,  3, 0, RW}, {54, 0x41,  7, 4, RW},
    {55, 0x42,  3, 0, RW}, {56, 0x42,  7, 4, RW},
    {57, 0x58,  5, 0, RW}, {58, 0x58,  6, 6, RW},
    {59, 0x59,  5, 0, RW}, {60, 0x59,  6, 6, RW},
    {61, 0x5B,  6, 0, RW},
    {62, 0x5C,  6, 0, RW},
    {63, 0x5D,  6, 0, RW},
    {64, 0x5E,  6, 0, RW},
    {65, 0x5F,  6, 0, RW}, {66, 0x5F,  7, 7, RW}, {67, 0x5F, 14, 8, RW}, {68, 0x5F, 15, 15, RW},
    {69, 0x60,  8, 0, RW},
    {70, 0x61,  8, 0, RW},
    {71, 0x62,  0, 0, RW}, {72, 0x62,  2, 1, RW}, {73, 0x62,  3, 3, RW}, {74, 0x62, 10, 4, RW},
    {75, 0x62, 11, 11, RW}, {76, 0x62, 12, 12, RW}, {77, 0x62, 13, 13, RW}, {78, 0x62, 15, 15, RW},
    {79, 0x63,  8, 0, RW},
    {80, 0x64,  8, 0, RW},
};

// Bit 15 is the highest a row may name; field 42 uses the full width, bits 15-0.
constexpr ULONG kRegisterBits = 16;

// The closing 0 is the number of unused field numbers: 0 to 80 must all be present.
static_assert(SensorFieldTableIsSound<Mi0360Sensor::kFieldCount>(kMi0360Map, Mi0360Sensor::kRegisterCount,
                                                                 kRegisterBits, 0),
              "MI0360 register map: every field once, inside its register, no shared bits");

constexpr FieldTable<Mi0360Sensor::kFieldCount> kMi0360Fields =
    BuildSensorFieldTable<Mi0360Sensor::kFieldCount>(kMi0360Map);

}  // namespace

// The rows have static storage, so the pointer stays valid for the whole run. It carries no
// length; callers pair it with kFieldCount.
const RegisterField* Mi0360FieldTemplate() { return kMi0360Fields.rows; }
