// What register tests compare: the bridge register requests as they reached the camera.
#pragma once

#include <cstdint>
#include <ostream>
#include <vector>

namespace testsupport {

struct RegisterAccess {
  bool write = false;
  uint16_t first = 0;
  std::vector<uint8_t> bytes;  // written bytes, or the bytes the read returned

  bool operator==(const RegisterAccess&) const = default;
};

inline RegisterAccess Write(uint16_t first, std::vector<uint8_t> bytes) { return {true, first, std::move(bytes)}; }

inline std::ostream& operator<<(std::ostream& os, const RegisterAccess& a) {
  os << (a.write ? "write 0x" : "read 0x") << std::hex << a.first << " [";
  for (size_t i = 0; i < a.bytes.size(); ++i) os << (i ? " " : "") << "0x" << int(a.bytes[i]);
  return os << "]" << std::dec;
}

}  // namespace testsupport
