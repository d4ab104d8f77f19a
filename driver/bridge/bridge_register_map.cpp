// The bridge register map: 334 fields, numbered in register order, lowest bits first. One line per
// row of the bridge's register documentation; a group reads {first register, last register, step,
// high bit, low bit, access, first field number}. "Set-up" fields take their values from the
// sensor's bridge set-up lists.
#include "driver/bridge/bridge_io.h"

namespace {

constexpr FieldAccess R = FieldAccess::ReadOnly;
constexpr FieldAccess W = FieldAccess::WriteOnly;
constexpr FieldAccess RW = FieldAccess::ReadWrite;

constexpr FieldGroup kBridgeRegisterMap[] = {
    // 0x00: chip identification (0x11 or 0x12)
    {0x00, 0x00, 1, 7, 0, R, 0},
    // 0x01: bit 2 capture enable, bit 3 power-down, bit 4 status, bit 6 sensor clock 48/24 MHz
    {0x01, 0x01, 1, 0, 0, RW, 1}, {0x01, 0x01, 1, 1, 1, RW, 2}, {0x01, 0x01, 1, 2, 2, RW, 3},
    {0x01, 0x01, 1, 3, 3, RW, 4}, {0x01, 0x01, 1, 4, 4, R, 5},   {0x01, 0x01, 1, 5, 5, RW, 6},
    {0x01, 0x01, 1, 6, 6, RW, 7}, {0x01, 0x01, 1, 7, 7, RW, 8},
    // 0x02: general-purpose lines, bits 0-2 levels, bits 4-6 enables
    {0x02, 0x02, 1, 0, 0, RW, 9}, {0x02, 0x02, 1, 1, 1, RW, 10}, {0x02, 0x02, 1, 2, 2, RW, 11},
    {0x02, 0x02, 1, 4, 4, RW, 12}, {0x02, 0x02, 1, 5, 5, RW, 13}, {0x02, 0x02, 1, 6, 6, RW, 14},
    // 0x03, 0x04: set-up
    {0x03, 0x03, 1, 5, 0, RW, 15},
    {0x04, 0x04, 1, 5, 0, RW, 16},
    // 0x05, 0x06, 0x07: channel gains red, blue, green
    {0x05, 0x07, 1, 6, 0, RW, 17},
    // 0x08: sensor-bus control; bit 1 direction, bits 4-6 byte count, bit 2 completion
    {0x08, 0x08, 1, 0, 0, RW, 20}, {0x08, 0x08, 1, 1, 1, RW, 21}, {0x08, 0x08, 1, 2, 2, R, 22},
    {0x08, 0x08, 1, 3, 3, R, 23},  {0x08, 0x08, 1, 6, 4, RW, 24}, {0x08, 0x08, 1, 7, 7, RW, 25},
    // 0x09: sensor-bus slave address
    {0x09, 0x09, 1, 6, 0, RW, 26},
    // 0x0A..0x0E: sensor-bus data bytes
    {0x0A, 0x0E, 1, 7, 0, RW, 27},
    // 0x0F: transaction options (bits 0-3) and start (bit 4)
    {0x0F, 0x0F, 1, 0, 0, W, 32}, {0x0F, 0x0F, 1, 1, 1, W, 33}, {0x0F, 0x0F, 1, 2, 2, W, 34},
    {0x0F, 0x0F, 1, 3, 3, W, 35}, {0x0F, 0x0F, 1, 4, 4, W, 36}, {0x0F, 0x0F, 1, 7, 7, R, 37},
    // 0x10: set-up
    {0x10, 0x10, 1, 2, 0, RW, 38}, {0x10, 0x10, 1, 4, 4, RW, 39}, {0x10, 0x10, 1, 5, 5, RW, 40},
    {0x10, 0x10, 1, 6, 6, RW, 41},
    // 0x11: set-up
    {0x11, 0x11, 1, 0, 0, RW, 42}, {0x11, 0x11, 1, 1, 1, R, 43}, {0x11, 0x11, 1, 2, 2, R, 44},
    {0x11, 0x11, 1, 3, 3, R, 45},  {0x11, 0x11, 1, 6, 4, R, 46},
    // 0x12, 0x13: window start; 0x14: from the settings
    {0x12, 0x14, 1, 7, 0, RW, 47},
    // 0x15: output width / 16
    {0x15, 0x15, 1, 5, 0, RW, 50},
    // 0x16: output height / 16
    {0x16, 0x16, 1, 4, 0, RW, 51},
    // 0x17: bits 0-4 sensor clock divider, bit 7 configuration-memory access
    {0x17, 0x17, 1, 4, 0, RW, 52}, {0x17, 0x17, 1, 5, 5, RW, 53}, {0x17, 0x17, 1, 6, 6, RW, 54},
    {0x17, 0x17, 1, 7, 7, RW, 55},
    // 0x18: bits 4-5 scaling, bit 6 quantization-table bank, bit 7 mirror register
    {0x18, 0x18, 1, 0, 0, RW, 56}, {0x18, 0x18, 1, 1, 1, RW, 57}, {0x18, 0x18, 1, 2, 2, RW, 58},
    {0x18, 0x18, 1, 3, 3, RW, 59}, {0x18, 0x18, 1, 5, 4, RW, 60}, {0x18, 0x18, 1, 6, 6, RW, 61},
    {0x18, 0x18, 1, 7, 7, RW, 62},
    // 0x19: set-up, bits 0..5
    {0x19, 0x19, 1, 0, 0, RW, 63}, {0x19, 0x19, 1, 1, 1, RW, 64}, {0x19, 0x19, 1, 2, 2, RW, 65},
    {0x19, 0x19, 1, 3, 3, RW, 66}, {0x19, 0x19, 1, 4, 4, RW, 67}, {0x19, 0x19, 1, 5, 5, RW, 68},
    // 0x1A, 0x1B: set-up
    {0x1A, 0x1A, 1, 5, 0, RW, 69},
    {0x1B, 0x1B, 1, 4, 0, RW, 70},
    // 0x20..0x30: 17-point tone curve
    {0x20, 0x30, 1, 7, 0, RW, 71},
    // 0x3F: defect-table index
    {0x3F, 0x3F, 1, 7, 0, RW, 88},
    // 0x40..0x7F: defect-table data, even register bits 7-0, odd register bits 1-0
    {0x40, 0x7E, 2, 7, 0, RW, 89}, {0x41, 0x7F, 2, 1, 0, RW, 90},
    // 0x84..0x95: colour matrix, even register bits 7-0, odd register bits 3-0
    {0x84, 0x94, 2, 7, 0, RW, 153}, {0x85, 0x95, 2, 3, 0, RW, 154},
    // 0x96, 0x97, 0x98: colour matrix offsets
    {0x96, 0x98, 1, 5, 0, RW, 171},
    // 0x99: sharpness
    {0x99, 0x99, 1, 7, 0, RW, 174},
    // 0x9A: bits 0-4 from the settings, bit 5 set-up
    {0x9A, 0x9A, 1, 4, 0, RW, 175}, {0x9A, 0x9A, 1, 5, 5, RW, 176},
    // 0x9B..0x9F: set-up
    {0x9B, 0x9F, 1, 7, 0, RW, 177},
    // 0xC0..0xC5: white-balance detection window
    {0xC0, 0xC3, 1, 5, 0, RW, 182}, {0xC4, 0xC4, 1, 4, 0, RW, 186}, {0xC5, 0xC5, 1, 5, 0, RW, 187},
    // 0xC6..0xC9: window set-up, bits 6-0, 5-0, 6-0, 5-0
    {0xC6, 0xC8, 2, 6, 0, RW, 188}, {0xC7, 0xC9, 2, 5, 0, RW, 189},
    // 0xCA..0xD1: two signed detection windows
    {0xCA, 0xD1, 1, 7, 0, RW, 192},
    // 0xD2..0xD6: 0xD2, 0xD3 window; 0xD4..0xD6 set-up
    {0xD2, 0xD6, 1, 6, 0, RW, 200},
    // 0xF1: power and indicator control
    {0xF1, 0xF1, 1, 0, 0, W, 205},
    // 0x100..0x13F: first quantization table
    {0x100, 0x13F, 1, 7, 0, RW, 206},
    // 0x140..0x17F: second quantization table
    {0x140, 0x17F, 1, 7, 0, RW, 270},
};

static_assert(FieldTableIsSound<BridgeIo::kFieldCount>(kBridgeRegisterMap, BridgeIo::kRegisterCount, 8),
              "the bridge register map must number 334 fields in register order without overlaps");

constexpr FieldTable<BridgeIo::kFieldCount> kBridgeFieldTable =
    BuildFieldTable<BridgeIo::kFieldCount>(kBridgeRegisterMap);

}  // namespace

const RegisterField* BridgeFieldTemplate() { return kBridgeFieldTable.rows; }
