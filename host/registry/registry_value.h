// One named, typed registry value as the host keeps it. Strings (REG_SZ, REG_EXPAND_SZ) are held as
// UTF-8 without a terminator; REG_DWORD as 4 little-endian bytes; every other type as the bytes
// written.
#pragma once

#include <stdint.h>

#include <string>
#include <string_view>
#include <vector>

#include "driver/platform/registry.h"

namespace host {

struct RegistryValue {
  std::string name;  // "" is the key's default value
  ULONG type = REG_NONE;
  std::vector<uint8_t> data;

  static RegistryValue Dword(std::string_view name, ULONG value);
  static RegistryValue String(std::string_view name, std::string_view text, ULONG type = REG_SZ);
  static RegistryValue Binary(std::string_view name, std::vector<uint8_t> bytes, ULONG type = REG_BINARY);

  bool IsString() const { return type == REG_SZ || type == REG_EXPAND_SZ; }
  // True for a REG_DWORD of exactly 4 bytes.
  bool GetDword(ULONG* value) const;
  std::string_view Text() const {
    return std::string_view(reinterpret_cast<const char*>(data.data()), data.size());
  }
  bool operator==(const RegistryValue&) const = default;
};

// "REG_DWORD", "REG_SZ", ...; "REG_TYPE_<n>" for a type without a name.
std::string RegistryTypeName(ULONG type);

}  // namespace host
