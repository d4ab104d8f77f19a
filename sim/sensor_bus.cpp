/*
 * Routes the bridge's register traffic to the sensor models by 7-bit address and records it.
 * Attach stores a plain pointer without taking ownership, so a slave must be detached before it is
 * destroyed. Write and Read look the slave up, pass the bytes on and log the outcome, including
 * transactions nobody acknowledged.
 */
#include "sim/sensor_bus.h"

#include <cstddef>

namespace sim {

namespace {
// Long sessions would otherwise grow the log without bound; tests look at recent traffic.
constexpr size_t kLogLimit = 1 << 20;
}  // namespace

void SensorBus::Attach(uint8_t address, SensorBusSlave* slave) { slaves_[address & 0x7F] = slave; }

void SensorBus::Detach(uint8_t address) { slaves_.erase(address & 0x7F); }

SensorBusSlave* SensorBus::Find(uint8_t address) const {
  auto it = slaves_.find(address & 0x7F);
  return it == slaves_.end() ? nullptr : it->second;
}

bool SensorBus::Write(int64_t now, uint8_t address, const uint8_t* bytes, int count, uint8_t timing) {
  SensorBusSlave* slave = Find(address);
  BusTransaction t;
  t.time = now;
  t.slave = address & 0x7F;
  t.read = false;
  t.reg = count > 0 ? bytes[0] : 0;
  if (count > 1) t.data.assign(bytes + 1, bytes + count);
  t.timing = timing;
  // With no slave or no bytes, the slave is not called.
  t.acknowledged = slave != nullptr && count > 0 && slave->Write(bytes, count);
  if (log_.size() < kLogLimit) log_.push_back(t);
  return t.acknowledged;
}

bool SensorBus::Read(int64_t now, uint8_t address, uint8_t* out, int count, uint8_t timing) {
  SensorBusSlave* slave = Find(address);
  BusTransaction t;
  t.time = now;
  t.slave = address & 0x7F;
  t.read = true;
  // Taken before the read, which may advance the pointer.
  t.reg = slave ? slave->Pointer() : 0;
  t.timing = timing;
  t.acknowledged = slave != nullptr && count > 0 && slave->Read(out, count);
  if (t.acknowledged) t.data.assign(out, out + count);
  if (log_.size() < kLogLimit) log_.push_back(t);
  return t.acknowledged;
}

}  // namespace sim
