// The MI0360's sensor-bus transport. Its registers are 16 bits wide and travel high byte first:
// a write transaction's four data bytes carry two registers, a read of four bytes returns two. The
// model is changed first, then sent, as in the byte-wide transport.
#include "driver/sensors/mi0360_sensor.h"

namespace {

constexpr ULONG kRegistersPerTransaction = 2;
constexpr ULONG kBytesPerRegister = 2;

bool RunFits(ULONG first, ULONG count, LONG registerCount) {
  const ULONG size = registerCount > 0 ? (ULONG)registerCount : 0;
  return first <= size && count <= size - first;
}

// High byte first.
void Split(USHORT value, USHORT* bytes) {
  bytes[0] = (USHORT)((value >> 8) & 0xFF);
  bytes[1] = (USHORT)(value & 0xFF);
}

}  // namespace

bool Mi0360Sensor::WriteRegisters(ULONG first, const USHORT* values, ULONG count, ULONG busFlags) {
  if (!RunFits(first, count, registerCount)) return false;
  if (count > 0 && values == nullptr) return false;
  if (bridge == nullptr) return false;
  for (LONG i = 0; i < fieldCount; ++i) {
    RegisterField& row = fields[i];
    if (row.registerAddress < first || row.registerAddress >= first + count || !FieldIsWritable(row)) continue;
    TakeFieldFromByte(row, shadow, (ULONG)registerCount, values[row.registerAddress - first]);
  }
  const ULONG options = BusOptions(busFlags);
  const ULONG pairs = count / kRegistersPerTransaction;
  for (ULONG k = 0; k < pairs; ++k) {
    USHORT data[kRegistersPerTransaction * kBytesPerRegister];
    Split(values[2 * k], data);
    Split(values[2 * k + 1], data + 2);
    if (!bridge->SensorBusWrite((USHORT)(first + 2 * k), data, 4, options)) return false;
  }
  const ULONG rest = count - kRegistersPerTransaction * pairs;
  if (pairs > 0 && rest == 0) return true;
  // The odd last register, or the address alone (which sets the chip's register pointer).
  USHORT data[kBytesPerRegister] = {0, 0};
  if (rest > 0) Split(values[2 * pairs], data);
  return bridge->SensorBusWrite((USHORT)(first + 2 * pairs), data, rest * kBytesPerRegister, options);
}

bool Mi0360Sensor::ReadRegisters(ULONG first, USHORT* values, ULONG count, bool refresh) {
  if (!RunFits(first, count, registerCount)) return false;
  if (refresh) {
    if (bridge == nullptr) return false;
    for (ULONG done = 0; done < count; done += kRegistersPerTransaction) {
      const ULONG registers = count - done < kRegistersPerTransaction ? count - done : kRegistersPerTransaction;
      if (!WriteRegisters(first + done, nullptr, 0, 0)) return false;
      USHORT bytes[kRegistersPerTransaction * kBytesPerRegister];
      if (!bridge->SensorBusRead(registers * kBytesPerRegister, bytes)) return false;
      for (ULONG r = 0; r < registers; ++r)
        readBuffer[done + r] = (USHORT)(((bytes[2 * r] & 0xFF) << 8) | (bytes[2 * r + 1] & 0xFF));
    }
    for (LONG i = 0; i < fieldCount; ++i) {
      RegisterField& row = fields[i];
      if (row.registerAddress < first || row.registerAddress >= first + count || !FieldIsReadable(row)) continue;
      TakeFieldFromByte(row, shadow, (ULONG)registerCount, readBuffer[row.registerAddress - first]);
    }
  }
  if (values != nullptr)
    for (ULONG i = 0; i < count; ++i) values[i] = shadow[first + i];
  return true;
}
