// The HV7131R register map: 45 numbered bit fields over registers 0x00..0x43, listed register by
// register as the chip's documentation gives them ({field, register, high bit, low bit, access}).
#include "driver/sensors/hv7131r_sensor.h"
#include "driver/sensors/sensor_field_table.h"

namespace {

// Describes the chip's registers as a table of bit fields that is checked and converted while
// compiling. The raw rows pass through SensorFieldTableIsSound, then BuildSensorFieldTable turns
// them into the table that Hv7131rFieldTemplate hands out. The sensor's constructor installs that
// table before it rebuilds its shadow.
constexpr FieldAccess R = FieldAccess::ReadOnly;
constexpr FieldAccess RW = FieldAccess::ReadWrite;

// Several fields may share a register if their bits don't overlap: 0x02 read from register 0x00
// gives field 0 the value 0 and field 1 the value 2. Register numbers have gaps, such as 0x04 to
// 0x0F, which no row covers.
constexpr SensorFieldSpec kHv7131rMap[] = {
    { 0, 0x00, 7, 4,  R}, { 1, 0x00, 3, 0,  R},
    { 2, 0x01, 6, 4, RW}, { 3, 0x01, 3, 3, RW}, { 4, 0x01, 2, 2, RW}, { 5, 0x01, 1, 1, RW}, { 6, 0x01, 0, 0, RW},
    { 7, 0x02, 6, 6, RW}, { 8, 0x02, 5, 5, RW}, { 9, 0x02, 4, 4, RW}, {10, 0x02, 3, 3, RW}, {11, 0x02, 2, 2, RW},
    {12, 0x02, 1, 1, RW}, {13, 0x02, 0, 0, RW},
    {14, 0x03, 3, 3, RW}, {15, 0x03, 2, 2, RW}, {16, 0x03, 1, 1, RW}, {17, 0x03, 0, 0, RW},
    {18, 0x10, 0, 0, RW},
    {19, 0x11, 7, 0, RW},
    {20, 0x12, 1, 0, RW},
    {21, 0x13, 7, 0, RW},
    {22, 0x14, 0, 0, RW},
    {23, 0x15, 7, 0, RW},
    {24, 0x16, 1, 0, RW},
    {25, 0x17, 7, 0, RW},
    {26, 0x20, 7, 0, RW},
    {27, 0x21, 7, 0, RW},
    {28, 0x22, 7, 0, RW},
    {29, 0x23, 7, 0, RW},
    {30, 0x25, 7, 0, RW},
    {31, 0x26, 7, 0, RW},
    {32, 0x27, 7, 0, RW},
    {33, 0x30, 7, 0, RW},
    {34, 0x31, 5, 0, RW},
    {35, 0x32, 5, 0, RW},
    {36, 0x33, 5, 0, RW},
    {37, 0x34, 6, 4, RW}, {38, 0x34, 3, 0, RW},
    {39, 0x35, 7, 4, RW}, {40, 0x35, 3, 0, RW},
    {41, 0x40, 7, 0, RW},
    {42, 0x41, 7, 0, RW},
    {43, 0x42, 7, 0, RW},
    {44, 0x43, 7, 0, RW},
};

constexpr ULONG kRegisterBits = 8;

// A bad row stops the build here. Adding a field also means raising kFieldCount.
static_assert(SensorFieldTableIsSound<Hv7131rSensor::kFieldCount>(kHv7131rMap, Hv7131rSensor::kRegisterCount,
                                                                  kRegisterBits, 0),
              "HV7131R register map: every field once, inside its register, no shared bits");

constexpr FieldTable<Hv7131rSensor::kFieldCount> kHv7131rFields =
    BuildSensorFieldTable<Hv7131rSensor::kFieldCount>(kHv7131rMap);

}  // namespace

// The pointer carries no length, so callers pair it with kFieldCount. The table has static storage
// and stays valid for every sensor object.
const RegisterField* Hv7131rFieldTemplate() { return kHv7131rFields.rows; }
