// A recording stand-in for the camera as the sensor layer sees it: the bridge's register file
// behind the register request, and a sensor bus with an OV7630-like chip (slave 0x21, read-only
// identification registers) and a configuration memory (slave 0x50). A transaction runs whenever a
// write reaches register 0x0F with the start bit set; a read leaves its bytes right-aligned in the
// data registers 0x0A..0x0E.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <ostream>
#include <set>
#include <vector>

#include "driver/bridge/register_channel.h"

namespace sensor_test {

struct RegisterAccess {
  bool write = false;
  uint16_t first = 0;
  std::vector<uint8_t> bytes;  // written, or returned by a read
};

struct BusRecord {
  uint8_t slave = 0;
  bool read = false;
  uint8_t reg = 0;             // first byte of a write; the register pointer of a read
  std::vector<uint8_t> data;   // data bytes written, or bytes read
  uint8_t timing = 0;          // register 0x0F bits 0-3
  bool operator==(const BusRecord&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const BusRecord& r) {
  os << (r.read ? "read" : "write") << " slave 0x" << std::hex << int(r.slave) << " reg 0x" << int(r.reg) << " [";
  for (size_t i = 0; i < r.data.size(); ++i) os << (i ? " " : "") << "0x" << int(r.data[i]);
  return os << "] timing 0x" << int(r.timing) << std::dec;
}

class FakeCamera : public RegisterChannel {
 public:
  static constexpr uint8_t kSensorSlave = 0x21;
  static constexpr uint8_t kMemorySlave = 0x50;

  FakeCamera();
  virtual ~FakeCamera() = default;

  bool AccessRegister(ULONG operation, ULONG lengthPlusOne, USHORT registerAddress, PUCHAR buffer) override;

  // Writes to sensor-bus registers only (transactions), in order.
  std::vector<BusRecord> SensorWrites() const;
  void ClearLogs() {
    log.clear();
    busLog.clear();
  }

  std::array<uint8_t, 384> bridge{};
  std::array<uint8_t, 256> chip{};
  std::set<uint8_t> chipReadOnly;  // registers of the chip that ignore writes
  std::array<uint8_t, 524> memory{};
  bool memoryPresent = false;
  std::vector<RegisterAccess> log;
  std::vector<BusRecord> busLog;
  // When set and true for a request, the request fails and moves nothing.
  std::function<bool(bool write, uint16_t first, uint32_t count)> failWhen;

 private:
  void RunTransaction();
  uint16_t chipPointer = 0;
  uint16_t memoryPointer = 0;
};

// The OV7630's identification: product 0x76 0x31 in 0x0A, 0x0B; maker 0x7F 0xA2 in 0x1C, 0x1D.
void LoadOv7630Identity(FakeCamera& camera, uint8_t productLow = 0x31);

}  // namespace sensor_test
