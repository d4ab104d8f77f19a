// Conversions between the driver's UTF-16 wide strings and the UTF-8 the host keeps, and the
// case folding that makes registry names compare the way the registry compares them.
#pragma once

#include <stddef.h>

#include <string>
#include <string_view>

#include "driver/platform/types.h"

namespace host {

// False on an unpaired surrogate; `out` is then unspecified.
bool Utf16ToUtf8(const WCHAR* text, size_t units, std::string* out);
// False on malformed UTF-8 (overlong forms, surrogates and values above U+10FFFF included).
bool Utf8ToUtf16(std::string_view text, std::u16string* out);
bool IsValidUtf8(std::string_view text);

// Length in units of a zero-terminated wide string.
size_t WideLength(const WCHAR* text);

// Upper-cases every character, as the registry does to compare key and value names. Input must be
// valid UTF-8.
std::string FoldCase(std::string_view text);

}  // namespace host
