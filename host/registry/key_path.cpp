/*
 * Turns the spellings of a registry key into one list of parts and back into text. ParseKeyPath
 * matches the root against a small hive table, then checks the subkeys; success leaves at least
 * two parts, a refusal leaves none. KeyPath's methods rebuild paths from that list. KeyPathFault
 * runs its own checks over text that was refused, so the limits in both must stay in step.
 */
#include "host/registry/key_path.h"

#include "host/registry/text_encoding.h"

namespace host {
namespace {

struct Hive {
  const char* native;                // second part of the native path
  const char* regForm;               // the .reg root
  const char* shortForm;             // accepted abbreviation
};

// The hives this store keeps. The driver only uses MACHINE; applications may keep per-user data.
constexpr Hive kHives[] = {
    {"MACHINE", "HKEY_LOCAL_MACHINE", "HKLM"},
    {"USER", "HKEY_USERS", "HKU"},
};

bool EqualsFolded(std::string_view a, std::string_view b) { return FoldCase(a) == FoldCase(b); }

// Length is counted in characters, not bytes: UTF-8 continuation bytes (10xxxxxx) are skipped, so
// a two-byte letter counts as one.
bool IsValidKeyName(std::string_view name) {
  if (name.empty() || !IsValidUtf8(name)) return false;
  size_t characters = 0;
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7F || c == '\\') return false;
    if ((c & 0xC0) != 0x80) ++characters;
  }
  return characters <= kMaxRegistryNameLength;
}

// Returns one part more than there are separators, so the result is never empty and callers may
// read the first part unchecked. A doubled backslash gives an empty part, which IsValidKeyName
// later refuses.
std::vector<std::string_view> Split(std::string_view text) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    size_t end = text.find('\\', start);
    if (end == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

}  // namespace

std::string KeyPath::Native() const {
  std::string out;
  for (const std::string& part : parts) {
    out.push_back('\\');
    out += part;
  }
  return out;
}

std::string KeyPath::Folded() const { return FoldCase(Native()); }

std::string KeyPath::RegForm() const { return NativeToRegForm(Native()); }

// Stops at the hive: the parent of a hive is the hive itself, so a loop that climbs must test
// IsHive to end.
KeyPath KeyPath::Parent() const {
  KeyPath parent = *this;
  if (parent.parts.size() > 2) parent.parts.pop_back();
  return parent;
}

NTSTATUS ParseKeyPath(std::string_view text, KeyPath* out) {
  out->parts.clear();
  while (text.size() > 1 && text.back() == '\\') text.remove_suffix(1);
  if (text.empty()) return STATUS_OBJECT_NAME_INVALID;

  std::vector<std::string_view> pieces;
  std::string_view hiveName;
  if (text.front() == '\\') {
    pieces = Split(text.substr(1));
    if (pieces.size() < 2 || !EqualsFolded(pieces[0], "Registry")) return STATUS_OBJECT_NAME_INVALID;
    hiveName = pieces[1];
    const Hive* found = nullptr;
    for (const Hive& hive : kHives)
      if (EqualsFolded(hiveName, hive.native)) found = &hive;
    if (found == nullptr) return STATUS_OBJECT_NAME_INVALID;
    // The root is respelled from the table while subkeys keep their case: "\registry\machine\Foo"
    // becomes Registry, MACHINE, Foo.
    out->parts = {"Registry", found->native};
    pieces.erase(pieces.begin(), pieces.begin() + 2);
  } else {
    pieces = Split(text);
    const Hive* found = nullptr;
    for (const Hive& hive : kHives)
      if (EqualsFolded(pieces[0], hive.regForm) || EqualsFolded(pieces[0], hive.shortForm)) found = &hive;
    if (found == nullptr) return STATUS_OBJECT_NAME_INVALID;
    out->parts = {"Registry", found->native};
    pieces.erase(pieces.begin());
  }
  // The root pieces are already removed, so this counts levels below the hive: 512 pass, 513 fail.
  if (pieces.size() > kMaxRegistryDepth) {
    out->parts.clear();
    return STATUS_OBJECT_NAME_INVALID;
  }
  for (std::string_view piece : pieces) {
    if (!IsValidKeyName(piece)) {
      out->parts.clear();
      return STATUS_OBJECT_NAME_INVALID;
    }
    out->parts.emplace_back(piece);
  }
  return STATUS_SUCCESS;
}

bool IsValidValueName(std::string_view name) {
  if (!IsValidUtf8(name)) return false;
  size_t characters = 0;
  for (unsigned char c : name) {
    if (c == 0 || c == '\r' || c == '\n') return false;
    if ((c & 0xC0) != 0x80) ++characters;
  }
  // Value names may be longer than key names on the platform, but not without bound.
  return characters <= 16383;
}

std::string NativeToRegForm(std::string_view native) {
  for (const Hive& hive : kHives) {
    std::string prefix = std::string("\\Registry\\") + hive.native;
    // The prefix must be followed by a backslash or the end; otherwise "\Registry\USERS" would
    // match USER and come out as "HKEY_USERSS".
    if (native.size() >= prefix.size() && EqualsFolded(native.substr(0, prefix.size()), prefix) &&
        (native.size() == prefix.size() || native[prefix.size()] == '\\'))
      return std::string(hive.regForm) + std::string(native.substr(prefix.size()));
  }
  return std::string(native);
}

}  // namespace host

namespace host {

// Expects text that was refused: a valid path would also be called an invalid key name. Depth is
// tested first, then name length; other causes share the last message.
std::string KeyPathFault(std::string_view text) {
  constexpr size_t kQuoted = 60;
  std::string quoted(text.substr(0, kQuoted));
  // Not cut inside a UTF-8 sequence.
  while (text.size() > kQuoted && !quoted.empty() && (static_cast<unsigned char>(quoted.back()) & 0xC0) == 0x80)
    quoted.pop_back();
  // The loop stops at the lead byte of the last multi-byte character; it goes too, so that
  // character is dropped whole even if it fitted.
  if (text.size() > kQuoted && !quoted.empty() && static_cast<unsigned char>(quoted.back()) >= 0xC0) quoted.pop_back();
  quoted = "\"" + quoted + (text.size() > kQuoted ? "...\"" : "\"");
  const bool native = !text.empty() && text.front() == '\\';
  const std::vector<std::string_view> pieces = Split(native ? text.substr(1) : text);
  // Native text spends two pieces on its root and .reg text one, so the bounds are 514 and 513.
  if (pieces.size() > kMaxRegistryDepth + (native ? 2 : 1))
    return "key " + quoted + " is deeper than " + std::to_string(kMaxRegistryDepth) + " levels";
  for (std::string_view piece : pieces) {
    size_t characters = 0;
    for (unsigned char c : piece)
      if ((c & 0xC0) != 0x80) ++characters;
    if (characters > kMaxRegistryNameLength)
      return "key " + quoted + " has a name longer than " + std::to_string(kMaxRegistryNameLength) + " characters";
  }
  return "invalid key name " + quoted;
}

}  // namespace host
