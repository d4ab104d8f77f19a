// The DATA forms of `orbcam registry set` and `registry get`: "dword:XXXXXXXX", "hex:XX,XX,...",
// "hex(T):XX,..." (any type, as in .reg files), "sz:TEXT", or plain text (a string).
#pragma once

#include <string>
#include <string_view>

#include "host/registry/registry_value.h"

namespace orbcam {

// Sets `value`'s type and data, keeping its name. False with `why` on a malformed dword or hex form.
bool ParseRegistryData(std::string_view text, host::RegistryValue* value, std::string* why);
std::string FormatRegistryData(const host::RegistryValue& value);
// The value for --json: a number (dword), a string (sz) or a hex string (anything else).
std::string RegistryDataJson(const host::RegistryValue& value);

}  // namespace orbcam
