// A recording stand-in for the camera's bridge: a 384-byte register file behind the register
// request, and a sensor bus with byte-addressed slaves (an image sensor, the configuration memory)
// that runs a transaction whenever register 0x0F is written with its start bit set.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "driver/bridge/register_channel.h"
#include "tests/bridge/register_log.h"

namespace bridge_test {

struct BusTransaction {
  uint8_t slave = 0;
  bool read = false;
  uint8_t pointer = 0;  // target register of a write, register pointer of a read
  std::vector<uint8_t> data;
};

class FakeBridgeDevice : public RegisterChannel {
 public:
  FakeBridgeDevice();
  virtual ~FakeBridgeDevice() = default;

  bool AccessRegister(ULONG operation, ULONG lengthPlusOne, USHORT registerAddress, PUCHAR buffer) override;

  std::array<uint8_t, 384> registers{};
  std::vector<RegisterAccess> log;
  std::vector<BusTransaction> busLog;
  // Slaves on the sensor bus by 7-bit address; each holds 256 byte registers. A transaction to an
  // address with no slave goes unanswered: the data registers keep what they held.
  std::map<uint8_t, std::array<uint8_t, 256>> slaves;
  // When set and true for a request, the request fails and moves nothing.
  std::function<bool(bool write, uint16_t first, uint32_t count)> failWhen;
  // Number of requests that ended with the 1 ms pause of register 0x08.
  int pacedRequests = 0;

 private:
  void RunBusTransaction();
  std::map<uint8_t, uint8_t> pointers;  // each slave's register pointer
};

}  // namespace bridge_test
