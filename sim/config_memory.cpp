/*
 * Emulates a 256-byte serial memory whose reads and writes share one address pointer, which moves
 * on after every data byte. The Fill methods replace the whole content but leave the pointer
 * alone, and MakeDefectList supplies repeatable entries for FillDefects.
 */
#include "sim/config_memory.h"

#include <algorithm>
#include <random>

namespace sim {
namespace {
constexpr uint8_t kSignature[4] = {0x01, 0x12, 0x23, 0x34};
constexpr int kCountAddress = 9;
constexpr int kFirstEntryAddress = 12;
constexpr int kEntryBytes = 4;
}  // namespace

ConfigMemory::ConfigMemory() { FillBlank(); }

void ConfigMemory::FillBlank() { bytes_.fill(0xFF); }

void ConfigMemory::FillDefects(const std::vector<DefectPosition>& defects) {
  bytes_.fill(0xFF);
  std::copy(std::begin(kSignature), std::end(kSignature), bytes_.begin());
  for (int a = 4; a < kFirstEntryAddress; ++a) bytes_[a] = 0x00;
  const int n = std::min<int>(static_cast<int>(defects.size()), kMaxDefectEntries);
  // The count sits above bit 0, so 61 entries are stored as 122. Entries beyond the limit are
  // dropped.
  bytes_[kCountAddress] = static_cast<uint8_t>(n << 1);
  for (int i = 0; i < n; ++i) {
    const int a = kFirstEntryAddress + kEntryBytes * i;
    bytes_[a + 0] = static_cast<uint8_t>(defects[i].column & 0xFF);
    bytes_[a + 1] = static_cast<uint8_t>(defects[i].column >> 8);
    bytes_[a + 2] = static_cast<uint8_t>(defects[i].row & 0xFF);
    bytes_[a + 3] = static_cast<uint8_t>(defects[i].row >> 8);
  }
}

bool ConfigMemory::Write(const uint8_t* bytes, int count) {
  // The first byte sets the address, so a one-byte write just positions the next Read.
  pointer_ = bytes[0];
  // The 8-bit pointer goes from 255 to 0, which keeps the index inside the array.
  for (int i = 1; i < count; ++i) bytes_[pointer_++] = bytes[i];
  return true;
}

bool ConfigMemory::Read(uint8_t* out, int count) {
  for (int i = 0; i < count; ++i) out[i] = bytes_[pointer_++];
  return true;
}

std::vector<DefectPosition> MakeDefectList(int count, uint64_t seed) {
  std::mt19937_64 rng(seed ^ 0xDEFEC7ull);
  // Inside the active array of a VGA sensor with its usual window origin.
  std::uniform_int_distribution<int> column(100, 740);
  std::uniform_int_distribution<int> row(10, 490);
  std::vector<DefectPosition> list;
  for (int i = 0; i < std::clamp(count, 0, kMaxDefectEntries); ++i) {
    // Column is drawn before row, as braces fix the order. Positions may repeat.
    list.push_back({static_cast<uint16_t>(column(rng)), static_cast<uint16_t>(row(rng))});
  }
  return list;
}

}  // namespace sim
