// The configuration-memory map: 523 byte-wide fields over addresses 0..523, all read-write.
// A group reads {first address, last address, step, high bit, low bit, access, first field number}.
#include "driver/bridge/config_eeprom.h"

namespace {

constexpr FieldAccess RW = FieldAccess::ReadWrite;

constexpr FieldGroup kConfigEepromMap[] = {
    // 0..3 signature, 4..8 not interpreted
    {0, 8, 1, 7, 0, RW, 0},
    // 9: bit 0 not interpreted, bits 1-7 defect-entry count
    {9, 9, 1, 0, 0, RW, 9},
    {9, 9, 1, 7, 1, RW, 10},
    // 10, 11: no field. 12..523: defect entries
    {12, 523, 1, 7, 0, RW, 11},
};

static_assert(FieldTableIsSound<ConfigEeprom::kFieldCount>(kConfigEepromMap, ConfigEeprom::kRegisterCount, 8),
              "the configuration-memory map must number 523 fields in address order without overlaps");

constexpr FieldTable<ConfigEeprom::kFieldCount> kConfigEepromFieldTable =
    BuildFieldTable<ConfigEeprom::kFieldCount>(kConfigEepromMap);

}  // namespace

const RegisterField* ConfigEepromFieldTemplate() { return kConfigEepromFieldTable.rows; }
