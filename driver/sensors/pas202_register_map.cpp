// The PAS202 register map: 40 numbered bit fields over registers 0x00..0x18, listed register by
// register as the chip's documentation gives them ({field, register, high bit, low bit, access}).
#include "driver/sensors/pas202_sensor.h"
#include "driver/sensors/sensor_field_table.h"

namespace {

// Lays out the PAS202's bit fields as constant rows, checks them while compiling and offers the
// built table through one accessor. The Pas202Sensor constructor installs that table before
// RebuildShadow, and later calls reach registers through its field numbers.
constexpr FieldAccess R = FieldAccess::ReadOnly;
constexpr FieldAccess RW = FieldAccess::ReadWrite;

// The three read-only rows cover the registers that Identify compares: field 0 must read 1, and
// 0x70 in register 0x01 splits into 7 and 0. Bits 7-6 of 0x0A and 5-3 of 0x17 belong to no field.
constexpr SensorFieldSpec kPas202Map[] = {
    { 0, 0x00, 7, 0,  R},
    { 1, 0x01, 7, 4,  R}, { 2, 0x01, 3, 0,  R},
    { 3, 0x02, 7, 6, RW}, { 4, 0x02, 5, 0, RW},
    { 5, 0x03, 7, 0, RW},
    { 6, 0x04, 7, 0, RW},
    { 7, 0x05, 7, 6, RW}, { 8, 0x05, 5, 0, RW},
    { 9, 0x06, 7, 4, RW}, {10, 0x06, 3, 0, RW},
    {11, 0x07, 7, 4, RW}, {12, 0x07, 3, 0, RW},
    {13, 0x08, 7, 4, RW}, {14, 0x08, 3, 0, RW},
    {15, 0x09, 7, 4, RW}, {16, 0x09, 3, 0, RW},
    {17, 0x0A, 5, 0, RW},
    {18, 0x0B, 7, 1, RW}, {19, 0x0B, 0, 0, RW},
    {20, 0x0C, 7, 0, RW},
    {21, 0x0D, 7, 0, RW},
    {22, 0x0E, 7, 1, RW}, {23, 0x0E, 0, 0, RW},
    {24, 0x0F, 7, 0, RW},
    {25, 0x10, 7, 5, RW}, {26, 0x10, 4, 0, RW},
    {27, 0x11, 7, 1, RW}, {28, 0x11, 0, 0, RW},
    {29, 0x12, 7, 3, RW}, {30, 0x12, 2, 0, RW},
    {31, 0x13, 7, 0, RW},
    {32, 0x14, 7, 0, RW},
    {33, 0x15, 7, 7, RW}, {34, 0x15, 6, 0, RW},
    {35, 0x16, 7, 0, RW},
    {36, 0x17, 7, 6, RW}, {37, 0x17, 2, 0, RW},
    {38, 0x18, 7, 6, RW}, {39, 0x18, 5, 0, RW},
};

constexpr ULONG kRegisterBits = 8;

// The literal 0 stands where the OV7660 map passes kUnusedFields: numbers 0 to 39 all have a row.
static_assert(SensorFieldTableIsSound<Pas202Sensor::kFieldCount>(kPas202Map, Pas202Sensor::kRegisterCount,
                                                                 kRegisterBits, 0),
              "PAS202 register map: every field once, inside its register, no shared bits");

constexpr FieldTable<Pas202Sensor::kFieldCount> kPas202Fields =
    BuildSensorFieldTable<Pas202Sensor::kFieldCount>(kPas202Map);

}  // namespace

// Points at static, read-only rows; the caller supplies kFieldCount as the length.
const RegisterField* Pas202FieldTemplate() { return kPas202Fields.rows; }
