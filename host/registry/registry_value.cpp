/*
 * Packs registry values into a name, a type number and raw bytes, and names the types. The DWORD
 * factory and GetDword share one byte layout, so they must change together.
 */
#include "host/registry/registry_value.h"

namespace host {

RegistryValue RegistryValue::Dword(std::string_view name, ULONG value) {
  RegistryValue v;
  v.name = name;
  v.type = REG_DWORD;
  // Lowest byte first on any host: 0x12345678 is stored as 78 56 34 12.
  for (int i = 0; i < 4; ++i) v.data.push_back(static_cast<uint8_t>(value >> (8 * i)));
  return v;
}

RegistryValue RegistryValue::String(std::string_view name, std::string_view text, ULONG type) {
  RegistryValue v;
  v.name = name;
  v.type = type;
  // Only the characters of `text` are stored; no terminating NUL is added.
  v.data.assign(text.begin(), text.end());
  return v;
}

RegistryValue RegistryValue::Binary(std::string_view name, std::vector<uint8_t> bytes, ULONG type) {
  RegistryValue v;
  v.name = name;
  v.type = type;
  v.data = std::move(bytes);
  return v;
}

bool RegistryValue::GetDword(ULONG* value) const {
  // The size check keeps the indexing below in bounds; on false `*value` is left untouched.
  if (type != REG_DWORD || data.size() != 4) return false;
  *value = static_cast<ULONG>(data[0]) | static_cast<ULONG>(data[1]) << 8 | static_cast<ULONG>(data[2]) << 16 |
           static_cast<ULONG>(data[3]) << 24;
  return true;
}

std::string RegistryTypeName(ULONG type) {
  switch (type) {
    case REG_NONE: return "REG_NONE";
    case REG_SZ: return "REG_SZ";
    case REG_EXPAND_SZ: return "REG_EXPAND_SZ";
    case REG_BINARY: return "REG_BINARY";
    case REG_DWORD: return "REG_DWORD";
    case REG_MULTI_SZ: return "REG_MULTI_SZ";
    case 11: return "REG_QWORD";
    // Unlisted types keep their number: 5 gives "REG_TYPE_5".
    default: return "REG_TYPE_" + std::to_string(type);
  }
}

}  // namespace host
