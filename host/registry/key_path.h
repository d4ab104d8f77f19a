// Registry key paths. A key is named by its absolute path, "\Registry\MACHINE\System\..." as the
// driver writes it, or "HKEY_LOCAL_MACHINE\System\..." as .reg files write it; both name the same
// key. Names compare case-insensitively and keep the case they were created with.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "driver/platform/types.h"

namespace host {

// The longest key or value name the registry accepts, in characters.
inline constexpr size_t kMaxRegistryNameLength = 255;
// The deepest key the registry accepts, in levels below the hive.
inline constexpr size_t kMaxRegistryDepth = 512;

struct KeyPath {
  // parts[0] is "Registry", parts[1] the hive ("MACHINE" or "USER"), then the subkeys as given.
  std::vector<std::string> parts;

  // "\Registry\MACHINE\System\..."
  std::string Native() const;
  // The upper-cased native path: the lookup form.
  std::string Folded() const;
  // "HKEY_LOCAL_MACHINE\System\..."
  std::string RegForm() const;
  bool IsHive() const { return parts.size() == 2; }
  KeyPath Parent() const;
};

// Accepts either form, with or without a trailing backslash. STATUS_OBJECT_NAME_INVALID for an
// unknown root, an empty or over-long name, more than kMaxRegistryDepth levels, control characters
// or malformed UTF-8.
NTSTATUS ParseKeyPath(std::string_view text, KeyPath* out);
// Why ParseKeyPath refuses `text`, for messages: names the limit broken and quotes at most the
// start of the text.
std::string KeyPathFault(std::string_view text);

// Value names may hold any character except NUL, CR and LF (which the .reg form cannot carry);
// the empty name is the key's default value.
bool IsValidValueName(std::string_view name);

// The native form of a stored folded or native path, in .reg form.
std::string NativeToRegForm(std::string_view native);

}  // namespace host
