// The Windows registry editor's text form (.reg files, "Windows Registry Editor Version 5.00").
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "host/registry/key_path.h"
#include "host/registry/registry_value.h"

namespace host {

// One change a .reg file asks for, in file order.
struct RegOperation {
  enum class Kind { kCreateKey, kDeleteKey, kSetValue, kDeleteValue };
  Kind kind = Kind::kCreateKey;
  KeyPath key;
  RegistryValue value;  // kSetValue: the value; kDeleteValue: its name
  int line = 0;
};

// Parses the whole text first, so that a fault anywhere changes nothing. UTF-8 (with or without a
// byte-order mark) and the editor's own UTF-16LE files are accepted. On a syntax fault returns
// STATUS_INVALID_PARAMETER and sets `message` to "line N: ..." naming the faulty line.
NTSTATUS ParseRegText(std::string_view text, std::vector<RegOperation>* operations, std::string* message);

// The first line of every file this host writes.
inline constexpr std::string_view kRegHeader = "Windows Registry Editor Version 5.00";

// Appends "[key]" and its values, one per line (hex data wrapped as the editor wraps it), then a blank
// line.
void AppendRegSection(std::string* out, const KeyPath& key, const std::vector<RegistryValue>& values);
// One value as its .reg line(s), without the final newline.
std::string FormatRegValue(const RegistryValue& value);
// The data part alone ("dword:0000002a", "hex:01,02", "\"text\"", "hex(2):..."), unwrapped.
std::string FormatRegData(const RegistryValue& value);
// A quoted .reg string with \\ and \" escapes.
std::string QuoteRegString(std::string_view text);

}  // namespace host
