// Sensor-bus transactions. The bridge runs one transaction on its sensor bus when registers
// 0x08..0x0F are written with the start bit (0x0F bit 4) set: 0x08 gives direction and byte count,
// 0x09 the slave address (kept from the set-up, sent from the shadow), 0x0A the slave's register
// and 0x0B..0x0E the data. A read leaves its bytes in 0x0A..0x0E, right-aligned. The register
// request pauses 1 ms after every access to 0x08, which gives the bus time to finish.
#include "driver/bridge/bridge_io.h"

namespace {

constexpr ULONG kBusOptionBits = 4;

void AddOptions(FieldList& list, ULONG options) {
  for (ULONG bit = 0; bit < kBusOptionBits; ++bit)
    list.Add(kFieldBusOption0 + bit, (USHORT)((options >> bit) & 1));
}

}  // namespace

bool BridgeIo::SensorBusWrite(USHORT target, const USHORT* data, ULONG n, ULONG options) {
  if (n > kBusWriteBytes || (n > 0 && data == nullptr)) return false;
  FieldList list;
  list.Add(kFieldBusDirection, 0);
  list.Add(kFieldBusByteCount, (USHORT)(1 + n));
  list.Add(kFieldBusData0, target);
  AddOptions(list, options);
  list.Add(kFieldBusStart, 1);
  for (ULONG i = 0; i < kBusWriteBytes; ++i) list.Add(kFieldBusData0 + 1 + i, i < n ? data[i] : 0);
  return ApplyFieldList(list);
}

bool BridgeIo::SensorBusRead(ULONG m, USHORT* out) {
  if (m == 0 || m > kBusReadBytes || out == nullptr) return false;
  FieldList list;
  list.Add(kFieldBusDirection, 1);
  list.Add(kFieldBusByteCount, (USHORT)m);
  AddOptions(list, 0);
  list.Add(kFieldBusStart, 1);
  for (ULONG i = 0; i < kBusReadBytes; ++i) list.Add(kFieldBusData0 + i, 0);
  if (!ApplyFieldList(list)) return false;

  USHORT data[kBusReadBytes];
  if (!ReadRegisters((ULONG)RegisterOfField(kFieldBusData0), data, kBusReadBytes, true)) return false;
  // The bridge right-aligns a short read in the five data registers.
  for (ULONG i = 0; i < m; ++i) out[i] = data[kBusReadBytes - m + i];
  return true;
}

bool BridgeIo::SensorBusWriteRun(USHORT first, const USHORT* values, ULONG count, ULONG options) {
  if (count > 0 && values == nullptr) return false;
  const ULONG groups = count / kBusWriteBytes;
  for (ULONG k = 0; k < groups; ++k) {
    if (!SensorBusWrite((USHORT)(first + kBusWriteBytes * k), values + kBusWriteBytes * k, kBusWriteBytes, options))
      return false;
  }
  const ULONG rest = count - kBusWriteBytes * groups;
  if (groups > 0 && rest == 0) return true;
  return SensorBusWrite((USHORT)(first + kBusWriteBytes * groups), values + kBusWriteBytes * groups, rest, options);
}

bool BridgeIo::SensorBusReadRun(USHORT first, USHORT* out, ULONG count) {
  if (count > 0 && out == nullptr) return false;
  for (ULONG done = 0; done < count; done += kBusReadBytes) {
    const ULONG chunk = count - done < kBusReadBytes ? count - done : kBusReadBytes;
    if (!SensorBusWrite((USHORT)(first + done), nullptr, 0, 0)) return false;
    if (!SensorBusRead(chunk, out + done)) return false;
  }
  return true;
}

bool BridgeIo::SensorBusAcknowledged() {
  USHORT noAck = 1;
  return ReadField(kFieldBusNoAck, &noAck, true) && noAck == 0;
}
