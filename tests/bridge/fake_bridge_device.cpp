/*
 * Simulates the bridge in memory: a request copies bytes to or from the register array and is
 * logged, and a write that covers register 0x0F with the start bit set runs a bus transaction from
 * registers 0x08 to 0x0E. Slave pointers persist between transactions, so a read continues where
 * the preceding pointer write or read stopped.
 */
#include "tests/bridge/fake_bridge_device.h"

namespace bridge_test {

namespace {
constexpr uint16_t kBusControl = 0x08;
constexpr uint16_t kBusSlave = 0x09;
constexpr uint16_t kBusData = 0x0A;
constexpr uint16_t kBusStart = 0x0F;
// Bytes the bridge leaves in data registers a short read does not fill.
constexpr uint8_t kStaleByte = 0xEE;
}  // namespace

FakeBridgeDevice::FakeBridgeDevice() { registers[0x00] = 0x12; }

bool FakeBridgeDevice::AccessRegister(ULONG operation, ULONG lengthPlusOne, USHORT first, PUCHAR buffer) {
  const bool write = (operation & 1) != 0;
  const uint32_t count = lengthPlusOne - 1;
  if (first == kBusControl) ++pacedRequests;
  // Comes before any copying or logging, so a failed request appears in neither log, though it
  // still counts as paced.
  if (failWhen && failWhen(write, first, count)) return false;
  if (first + count > registers.size()) return false;
  RegisterAccess access{write, first, {}};
  if (write) {
    access.bytes.assign(buffer, buffer + count);
    for (uint32_t i = 0; i < count; ++i) registers[first + i] = buffer[i];
    log.push_back(access);
    // Tested after the copy, so the transaction sees the control, slave and data bytes of the same
    // request.
    if (first <= kBusStart && kBusStart < first + count && (registers[kBusStart] & 0x10) != 0) RunBusTransaction();
  } else {
    for (uint32_t i = 0; i < count; ++i) buffer[i] = registers[first + i];
    access.bytes.assign(buffer, buffer + count);
    log.push_back(access);
  }
  return true;
}

void FakeBridgeDevice::RunBusTransaction() {
  BusTransaction t;
  t.slave = registers[kBusSlave] & 0x7F;
  t.read = (registers[kBusControl] & 0x02) != 0;
  const int byteCount = (registers[kBusControl] >> 4) & 0x07;
  auto slave = slaves.find(t.slave);
  if (!t.read) {
    t.pointer = registers[kBusData];
    // The byte count of a write includes the target byte: control 0x50 means five bytes, one
    // target and four data.
    for (int i = 1; i < byteCount; ++i) t.data.push_back(registers[kBusData + i]);
    if (slave != slaves.end()) {
      // An 8-bit pointer wraps from 255 to 0, which keeps the index inside the slave's 256 bytes.
      uint8_t p = t.pointer;
      for (uint8_t b : t.data) slave->second[p++] = b;
      pointers[t.slave] = p;
    }
  } else {
    uint8_t& p = pointers[t.slave];
    t.pointer = p;
    if (slave != slaves.end()) {
      // Data is right-aligned: a three-byte read fills 0x0C to 0x0E and leaves filler in 0x0A and
      // 0x0B.
      for (int i = 0; i < 5 - byteCount; ++i) registers[kBusData + i] = kStaleByte;
      for (int i = 0; i < byteCount; ++i) {
        const uint8_t b = slave->second[p++];
        registers[kBusData + 5 - byteCount + i] = b;
        t.data.push_back(b);
      }
    }
  }
  busLog.push_back(t);
}

}  // namespace bridge_test
