/*
 * Turns .reg text into a list of changes without applying them. ParseRegText settles the encoding,
 * cuts the text into numbered lines and hands them to a Parser, whose Run checks the header and
 * sends each line to the section or value reader. A section line sets the current key, which later
 * value lines copy into their operations, so order matters. Hex data may span lines, so its reader
 * moves Run's line index forward. The first fault ends the parse, and the caller then gets an
 * empty list.
 */
#include <stdio.h>

#include "host/registry/reg_text.h"
#include "host/registry/text_encoding.h"

namespace host {
namespace {

// A view into the text being parsed, not a copy; that text must outlive the Parser.
struct Line {
  int number;
  std::string_view text;
};

// Strips a carriage return at the end only, which is what lets files with CRLF line ends parse
// like those with LF.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Lowers only `s`, so `prefix` must be given in lower case: "DWORD:" matches "dword:", but nothing
// matches a prefix with capitals.
bool StartsWithFolded(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char a = s[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (a != prefix[i]) return false;
  }
  return true;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// 1 to `maxDigits` hex digits, the whole of `s`.
bool ParseHexNumber(std::string_view s, size_t maxDigits, ULONG* value) {
  if (s.empty() || s.size() > maxDigits) return false;
  ULONG v = 0;
  for (char c : s) {
    int d = HexDigit(c);
    if (d < 0) return false;
    // Each digit shifts the earlier ones up four bits: "2a" gives 2, then 0x2a (42). The length
    // check above keeps eight digits within 32 bits.
    v = (v << 4) | static_cast<ULONG>(d);
  }
  *value = v;
  return true;
}

class Parser {
 public:
  Parser(std::vector<Line> lines, std::vector<RegOperation>* operations, std::string* message)
      : lines_(std::move(lines)), operations_(operations), message_(message) {}

  NTSTATUS Run();

 private:
  NTSTATUS Fail(int line, const std::string& what) {
    if (message_ != nullptr) *message_ = "line " + std::to_string(line) + ": " + what;
    return STATUS_INVALID_PARAMETER;
  }
  NTSTATUS ParseSection(const Line& line, std::string_view text);
  NTSTATUS ParseValue(size_t* index, std::string_view text);
  // Reads a quoted string at the start of `*text` and advances past it.
  NTSTATUS ParseQuoted(int line, std::string_view* text, std::string* out);
  NTSTATUS ParseHexData(size_t* index, std::string_view rest, std::vector<uint8_t>* bytes);

  std::vector<Line> lines_;
  std::vector<RegOperation>* operations_;
  std::string* message_;
  // These three describe the latest [key] line. ParseSection sets them together, and ParseValue
  // relies on them to accept or refuse a value.
  bool inSection_ = false;
  bool sectionDeleted_ = false;
  KeyPath section_;
};

NTSTATUS Parser::Run() {
  size_t index = 0;
  while (index < lines_.size() && Trim(lines_[index].text).empty()) ++index;
  if (index == lines_.size()) return Fail(1, "expected \"" + std::string(kRegHeader) + "\"");
  std::string_view header = Trim(lines_[index].text);
  // REGEDIT4 files are the older editor's; their content differs only in not using UTF-16 strings.
  if (header != kRegHeader && header != "REGEDIT4")
    return Fail(lines_[index].number, "expected \"" + std::string(kRegHeader) + "\"");
  // ParseValue may advance the index over continuation lines; the increment here then steps past
  // the last one it used.
  for (++index; index < lines_.size(); ++index) {
    const Line& line = lines_[index];
    std::string_view text = Trim(line.text);
    if (text.empty() || text.front() == ';') continue;
    // Comments are skipped before this check, so a comment in another encoding does not stop the
    // import.
    if (!IsValidUtf8(text)) return Fail(line.number, "text is not valid UTF-8");
    NTSTATUS status;
    if (text.front() == '[') {
      status = ParseSection(line, text);
    } else if (text.front() == '"' || text.front() == '@') {
      status = ParseValue(&index, text);
    } else {
      status = Fail(line.number, "expected a [key] line or a \"name\"=value line");
    }
    if (!NT_SUCCESS(status)) return status;
  }
  return STATUS_SUCCESS;
}

// Only the last character is tested for ']', so a key name may itself contain one. Spaces inside
// the brackets are not trimmed and count as part of the name.
NTSTATUS Parser::ParseSection(const Line& line, std::string_view text) {
  if (text.size() < 2 || text.back() != ']') return Fail(line.number, "expected ']' at the end of the key line");
  std::string_view name = text.substr(1, text.size() - 2);
  bool deleted = !name.empty() && name.front() == '-';
  if (deleted) name.remove_prefix(1);
  KeyPath key;
  if (!NT_SUCCESS(ParseKeyPath(name, &key))) return Fail(line.number, KeyPathFault(name));
  if (key.IsHive() && deleted) return Fail(line.number, "a root key cannot be deleted");
  RegOperation op;
  op.kind = deleted ? RegOperation::Kind::kDeleteKey : RegOperation::Kind::kCreateKey;
  // Copied here because the same key is moved into section_ below. A section without values still
  // yields an operation, so an empty key gets created.
  op.key = key;
  op.line = line.number;
  operations_->push_back(std::move(op));
  inSection_ = true;
  sectionDeleted_ = deleted;
  section_ = std::move(key);
  return STATUS_SUCCESS;
}

// The caller must have seen the opening quote, as reading starts at index 1. For "a\"b"=1 it
// returns a"b and leaves =1 in `*text`.
NTSTATUS Parser::ParseQuoted(int line, std::string_view* text, std::string* out) {
  out->clear();
  size_t i = 1;  // past the opening quote
  while (true) {
    if (i >= text->size()) return Fail(line, "unterminated string (missing '\"')");
    char c = (*text)[i];
    if (c == '"') break;
    if (c == '\\') {
      if (i + 1 >= text->size()) return Fail(line, "unterminated string (missing '\"')");
      char next = (*text)[i + 1];
      if (next != '\\' && next != '"') return Fail(line, std::string("unknown escape \"\\") + next + "\" in string");
      out->push_back(next);
      i += 2;
      continue;
    }
    out->push_back(c);
    ++i;
  }
  // `i` is at the closing quote here, so one more character is removed.
  text->remove_prefix(i + 1);
  return STATUS_SUCCESS;
}

NTSTATUS Parser::ParseValue(size_t* index, std::string_view text) {
  // Taken before hex data can move the index, so the operation and later faults name the line
  // where the value starts.
  const int number = lines_[*index].number;
  if (!inSection_) return Fail(number, "value outside a [key] section");
  if (sectionDeleted_) return Fail(number, "value under a deleted key ([-...] section)");

  RegOperation op;
  op.key = section_;
  op.line = number;
  // The name stays empty, which stands for the key's default value.
  if (text.front() == '@') {
    text.remove_prefix(1);
  } else {
    NTSTATUS status = ParseQuoted(number, &text, &op.value.name);
    if (!NT_SUCCESS(status)) return status;
    if (!IsValidValueName(op.value.name)) return Fail(number, "invalid value name");
  }
  text = Trim(text);
  if (text.empty() || text.front() != '=') return Fail(number, "expected '=' after the value name");
  text = Trim(text.substr(1));

  if (text == "-") {
    op.kind = RegOperation::Kind::kDeleteValue;
  } else if (!text.empty() && text.front() == '"') {
    std::string data;
    NTSTATUS status = ParseQuoted(number, &text, &data);
    if (!NT_SUCCESS(status)) return status;
    if (!Trim(text).empty()) return Fail(number, "unexpected text after the string");
    op.kind = RegOperation::Kind::kSetValue;
    op.value.type = REG_SZ;
    // Strings are held as UTF-8 without a terminator; the hex(1) and hex(2) branch below converts
    // to the same form.
    op.value.data.assign(data.begin(), data.end());
  } else if (StartsWithFolded(text, "dword:")) {
    ULONG value;
    if (!ParseHexNumber(text.substr(6), 8, &value)) return Fail(number, "expected 1 to 8 hex digits after dword:");
    // Saved first because the assignment below replaces the whole value, name included.
    std::string name = op.value.name;
    op.kind = RegOperation::Kind::kSetValue;
    op.value = RegistryValue::Dword(name, value);
  } else if (StartsWithFolded(text, "hex")) {
    std::string_view rest = text.substr(3);
    // Plain "hex:" means binary. In "hex(2):" the closing bracket is at index 2 of "(2):", so the
    // one character between is parsed as the type.
    ULONG type = REG_BINARY;
    if (!rest.empty() && rest.front() == '(') {
      size_t close = rest.find(')');
      if (close == std::string_view::npos || !ParseHexNumber(rest.substr(1, close - 1), 8, &type))
        return Fail(number, "expected hex(TYPE): with TYPE in hex");
      rest.remove_prefix(close + 1);
    }
    if (rest.empty() || rest.front() != ':') return Fail(number, "expected ':' after hex");
    rest.remove_prefix(1);
    std::vector<uint8_t> bytes;
    NTSTATUS status = ParseHexData(index, rest, &bytes);
    if (!NT_SUCCESS(status)) return status;
    op.kind = RegOperation::Kind::kSetValue;
    op.value.type = type;
    if (type == REG_SZ || type == REG_EXPAND_SZ) {
      // The platform's strings: UTF-16LE, normally with a terminator that is not part of the text.
      if (bytes.size() % 2 != 0) return Fail(number, "string data has an odd number of bytes");
      std::u16string wide;
      for (size_t i = 0; i + 1 < bytes.size(); i += 2)
        wide.push_back(static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8)));
      // Drops one terminator at most: bytes 41,00,00,00 give "A", and data without a terminator is
      // kept whole.
      if (!wide.empty() && wide.back() == 0) wide.pop_back();
      std::string utf8;
      if (!Utf16ToUtf8(reinterpret_cast<const WCHAR*>(wide.data()), wide.size(), &utf8))
        return Fail(number, "string data is not valid UTF-16");
      op.value.data.assign(utf8.begin(), utf8.end());
    } else {
      // Other types, multi-strings included, keep their bytes exactly as written.
      op.value.data = std::move(bytes);
    }
  } else {
    return Fail(number, "expected a \"string\", dword:, hex: or - after '='");
  }
  operations_->push_back(std::move(op));
  return STATUS_SUCCESS;
}

// Each pass reads one physical line. Empty data on the first line is valid and gives a zero-length
// value, while a blank continuation line is a fault.
NTSTATUS Parser::ParseHexData(size_t* index, std::string_view rest, std::vector<uint8_t>* bytes) {
  for (bool first = true;; first = false) {
    const int number = lines_[*index].number;
    std::string_view piece = Trim(rest);
    if (!first && piece.empty()) return Fail(number, "expected hex bytes after the line continuation");
    bool continued = !piece.empty() && piece.back() == '\\';
    if (continued) piece = Trim(piece.substr(0, piece.size() - 1));
    // Bytes separated by commas; a comma may end a piece that continues on the next line.
    size_t start = 0;
    // For "01,02,\" the piece is "01,02,": the second comma puts `start` at the end, and the loop
    // stops with two bytes read. In "01,,02" the empty token fails as a hex byte.
    while (start < piece.size()) {
      size_t comma = piece.find(',', start);
      std::string_view token = Trim(piece.substr(start, comma == std::string_view::npos ? piece.npos : comma - start));
      ULONG byte;
      if (!ParseHexNumber(token, 2, &byte)) return Fail(number, "expected a hex byte, found \"" + std::string(token) + "\"");
      bytes->push_back(static_cast<uint8_t>(byte));
      if (comma == std::string_view::npos) {
        start = piece.size();
        // The last byte had no comma, so joining the next line would run two bytes together.
        if (continued) return Fail(number, "expected ',' before the line continuation");
      } else {
        start = comma + 1;
        if (start == piece.size() && !continued) return Fail(number, "expected a hex byte after ','");
      }
    }
    if (!continued) return STATUS_SUCCESS;
    if (*index + 1 >= lines_.size()) return Fail(number, "the line continues past the end of the file");
    // Moves the caller's index too; otherwise Run would read the continuation again as a line of
    // its own and refuse it.
    ++*index;
    rest = lines_[*index].text;
  }
}

bool DecodeUtf16File(std::string_view text, std::string* out) {
  std::u16string wide;
  // Starts after the two-byte mark and joins pairs low byte first. The unsigned casts keep bytes
  // from 0x80 up from sign-extending into the other half.
  for (size_t i = 2; i + 1 < text.size(); i += 2)
    wide.push_back(static_cast<char16_t>(static_cast<unsigned char>(text[i]) |
                                         (static_cast<unsigned char>(text[i + 1]) << 8)));
  // An odd length means a cut-off last unit, which the loop left out, so the file is refused.
  return text.size() % 2 == 0 && Utf16ToUtf8(reinterpret_cast<const WCHAR*>(wide.data()), wide.size(), out);
}

}  // namespace

