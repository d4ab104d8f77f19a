// The bridge's two-wire sensor bus: one master (the bridge), slaves at 7-bit addresses. Each
// transaction either writes bytes (the first one sets the slave's register pointer) or reads bytes
// from the slave's current pointer. Every transaction is logged for the tests.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

namespace sim {

class SensorBusSlave {
 public:
  virtual ~SensorBusSlave() = default;
  // A write transaction: bytes[0] is the register address, the rest data. False: no acknowledge.
  virtual bool Write(const uint8_t* bytes, int count) = 0;
  // A read transaction from the current register pointer. False: no acknowledge.
  virtual bool Read(uint8_t* out, int count) = 0;
  // The register pointer (for the log).
  virtual uint16_t Pointer() const = 0;
};

struct BusTransaction {
  int64_t time = 0;
  uint8_t slave = 0;
  bool read = false;
  uint16_t reg = 0;            // written: first byte; read: the slave's pointer before the read
  std::vector<uint8_t> data;   // written data bytes (after the register byte) or bytes read
  uint8_t timing = 0;          // bridge register 0x0F bits 0-3 at the start of the transaction
  bool acknowledged = false;
  bool operator==(const BusTransaction&) const = default;
};

class SensorBus {
 public:
  void Attach(uint8_t address, SensorBusSlave* slave);
  void Detach(uint8_t address);
  bool Write(int64_t now, uint8_t address, const uint8_t* bytes, int count, uint8_t timing);
  bool Read(int64_t now, uint8_t address, uint8_t* out, int count, uint8_t timing);
  const std::vector<BusTransaction>& Log() const { return log_; }
  void ClearLog() { log_.clear(); }

 private:
  SensorBusSlave* Find(uint8_t address) const;
  std::map<uint8_t, SensorBusSlave*> slaves_;
  std::vector<BusTransaction> log_;
};

}  // namespace sim
