#include "host/registry/reg_text.h"

#include <stdio.h>

#include "host/registry/text_encoding.h"

namespace host {
namespace {

// The editor wraps hex data after about 80 columns and indents continuation lines by two spaces.
constexpr size_t kWrapColumn = 76;

// A string the quoted form can carry without loss: valid UTF-8 without control characters (a line
// break would end the line, a NUL the string).
bool QuotableString(std::string_view text) {
  if (!IsValidUtf8(text)) return false;
  for (unsigned char c : text)
    if (c < 0x20 && c != '\t') return false;
  return true;
}

// Strings written in hex form are UTF-16LE with a terminator, as the platform stores them.
std::vector<uint8_t> StringBytes(std::string_view text) {
  std::u16string wide;
  Utf8ToUtf16(text, &wide);
  std::vector<uint8_t> bytes;
  for (char16_t unit : wide) {
    bytes.push_back(static_cast<uint8_t>(unit & 0xFF));
    bytes.push_back(static_cast<uint8_t>(unit >> 8));
  }
  bytes.push_back(0);
  bytes.push_back(0);
  return bytes;
}

std::string HexPrefix(ULONG type) {
  if (type == REG_BINARY) return "hex:";
  char buffer[24];
  snprintf(buffer, sizeof buffer, "hex(%x):", static_cast<unsigned>(type));
  return buffer;
}

void AppendHex(std::string* out, const std::vector<uint8_t>& bytes, size_t column, bool wrap) {
  for (size_t i = 0; i < bytes.size(); ++i) {
    char token[4];
    snprintf(token, sizeof token, "%02x", bytes[i]);
    *out += token;
    column += 2;
    if (i + 1 == bytes.size()) break;
    out->push_back(',');
    ++column;
    if (wrap && column >= kWrapColumn) {
      *out += "\\\n  ";
      column = 2;
    }
  }
}

bool UsesQuotedForm(const RegistryValue& value) { return value.type == REG_SZ && QuotableString(value.Text()); }

std::vector<uint8_t> HexBytes(const RegistryValue& value) {
  // A REG_SZ or REG_EXPAND_SZ kept as valid UTF-8 is written as UTF-16; anything else as stored.
  if (value.IsString() && IsValidUtf8(value.Text())) return StringBytes(value.Text());
  return value.data;
}

std::string FormatData(const RegistryValue& value, size_t column, bool wrap) {
  ULONG dword;
  if (value.GetDword(&dword)) {
    char buffer[20];
    snprintf(buffer, sizeof buffer, "dword:%08x", static_cast<unsigned>(dword));
    return buffer;
  }
  if (UsesQuotedForm(value)) return QuoteRegString(value.Text());
  // REG_DWORD of another size keeps its type and bytes through hex(4).
  ULONG type = value.type;
  if (value.type == REG_SZ && !IsValidUtf8(value.Text())) type = REG_BINARY;
  std::string out = HexPrefix(type);
  AppendHex(&out, HexBytes(value), column + out.size(), wrap);
  return out;
}

}  // namespace

std::string QuoteRegString(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

std::string FormatRegData(const RegistryValue& value) { return FormatData(value, 0, false); }

std::string FormatRegValue(const RegistryValue& value) {
  std::string out = value.name.empty() ? "@" : QuoteRegString(value.name);
  out.push_back('=');
  out += FormatData(value, out.size(), true);
  return out;
}

void AppendRegSection(std::string* out, const KeyPath& key, const std::vector<RegistryValue>& values) {
  *out += "[" + key.RegForm() + "]\n";
  for (const RegistryValue& value : values) *out += FormatRegValue(value) + "\n";
  out->push_back('\n');
}

}  // namespace host
