/*
 * Allocates and frees the driver and device objects the host needs. Each driver heads a singly
 * linked list of its devices, which creation and deletion keep up to date. The list takes no lock
 * here, so callers must not change it concurrently.
 */
#include "host/io/device_objects.h"

#include <cstring>
#include <new>

#include "host/io/irp_flags.h"

namespace host::io {
namespace {

constexpr size_t kExtensionAlignment = 16;

// Rounds up to a multiple of 16, so that the extension starts aligned: a size of 200 would give
// 208.
size_t ExtensionOffset() { return (sizeof(DEVICE_OBJECT) + kExtensionAlignment - 1) & ~(kExtensionAlignment - 1); }

}  // namespace

PDRIVER_OBJECT CreateDriverObject(std::u16string_view name) {
  auto* driver = new DRIVER_OBJECT{};
  driver->Type = kIoTypeDriver;
  driver->Size = sizeof(DRIVER_OBJECT);
  auto* buffer = new WCHAR[name.size() + 1];
  for (size_t i = 0; i < name.size(); ++i) buffer[i] = static_cast<WCHAR>(name[i]);
  buffer[name.size()] = 0;
  driver->DriverName.Buffer = buffer;
  // Both lengths are in bytes and only the second counts the terminator: three characters give 6
  // and 8.
  driver->DriverName.Length = static_cast<USHORT>(name.size() * sizeof(WCHAR));
  driver->DriverName.MaximumLength = static_cast<USHORT>((name.size() + 1) * sizeof(WCHAR));
  return driver;
}

void DeleteDriverObject(PDRIVER_OBJECT driver) {
  if (driver == nullptr) return;
  delete[] driver->DriverName.Buffer;
  delete driver;
}

PDEVICE_OBJECT CreateDeviceObject(PDRIVER_OBJECT driver, ULONG extensionSize, DEVICE_TYPE type, CCHAR stackSize) {
  if (stackSize < 1) return nullptr;
  const size_t total = ExtensionOffset() + extensionSize;
  void* memory = ::operator new(total, std::align_val_t(kExtensionAlignment));
  std::memset(memory, 0, total);
  auto* device = new (memory) DEVICE_OBJECT{};
  device->Type = kIoTypeDevice;
  // Size is 16 bits wide, so larger totals are capped, not wrapped.
  device->Size = static_cast<USHORT>(total > 0xFFFF ? 0xFFFF : total);
  device->ReferenceCount = 1;
  device->DriverObject = driver;
  device->DeviceType = type;
  device->StackSize = stackSize;
  device->DeviceExtension = extensionSize > 0 ? static_cast<unsigned char*>(memory) + ExtensionOffset() : nullptr;
  if (driver != nullptr) {
    // New devices go to the head of the list.
    device->NextDevice = driver->DeviceObject;
    driver->DeviceObject = device;
  }
  return device;
}

void DeleteDeviceObject(PDEVICE_OBJECT device) {
  if (device == nullptr) return;
  if (PDRIVER_OBJECT driver = device->DriverObject) {
    // Walks the links, not the devices, so removing the first needs no special case.
    for (PDEVICE_OBJECT* link = &driver->DeviceObject; *link != nullptr; link = &(*link)->NextDevice) {
      if (*link == device) {
        *link = device->NextDevice;
        break;
      }
    }
  }
  // Placement new on aligned memory calls for an explicit destructor and a delete with the same
  // alignment.
  device->~DEVICE_OBJECT();
  ::operator delete(device, std::align_val_t(kExtensionAlignment));
}

}  // namespace host::io
