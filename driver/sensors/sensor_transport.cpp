// The sensor-bus transport: sensor register reads and writes carried by the bridge's sensor-bus
// registers 0x08..0x0F, and field access on top of them. Writes change the model first, then send;
// a failed transaction leaves the model as set, so shadow and chip may differ until the next write
// of that register.
#include "driver/sensors/sensor.h"

#include "driver/platform/kernel.h"

namespace {

// Bridge register 0x08 bit 2: the sensor bus has finished its transaction.
constexpr ULONG kBridgeFieldBusDone = 22;
// Poll interval of WaitBusReady, 1 ms in 100-ns units.
constexpr LONGLONG kBusPollInterval = 10'000;
// WaitBusReady's attempt bound is taken as a count; a rate this slow is no camera's.
constexpr double kLongestWaitMs = 60'000.0;

bool RunFits(ULONG first, ULONG count, LONG registerCount) {
  const ULONG size = registerCount > 0 ? (ULONG)registerCount : 0;
  return first <= size && count <= size - first;
}

void StoreInRegister(RegisterField& row, USHORT* registers, USHORT value) {
  const ULONG mask = FieldMask(row);
  const ULONG shift = row.shift & 0x1F;
  USHORT& cell = registers[row.registerAddress];
  cell = (USHORT)((cell & ~(mask << shift)) | ((value & mask) << shift));
}

}  // namespace

// ---------------------------------------------------------------- slot 2
bool Sensor::ReadField(ULONG field, USHORT* value, bool refresh) {
  if (field >= (ULONG)fieldCount) return false;
  // An unused row names no register: the read below is refused and the row's value (0) stands.
  ReadRegisters(fields[field].registerAddress, nullptr, 1, refresh);
  if (value != nullptr) *value = fields[field].value;
  return true;
}

// ---------------------------------------------------------------- slot 3
bool Sensor::ReadRegisters(ULONG first, USHORT* values, ULONG count, bool refresh) {
  if (!RunFits(first, count, registerCount)) return false;
  if (refresh) {
    if (bridge == nullptr) return false;
    for (ULONG done = 0; done < count; done += kReadChunk) {
      const ULONG chunk = count - done < kReadChunk ? count - done : kReadChunk;
      // An address-only write sets the chip's register pointer; the read then starts there. The
      // bridge leaves a short read right-aligned in its data registers and hands the bytes over
      // from the front, so only `chunk` entries of the read buffer are touched.
      if (!WriteRegisters(first + done, nullptr, 0, 0)) return false;
      if (!bridge->SensorBusRead(chunk, readBuffer + done)) return false;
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

// ---------------------------------------------------------------- slot 4
bool Sensor::WriteFields(const FieldList& list, ULONG busFlags) {
  if (list.Count() == 0 || !IsAllocated()) return false;
  USHORT* scratch = writeScratch;
  if (!ReadRegisters(0, scratch, (ULONG)registerCount, false)) return false;
  ULONG lowest = (ULONG)registerCount;
  ULONG highest = 0;
  for (ULONG i = 0; i < list.Count(); ++i) {
    const FieldListEntry& entry = list.Entry(i);
    // An unused row has no register to merge into: refuse the whole list before anything is sent.
    if (entry.field >= (ULONG)fieldCount || fields[entry.field].registerAddress >= (ULONG)registerCount) return false;
    RegisterField& row = fields[entry.field];
    // Only the copy changes here; WriteRegisters stores the writable rows from it.
    StoreInRegister(row, scratch, entry.value);
    if (row.registerAddress < lowest) lowest = row.registerAddress;
    if (row.registerAddress > highest) highest = row.registerAddress;
  }
  return WriteRegisters(lowest, scratch + lowest, highest - lowest + 1, busFlags);
}

// ---------------------------------------------------------------- slot 5
bool Sensor::WriteField(ULONG field, USHORT value, ULONG busFlags) {
  if (field >= (ULONG)fieldCount) return false;
  RegisterField& row = fields[field];
  if (row.registerAddress >= (ULONG)registerCount) return false;
  // A read-only row keeps its value, but its register still goes out with the shadow's content.
  if (FieldIsWritable(row)) SetFieldValue(row, shadow, (ULONG)registerCount, value);
  return WriteRegisters(row.registerAddress, &shadow[row.registerAddress], 1, busFlags);
}

// ---------------------------------------------------------------- slot 6
bool Sensor::WriteRegisters(ULONG first, const USHORT* values, ULONG count, ULONG busFlags) {
  if (!RunFits(first, count, registerCount)) return false;
  if (count > 0 && values == nullptr) return false;
  if (bridge == nullptr) return false;
  // Each writable row takes its bits from the byte given for its register (read-only rows keep
  // theirs). The caller may pass the shadow itself, as WriteField does: a row then takes back the
  // bits it already holds.
  for (LONG i = 0; i < fieldCount; ++i) {
    RegisterField& row = fields[i];
    if (row.registerAddress < first || row.registerAddress >= first + count || !FieldIsWritable(row)) continue;
    TakeFieldFromByte(row, shadow, (ULONG)registerCount, values[row.registerAddress - first]);
  }
  // Four data bytes per transaction; the rest, or an address-only write for an empty run, in one
  // more. The bridge takes the low byte of each value.
  return bridge->SensorBusWriteRun((USHORT)first, values, count, BusOptions(busFlags));
}

// ---------------------------------------------------------------- slot 7
bool Sensor::WaitBusReady() {
  // The bound is one frame period in milliseconds; without a frame rate there is no bound to
  // wait for.
  const double rate = GetFrameRate();
  if (!(rate > 0.0) || bridge == nullptr) return false;
  const double bound = 1000.0 / rate;
  const ULONG limit = bound < kLongestWaitMs ? (ULONG)bound : (ULONG)kLongestWaitMs;
  for (ULONG attempt = 1;; ++attempt) {
    USHORT done = 0;
    if (!bridge->ReadField(kBridgeFieldBusDone, &done, true)) return false;
    if (done == 1) return true;
    if (attempt > limit) return false;
    LARGE_INTEGER interval;
    interval.QuadPart = -kBusPollInterval;
    KeDelayExecutionThread(KernelMode, FALSE, &interval);
  }
}
