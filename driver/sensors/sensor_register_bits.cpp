// Register-bit values, resolved to the field numbers of the sensor's or the bridge's map. Sensor
// start-up tables and bridge set-up lists are kept in the documentation's register-and-bits form
// so they can be checked line by line; resolving them here keeps field numbers out of those tables.
#include "driver/sensors/sensor.h"

#include "driver/platform/kernel.h"

namespace {

constexpr LONGLONG kOneMillisecond = 10'000;  // 100-ns units

}  // namespace

bool Sensor::WriteSensorBits(const RegisterBits* values, ULONG count, ULONG busFlags) {
  if (values == nullptr || count == 0 || count > FieldList::kCapacity) return false;
  FieldList list;
  for (ULONG i = 0; i < count; ++i) {
    const LONG field = FieldAt(values[i].registerAddress, values[i].highBit, values[i].lowBit);
    if (field < 0) return false;
    list.Add((ULONG)field, values[i].value);
  }
  return WriteFields(list, busFlags);
}

bool Sensor::WriteSensorBit(const RegisterBits& value, ULONG busFlags) {
  const LONG field = FieldAt(value.registerAddress, value.highBit, value.lowBit);
  if (field < 0) return false;
  return WriteField((ULONG)field, value.value, busFlags);
}

LONG Sensor::BridgeFieldAt(USHORT registerAddress, UCHAR highBit, UCHAR lowBit) {
  if (highBit < lowBit) return -1;
  const UCHAR width = (UCHAR)(highBit - lowBit + 1);
  const RegisterField* rows = BridgeFieldTemplate();
  for (ULONG i = 0; i < BridgeIo::kFieldCount; ++i)
    if (rows[i].registerAddress == registerAddress && rows[i].shift == lowBit && rows[i].width == width) return (LONG)i;
  return -1;
}

bool Sensor::ApplyBridgeBits(const RegisterBits* values, ULONG count) {
  if (bridge == nullptr || values == nullptr || count == 0 || count > FieldList::kCapacity) return false;
  FieldList list;
  for (ULONG i = 0; i < count; ++i) {
    const LONG field = BridgeFieldAt(values[i].registerAddress, values[i].highBit, values[i].lowBit);
    if (field < 0) return false;
    list.Add((ULONG)field, values[i].value);
  }
  return bridge->ApplyFieldList(list);
}

bool Sensor::WriteBridgeBit(const RegisterBits& value) {
  if (bridge == nullptr) return false;
  const LONG field = BridgeFieldAt(value.registerAddress, value.highBit, value.lowBit);
  if (field < 0) return false;
  return bridge->WriteField((ULONG)field, value.value);
}

void Sensor::Pause(ULONG milliseconds) {
  LARGE_INTEGER interval;
  interval.QuadPart = -(LONGLONG)milliseconds * kOneMillisecond;
  KeDelayExecutionThread(KernelMode, FALSE, &interval);
}
