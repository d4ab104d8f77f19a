// ConfigEeprom: the small serial configuration memory some cameras carry on the bridge's sensor
// bus at slave address 0x50. It holds a list of defective pixel positions measured for the sensor:
//
//   0..3    signature 0x01 0x12 0x23 0x34
//   4..8    read, not interpreted
//   9       bits 1-7: number of defect entries (0..127); bit 0 not interpreted
//   12 + 4i entry i: column (16-bit little-endian), then row (16-bit little-endian)
//
// The memory is modelled as 524 byte addresses with a field table (config_eeprom_map.cpp) and a
// shadow, like the bridge. Runs on the request worker during stream start; uses the bridge's
// sensor-bus registers, so it must not overlap other sensor-bus work.
#pragma once

#include "driver/bridge/bridge_io.h"
#include "driver/bridge/register_field.h"
#include "driver/platform/types.h"

// The 523 rows of the configuration-memory map (config_eeprom_map.cpp).
const RegisterField* ConfigEepromFieldTemplate();

class ConfigEeprom {
 public:
  static constexpr ULONG kFieldCount = 523;
  static constexpr ULONG kRegisterCount = 524;
  static constexpr ULONG kMaxDefects = 128;
  static constexpr USHORT kSlaveAddress = 0x50;

  explicit ConfigEeprom(BridgeIo* bridge);
  ~ConfigEeprom() = default;
  ConfigEeprom(const ConfigEeprom&) = delete;
  ConfigEeprom& operator=(const ConfigEeprom&) = delete;

  bool Write(ULONG first, const USHORT* values, ULONG count);
  bool Read(ULONG first, USHORT* values, ULONG count, bool refresh);
  void LoadDefects();
  // The loaded list itself, not a copy; valid until the next load.
  void GetDefects(LONG* count, const USHORT** columnsOut, const USHORT** rowsOut) const;

 private:
  BridgeIo* bridge;  // carrier of every transaction; not owned
  RegisterField fields[kFieldCount];
  ULONG fieldCount;
  USHORT shadow[kRegisterCount];
  USHORT readBuffer[kRegisterCount];  // bytes received by the last read, one per entry
  ULONG registerCount;
  LONG defectCount;
  USHORT columns[kMaxDefects];
  USHORT rows[kMaxDefects];
};
