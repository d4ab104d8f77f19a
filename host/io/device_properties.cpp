/*
 * Answers property queries from a table of nodes keyed by physical device object, and version
 * queries from a single packed number. The bus fills the table through SetDeviceNode, and
 * IoGetDeviceProperty builds the requested value from it under the lock. The version is atomic and
 * needs no lock.
 */
#include "host/io/device_properties.h"

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>

namespace host::io {
namespace {

constexpr uint8_t kDefaultWdmMajor = 1;
// The minor number is hexadecimal: with major 1 the packed default is 0x0120.
constexpr uint8_t kDefaultWdmMinor = 0x20;

struct PnpBook {
  std::mutex mutex;  // guards nodes
  std::map<PDEVICE_OBJECT, DeviceNode> nodes;
  std::atomic<uint16_t> wdmVersion{static_cast<uint16_t>(kDefaultWdmMajor << 8 | kDefaultWdmMinor)};
};

PnpBook& Book() {
  static PnpBook* book = new PnpBook;  // never destroyed: driver threads may ask during exit
  return *book;
}

// Appends a zero-terminated wide string.
void AppendString(std::u16string& out, const std::u16string& s) {
  out += s;
  out.push_back(u'\0');
}

// Copies a property value out in the kit's manner: the length needed is always reported; a buffer
// too small gets nothing.
NTSTATUS CopyOut(const std::u16string& value, ULONG bufferLength, PVOID buffer, PULONG resultLength) {
  // Includes the terminators already in value: "ab" with its zero is 3 units, so 6 bytes.
  const size_t bytes = value.size() * sizeof(char16_t);
  if (bytes > 0xFFFFFFFFu) return STATUS_INSUFFICIENT_RESOURCES;
  *resultLength = static_cast<ULONG>(bytes);
  // The needed length is already stored, so a caller can ask with a length of 0 first and allocate
  // from the answer.
  if (bufferLength < bytes) return STATUS_BUFFER_TOO_SMALL;
  if (bytes > 0) std::memcpy(buffer, value.data(), bytes);
  return STATUS_SUCCESS;
}

// Each string ends in a zero and one more closes the list: "A" and "BC" become A, 0, B, C, 0, 0,
// which is 12 bytes.
std::u16string MultiString(const std::vector<std::u16string>& list) {
  std::u16string out;
  for (const auto& s : list) AppendString(out, s);
  out.push_back(u'\0');
  return out;
}

}  // namespace

void SetDeviceNode(PDEVICE_OBJECT physicalDevice, DeviceNode node) {
  std::lock_guard<std::mutex> lock(Book().mutex);
  Book().nodes[physicalDevice] = std::move(node);
}

void RemoveDeviceNode(PDEVICE_OBJECT physicalDevice) {
  std::lock_guard<std::mutex> lock(Book().mutex);
  Book().nodes.erase(physicalDevice);
}

// Major goes in the high byte, so that packed versions compare in order as plain integers.
void SetWdmVersion(uint8_t major, uint8_t minor) { Book().wdmVersion.store(static_cast<uint16_t>(major << 8 | minor)); }

void ResetWdmVersion() { SetWdmVersion(kDefaultWdmMajor, kDefaultWdmMinor); }

}  // namespace host::io

using host::io::DeviceNode;

extern "C" NTSTATUS IoGetDeviceProperty(PDEVICE_OBJECT DeviceObject, DEVICE_REGISTRY_PROPERTY DeviceProperty,
                                        ULONG BufferLength, PVOID PropertyBuffer, PULONG ResultLength) {
  // A null buffer is fine with length 0, which is how a caller asks for the size alone.
  if (ResultLength == nullptr || (PropertyBuffer == nullptr && BufferLength > 0)) return STATUS_INVALID_PARAMETER;
  *ResultLength = 0;
  std::u16string value;
  {
    // The value is built under the lock but copied out after it is released, so the node may be
    // replaced or removed meanwhile without harm to the result.
    auto& book = host::io::Book();
    std::lock_guard<std::mutex> lock(book.mutex);
    auto it = book.nodes.find(DeviceObject);
    // Only physical device objects have properties.
    if (it == book.nodes.end()) return STATUS_INVALID_PARAMETER;
    const DeviceNode& node = it->second;
    switch (DeviceProperty) {
      case DevicePropertyHardwareID:
        // Without this test an empty list would be returned as a lone terminator instead of as an
        // absent property.
        if (node.hardwareIds.empty()) return STATUS_OBJECT_NAME_NOT_FOUND;
        value = host::io::MultiString(node.hardwareIds);
        break;
      case DevicePropertyCompatibleIDs:
        if (node.compatibleIds.empty()) return STATUS_OBJECT_NAME_NOT_FOUND;
        value = host::io::MultiString(node.compatibleIds);
        break;
      case DevicePropertyDeviceDescription:
        if (node.description.empty()) return STATUS_OBJECT_NAME_NOT_FOUND;
        host::io::AppendString(value, node.description);
        break;
      case DevicePropertyDriverKeyName:
        if (node.driverKeyName.empty()) return STATUS_OBJECT_NAME_NOT_FOUND;
        host::io::AppendString(value, node.driverKeyName);
        break;
      default:
        return STATUS_INVALID_PARAMETER;
    }
  }
  return host::io::CopyOut(value, BufferLength, PropertyBuffer, ResultLength);
}

extern "C" BOOLEAN IoIsWdmVersionAvailable(UCHAR MajorVersion, UCHAR MinorVersion) {
  const uint16_t asked = static_cast<uint16_t>(MajorVersion << 8 | MinorVersion);
  // With the default 0x0120, a request for 1 and 0x10 (0x0110) is met, while 1 and 0x30 (0x0130)
  // is not.
  return asked <= host::io::Book().wdmVersion.load() ? TRUE : FALSE;
}
