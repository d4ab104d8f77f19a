#include "host/files/files_root.h"

#include <mutex>

namespace host {
namespace {

std::mutex rootMutex;  // guards filesRoot: set by the host, read by the driver's threads
std::string filesRoot;

bool EqualsAsciiFolded(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

// The prefixes that name drive C: in the object namespace.
constexpr std::string_view kDrivePrefixes[] = {"\\DosDevices\\C:\\", "\\??\\C:\\"};

// Characters the platform's file systems refuse in a name.
bool IsRefusedCharacter(unsigned char c) {
  if (c < 0x20 || c == 0x7F) return true;
  switch (c) {
    case ':':  // a drive or an alternate data stream
    case '*':
    case '?':
    case '"':
    case '<':
    case '>':
    case '|': return true;
    default: return false;
  }
}

}  // namespace

void SetFilesRoot(const std::string& folder) {
  std::lock_guard<std::mutex> lock(rootMutex);
  filesRoot = folder;
}

std::string FilesRoot() {
  std::lock_guard<std::mutex> lock(rootMutex);
  return filesRoot;
}

NTSTATUS MapDosDevicesName(std::string_view objectName, std::vector<std::string>* components) {
  components->clear();
  std::string_view rest;
  bool matched = false;
  for (std::string_view prefix : kDrivePrefixes) {
    if (objectName.size() >= prefix.size() && EqualsAsciiFolded(objectName.substr(0, prefix.size()), prefix)) {
      rest = objectName.substr(prefix.size());
      matched = true;
      break;
    }
  }
  if (!matched || rest.empty()) return STATUS_OBJECT_NAME_INVALID;
  size_t start = 0;
  while (start <= rest.size()) {
    size_t end = rest.find_first_of("\\/", start);
    if (end == std::string_view::npos) end = rest.size();
    std::string_view part = rest.substr(start, end - start);
    if (part.empty() || part == "." || part == ".." || part.size() > 255) {
      components->clear();
      return STATUS_OBJECT_NAME_INVALID;
    }
    for (unsigned char c : part) {
      if (IsRefusedCharacter(c)) {
        components->clear();
        return STATUS_OBJECT_NAME_INVALID;
      }
    }
    // The platform ignores trailing dots and spaces; a name of only those would alias its folder.
    if (part.find_first_not_of(". ") == std::string_view::npos) {
      components->clear();
      return STATUS_OBJECT_NAME_INVALID;
    }
    components->emplace_back(part);
    start = end + 1;
  }
  return STATUS_SUCCESS;
}

}  // namespace host
