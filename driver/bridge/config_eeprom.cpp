#include "driver/bridge/config_eeprom.h"

namespace {

constexpr USHORT kSignature[4] = {0x01, 0x12, 0x23, 0x34};
constexpr ULONG kCountAddress = 9;
constexpr ULONG kCountField = 10;  // address 9 bits 1-7
constexpr ULONG kFirstEntryAddress = 12;
constexpr ULONG kEntryBytes = 4;
// The memory answers 8-bit addresses: 256 bytes, so the count byte's 127 entries do not all fit.
// Entries past the end would be read from wrapped addresses.
constexpr ULONG kMemoryBytes = 256;
constexpr LONG kEntriesThatFit = (LONG)((kMemoryBytes - kFirstEntryAddress) / kEntryBytes);  // 61
constexpr ULONG kHeaderReadBytes = 8;  // addresses 0..7 are read one at a time

bool RangeFits(ULONG first, ULONG count, ULONG size) { return first <= size && count <= size - first; }

}  // namespace

ConfigEeprom::ConfigEeprom(BridgeIo* bridge)
    : bridge(bridge), fieldCount(kFieldCount), registerCount(kRegisterCount), defectCount(0) {
  const RegisterField* templateRows = ConfigEepromFieldTemplate();
  for (ULONG i = 0; i < kFieldCount; ++i) fields[i] = templateRows[i];
  for (ULONG i = 0; i < kRegisterCount; ++i) {
    shadow[i] = 0;
    readBuffer[i] = 0;
  }
  for (ULONG i = 0; i < kMaxDefects; ++i) {
    columns[i] = 0;
    rows[i] = 0;
  }
}

bool ConfigEeprom::Write(ULONG first, const USHORT* values, ULONG count) {
  if (!RangeFits(first, count, registerCount)) return false;
  if (count > 0 && values == nullptr) return false;
  if (bridge == nullptr) return false;
  for (ULONG i = 0; i < fieldCount && count > 0; ++i) {
    RegisterField& row = fields[i];
    if (!FieldIsWritable(row) || row.registerAddress < first || row.registerAddress >= first + count) continue;
    TakeFieldFromByte(row, shadow, registerCount, values[row.registerAddress - first]);
  }
  // The memory's address pointer is the transaction's target register byte. A memory that does not
  // answer leaves the bus's no-acknowledge status: nothing was written.
  return bridge->SensorBusWriteRun((USHORT)first, values, count, 0) && bridge->SensorBusAcknowledged();
}

bool ConfigEeprom::Read(ULONG first, USHORT* values, ULONG count, bool refresh) {
  if (!RangeFits(first, count, registerCount)) return false;
  if (refresh) {
    if (bridge == nullptr) return false;
    for (ULONG done = 0; done < count; done += BridgeIo::kBusReadBytes) {
      const ULONG chunk = count - done < BridgeIo::kBusReadBytes ? count - done : BridgeIo::kBusReadBytes;
      // An address-only write sets the memory's address pointer; the read continues from it.
      if (!Write(first + done, nullptr, 0)) return false;
      // Only the chunk's own bytes land in the read buffer, so a short last chunk near the end of
      // the address space stays inside it.
      if (!bridge->SensorBusRead(chunk, readBuffer + first + done) || !bridge->SensorBusAcknowledged()) return false;
    }
    for (ULONG i = 0; i < fieldCount; ++i) {
      RegisterField& row = fields[i];
      if (!FieldIsReadable(row) || row.registerAddress < first || row.registerAddress >= first + count) continue;
      TakeFieldFromByte(row, shadow, registerCount, readBuffer[row.registerAddress]);
    }
  }
  if (values != nullptr)
    for (ULONG i = 0; i < count; ++i) values[i] = shadow[first + i];
  return true;
}

void ConfigEeprom::LoadDefects() {
  if (bridge == nullptr || bridge->EepromAccess() == 0) return;

  // The memory shares the sensor's bus: borrow the slave address and give it back afterwards.
  USHORT savedSlave = bridge->CachedField(kFieldBusSlave);
  bridge->ReadField(kFieldBusSlave, &savedSlave, true);
  bridge->WriteField(kFieldBusSlave, kSlaveAddress);

  // Failed reads are not fatal: they leave the previous values, and a missing memory fails the
  // signature test.
  for (ULONG address = 0; address < kHeaderReadBytes; ++address) Read(address, nullptr, 1, true);
  bool signatureFound = true;
  for (ULONG i = 0; i < 4; ++i)
    if (shadow[i] != kSignature[i]) signatureFound = false;

  if (!signatureFound) {
    defectCount = 0;
  } else {
    Read(kCountAddress, nullptr, 1, true);
    defectCount = fields[kCountField].value;
    if (defectCount > kEntriesThatFit) defectCount = kEntriesThatFit;
  }
  for (LONG i = 0; i < defectCount; ++i) {
    USHORT entry[kEntryBytes] = {};
    Read(kFirstEntryAddress + kEntryBytes * (ULONG)i, entry, kEntryBytes, true);
    columns[i] = (USHORT)((entry[1] & 0xFF) * 256 + (entry[0] & 0xFF));
    rows[i] = (USHORT)((entry[3] & 0xFF) * 256 + (entry[2] & 0xFF));
  }

  bridge->WriteField(kFieldBusSlave, savedSlave);
}

void ConfigEeprom::GetDefects(LONG* count, const USHORT** columnsOut, const USHORT** rowsOut) const {
  if (count != nullptr) *count = defectCount;
  if (columnsOut != nullptr) *columnsOut = columns;
  if (rowsOut != nullptr) *rowsOut = rows;
}
