// The defect-position upload shared by the sensors that support it. The configuration memory holds
// defect positions in sensor-array coordinates; the bridge's defect table wants them relative to
// the window the bridge crops from the sensor's output, counted from 1. The table is loaded through
// a data port that auto-increments after the table index (register 0x3F) is set to 0; the bridge
// only accepts the upload with capture enabled and the configuration-memory bit (0x17 bit 7) clear.
#include "driver/sensors/sensor.h"

namespace {

// Bridge fields of the defect table (the bridge's own map numbers them).
constexpr ULONG kBridgeFieldDefectIndex = 88;  // register 0x3F
constexpr ULONG kBridgeFieldDefectLow = 89;    // register 0x40: coordinate bits 7-0
constexpr ULONG kBridgeFieldDefectHigh = 90;   // register 0x41 bits 1-0: coordinate bits 9-8
constexpr ULONG kBridgeDefectPort = 0x40;      // the data port pair 0x40, 0x41
constexpr ULONG kBridgeWindowColumn = 0x12;
constexpr ULONG kBridgeWindowRow = 0x13;

void WriteCoordinate(BridgeIo* bridge, USHORT coordinate) {
  FieldList list;
  list.Add(kBridgeFieldDefectLow, (USHORT)(coordinate & 0xFF));
  list.Add(kBridgeFieldDefectHigh, (USHORT)((coordinate >> 8) & 0x03));
  bridge->ApplyFieldList(list);
}

// The port is read twice per entry around the upload; the values do not matter, the reads step
// the bridge's table pointer the way the upload does.
void ReadBackPort(BridgeIo* bridge, LONG count) {
  bridge->WriteField(kBridgeFieldDefectIndex, 0);
  for (LONG i = 0; i < count; ++i) {
    bridge->ReadRegisters(kBridgeDefectPort, nullptr, 2, true);
    bridge->ReadRegisters(kBridgeDefectPort, nullptr, 2, true);
  }
}

}  // namespace

bool Sensor::UploadDefects(USHORT columnOrigin, USHORT rowOrigin) {
  if (bridge == nullptr || eeprom == nullptr) return true;
  LONG count = 0;
  const USHORT* columns = nullptr;
  const USHORT* rows = nullptr;
  eeprom->GetDefects(&count, &columns, &rows);
  if (bridge->EepromAccess() == 0 || count <= 0 || columns == nullptr || rows == nullptr) return true;
  if (count > kMaxDefects) count = kMaxDefects;

  const USHORT bridgeColumn = bridge->ShadowRegister(kBridgeWindowColumn);
  const USHORT bridgeRow = bridge->ShadowRegister(kBridgeWindowRow);

  bridge->WriteField(kFieldCaptureEnable, 1);
  bridge->WriteField(kFieldEepromAccess, 0);
  ReadBackPort(bridge, count);
  bridge->WriteField(kBridgeFieldDefectIndex, 0);
  for (LONG i = 0; i < count; ++i) {
    // 16-bit arithmetic; the bridge keeps the low ten bits of each coordinate.
    WriteCoordinate(bridge, (USHORT)(columns[i] - columnOrigin - bridgeColumn + 1));
    WriteCoordinate(bridge, (USHORT)(rows[i] - rowOrigin - bridgeRow + 1));
  }
  ReadBackPort(bridge, count);
  bridge->WriteField(kFieldCaptureEnable, 0);
  bridge->WriteField(kFieldEepromAccess, 1);
  return true;
}