NTSTATUS ParseRegText(std::string_view text, std::vector<RegOperation>* operations, std::string* message) {
  operations->clear();
  // Declared at this level because `text` and the line views may point into it until Run returns.
  std::string decoded;
  if (text.size() >= 2 && static_cast<unsigned char>(text[0]) == 0xFF && static_cast<unsigned char>(text[1]) == 0xFE) {
    if (!DecodeUtf16File(text, &decoded)) {
      if (message != nullptr) *message = "line 1: the UTF-16 text is malformed";
      return STATUS_INVALID_PARAMETER;
    }
    text = decoded;
  } else if (text.substr(0, 3) == "\xEF\xBB\xBF") {
    text.remove_prefix(3);
  }
  std::vector<Line> lines;
  int number = 1;
  size_t start = 0;
  // The `<=` makes empty text yield one empty line, so Run reports a missing header; text ending
  // in a newline also yields a last empty line.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    lines.push_back({number++, text.substr(start, end - start)});
    start = end + 1;
  }
  // Collected apart from the caller's list, so operations read before a fault are never handed
  // out.
  std::vector<RegOperation> parsed;
  Parser parser(std::move(lines), &parsed, message);
  NTSTATUS status = parser.Run();
  if (NT_SUCCESS(status)) *operations = std::move(parsed);
  return status;
}

}  // namespace host
