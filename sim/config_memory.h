// The serial configuration memory on the sensor bus at address 0x50: 256 bytes behind an 8-bit
// address pointer that wraps. Laid out by the camera maker with a signature, an entry count and the
// defect-pixel list of the sensor it was matched with.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "sim/sensor_bus.h"

namespace sim {

constexpr uint8_t kConfigMemoryAddress = 0x50;
constexpr int kConfigMemorySize = 256;
// Entries from address 12, four bytes each; 61 fit below the pointer's wrap.
constexpr int kMaxDefectEntries = 61;

struct DefectPosition {
  uint16_t column = 0;
  uint16_t row = 0;
  bool operator==(const DefectPosition&) const = default;
};

class ConfigMemory : public SensorBusSlave {
 public:
  ConfigMemory();
  void FillBlank();
  // Signature 01 12 23 34, count in address 9 bits 1-7, entries from address 12.
  void FillDefects(const std::vector<DefectPosition>& defects);

  bool Write(const uint8_t* bytes, int count) override;
  bool Read(uint8_t* out, int count) override;
  uint16_t Pointer() const override { return pointer_; }

  uint8_t Peek(int address) const { return bytes_[address & 0xFF]; }

 private:
  std::array<uint8_t, kConfigMemorySize> bytes_{};
  uint8_t pointer_ = 0;
};

// Defect positions in sensor coordinates, drawn from the seed.
std::vector<DefectPosition> MakeDefectList(int count, uint64_t seed);

}  // namespace sim
