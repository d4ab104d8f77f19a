/*
 * Translates registry values between the DATA text a user types, the typed bytes of the registry
 * and JSON. Parsing handles plain and "sz:" text here, but wraps the dword and hex forms in a
 * small one-value document for the host's registry text parser. Formatting likewise leaves
 * everything but REG_SZ to the host's formatter.
 */
#include "apps/orbcam/registry_data.h"

#include <ctype.h>
#include <stdio.h>

#include <cctype>
#include <vector>

#include "apps/orbcam/json.h"
#include "host/registry/reg_text.h"

namespace orbcam {
namespace {

// Takes one to eight hex digits between the brackets: "hex(7):" has its bracket at 5 and passes,
// "hex():" has it at 4 and does not. Text refused here is not an error but becomes a plain string.
bool IsTypedHexPrefix(std::string_view text) {
  if (text.rfind("hex(", 0) != 0) return false;
  size_t close = text.find("):");
  if (close == std::string_view::npos || close == 4 || close > 12) return false;
  for (size_t i = 4; i < close; ++i)
    if (!isxdigit(static_cast<unsigned char>(text[i]))) return false;
  return true;
}

}  // namespace

bool ParseRegistryData(std::string_view given, host::RegistryValue* value, std::string* why) {
  // The prefixes are not case-sensitive ("DWORD:10"): compare and parse them in lower case.
  std::string lowered(given);
  // Lowering stops at the colon, so "SZ:Hello" becomes "sz:Hello" and the text itself keeps its
  // capitals.
  const size_t colon = lowered.find(':');
  if (colon != std::string::npos && colon <= 12)
    for (size_t i = 0; i < colon; ++i) lowered[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(lowered[i])));
  std::string_view text = lowered;
  if (text.rfind("sz:", 0) == 0) {
    // The prefix also lets a string look like another form: "sz:dword:10" stores the text
    // "dword:10".
    text.remove_prefix(3);
    value->type = REG_SZ;
    value->data.assign(text.begin(), text.end());
    return true;
  }
  if (text.rfind("dword:", 0) != 0 && text.rfind("hex:", 0) != 0 && !IsTypedHexPrefix(text)) {
    value->type = REG_SZ;
    value->data.assign(given.begin(), given.end());  // other text stays as written
    return true;
  }
  // The dword and hex forms are those of .reg files: parse them as one.
  if (text.find('\n') != std::string_view::npos) {
    *why = "DATA must be one line";
    return false;
  }
  // The text becomes the data of the key's default value (@). A line break in it could add lines
  // of its own to this document, which is why it was refused above.
  std::string reg = std::string(host::kRegHeader) + "\n[HKEY_LOCAL_MACHINE\\Data]\n@=" + std::string(text) + "\n";
  std::vector<host::RegOperation> operations;
  std::string message;
  if (!NT_SUCCESS(host::ParseRegText(reg, &operations, &message)) || operations.size() != 2 ||
      operations[1].kind != host::RegOperation::Kind::kSetValue) {
    // Keeps only what follows the first ": " of the parser's message; a message without one adds
    // nothing.
    size_t colon = message.find(": ");
    *why = "malformed DATA \"" + std::string(given) + "\"" +
           (colon == std::string::npos ? std::string() : ": " + message.substr(colon + 2));
    return false;
  }
  value->type = operations[1].value.type;
  value->data = operations[1].value.data;
  return true;
}

std::string FormatRegistryData(const host::RegistryValue& value) {
  if (value.type == REG_SZ) return "sz:" + std::string(value.Text());
  return host::FormatRegData(value);
}

// Bytes that are neither a number nor a string are written in stored order, two digits each: 01 FF
// gives "01ff", and empty data gives "".
std::string RegistryDataJson(const host::RegistryValue& value) {
  ULONG dword;
  if (value.GetDword(&dword)) return std::to_string(dword);
  if (value.IsString()) return JsonString(value.Text());
  std::string hex;
  for (uint8_t byte : value.data) {
    char buffer[4];
    snprintf(buffer, sizeof buffer, "%02x", byte);
    hex += buffer;
  }
  return JsonString(hex);
}

}  // namespace orbcam
