/*
 * Simulates a camera in memory: a register file for the bridge and, behind it, a bus with a sensor
 * chip and an optional memory. AccessRegister reads or writes bridge registers and logs the
 * access; a write that reaches the start register with its start bit set runs a bus transaction
 * from the registers as they then stand. Register pointers persist between transactions, so a bus
 * read continues where the last write pointed.
 */
#include "tests/sensors/fake_camera.h"

namespace sensor_test {

namespace {
constexpr uint16_t kBusControl = 0x08;
constexpr uint16_t kBusSlave = 0x09;
constexpr uint16_t kBusData = 0x0A;
constexpr uint16_t kBusStart = 0x0F;
constexpr uint8_t kBusDone = 0x04;  // register 0x08 bit 2
constexpr uint8_t kStaleByte = 0xEE;
}  // namespace

FakeCamera::FakeCamera() {
  bridge[0x00] = 0x12;
  bridge[kBusControl] = kBusDone;
}

bool FakeCamera::AccessRegister(ULONG operation, ULONG lengthPlusOne, USHORT first, PUCHAR buffer) {
  const bool write = (operation & 1) != 0;
  if (lengthPlusOne == 0) return false;
  // A length of 1 means zero bytes, and 0 was refused above because it would wrap.
  const uint32_t count = lengthPlusOne - 1;
  // The failure hook comes before any change, so a failed access leaves registers and log as they
  // were.
  if (failWhen && failWhen(write, first, count)) return false;
  if (first + count > bridge.size()) return false;
  RegisterAccess access{write, first, {}};
  if (write) {
    access.bytes.assign(buffer, buffer + count);
    for (uint32_t i = 0; i < count; ++i) bridge[first + i] = buffer[i];
    log.push_back(access);
    // Eight bytes from 0x08 end at 0x0F and start the bus; seven end at 0x0E and do not.
    if (first <= kBusStart && kBusStart < first + count && (bridge[kBusStart] & 0x10) != 0) RunTransaction();
  } else {
    for (uint32_t i = 0; i < count; ++i) buffer[i] = bridge[first + i];
    access.bytes.assign(buffer, buffer + count);
    log.push_back(access);
  }
  return true;
}

std::vector<BusRecord> FakeCamera::SensorWrites() const {
  std::vector<BusRecord> writes;
  for (const BusRecord& r : busLog)
    if (!r.read && r.slave == kSensorSlave) writes.push_back(r);
  return writes;
}

void FakeCamera::RunTransaction() {
  BusRecord r;
  r.slave = bridge[kBusSlave] & 0x7F;
  r.read = (bridge[kBusControl] & 0x02) != 0;
  r.timing = bridge[kBusStart] & 0x0F;
  const int byteCount = (bridge[kBusControl] >> 4) & 0x07;
  const bool isChip = r.slave == kSensorSlave;
  const bool isMemory = r.slave == kMemorySlave && memoryPresent;
  uint16_t& pointer = isChip ? chipPointer : memoryPointer;
  if (!r.read) {
    r.reg = bridge[kBusData];
    pointer = r.reg;
    // The first byte was the register number, so a count of 3 carries two data bytes. Writes to
    // read-only registers are recorded and advance the pointer, but change nothing.
    for (int i = 1; i < byteCount; ++i) {
      const uint8_t b = bridge[kBusData + i];
      r.data.push_back(b);
      if (isChip && chipReadOnly.count((uint8_t)pointer) == 0) chip[pointer & 0xFF] = b;
      if (isMemory) memory[pointer % memory.size()] = b;
      ++pointer;
    }
  } else {
    r.reg = (uint8_t)pointer;
    // Results are right-aligned in the five data registers: one byte lands in 0x0E, and 0x0A to
    // 0x0D get the filler.
    for (int i = 0; i < 5 - byteCount; ++i) bridge[kBusData + i] = kStaleByte;
    for (int i = 0; i < byteCount; ++i) {
      uint8_t b = kStaleByte;
      if (isChip) b = chip[pointer & 0xFF];
      if (isMemory) b = memory[pointer % memory.size()];
      if (isChip || isMemory) ++pointer;
      bridge[kBusData + 5 - byteCount + i] = b;
      r.data.push_back(b);
    }
  }
  busLog.push_back(r);
}

void LoadOv7630Identity(FakeCamera& camera, uint8_t productLow) {
  camera.chip[0x0A] = 0x76;
  camera.chip[0x0B] = productLow;
  camera.chip[0x1C] = 0x7F;
  camera.chip[0x1D] = 0xA2;
  // Replaces the whole read-only set, so later writes cannot alter the identity.
  camera.chipReadOnly = {0x0A, 0x0B, 0x1C, 0x1D};
}

}  // namespace sensor_test
