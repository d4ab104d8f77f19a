// Loading a minidriver: the entry registers with the class, which keeps a copy of the block.
#include "host/stream/stream_driver.h"

#include <mutex>
#include <unordered_map>

namespace host::stream {
namespace {

// Links StreamClassRegisterAdapter, which receives just the driver object pointer, with the
// StreamDriver whose constructor is running the entry.
struct RegistrationBook {
  std::mutex mutex;
  std::unordered_map<PVOID, HW_INITIALIZATION_DATA> byDriverObject;
};

RegistrationBook& Registrations() {
  static auto* book = new RegistrationBook;
  return *book;
}

}  // namespace

StreamDriver::StreamDriver(DriverEntryRoutine entry, std::u16string registryPath)
    : registryPath_(std::move(registryPath)) {
  driverObject_.Type = 4;  // IO_TYPE_DRIVER
  driverObject_.Size = sizeof(DRIVER_OBJECT);
  // The string borrows registryPath_'s buffer, so that member must not be changed while the string
  // is in use. Length is in bytes: with a 2-byte WCHAR, 10 characters give 20.
  registryPathString_.Buffer = reinterpret_cast<PWSTR>(registryPath_.data());
  registryPathString_.Length = static_cast<USHORT>(registryPath_.size() * sizeof(WCHAR));
  registryPathString_.MaximumLength = registryPathString_.Length;
  if (entry == nullptr) {
    loadStatus_ = STATUS_INVALID_PARAMETER;
    return;
  }
  // Runs without the registration lock, because the entry calls StreamClassRegisterAdapter, which
  // takes the same mutex; holding it here would deadlock.
  loadStatus_ = entry(&driverObject_, &registryPathString_);
  if (!NT_SUCCESS(loadStatus_)) return;

  std::lock_guard<std::mutex> lock(Registrations().mutex);
  auto it = Registrations().byDriverObject.find(&driverObject_);
  if (it == Registrations().byDriverObject.end()) {
    loadStatus_ = STATUS_UNSUCCESSFUL;  // the entry never registered
    return;
  }
  registration_ = it->second;
  // Serialised delivery is not offered: the host calls the minidriver from any caller's thread.
  if (registration_.HwReceivePacket == nullptr || !registration_.TurnOffSynchronization)
    loadStatus_ = STATUS_NOT_SUPPORTED;
}

// Removes the entry so that a later driver object at the same address cannot pick up this
// registration.
StreamDriver::~StreamDriver() {
  std::lock_guard<std::mutex> lock(Registrations().mutex);
  Registrations().byDriverObject.erase(&driverObject_);
}

}  // namespace host::stream

extern "C" NTSTATUS StreamClassRegisterAdapter(PVOID Argument1, PVOID Argument2,
                                               PHW_INITIALIZATION_DATA HwInitializationData) {
  if (Argument1 == nullptr || HwInitializationData == nullptr) return STATUS_INVALID_PARAMETER;
  // The copy below reads a whole HW_INITIALIZATION_DATA, so a block that declares another size is
  // refused first.
  if (HwInitializationData->HwInitializationDataSize != sizeof(HW_INITIALIZATION_DATA))
    return STATUS_INVALID_PARAMETER;
  auto& book = host::stream::Registrations();
  std::lock_guard<std::mutex> lock(book.mutex);
  // A repeated call for the same driver object replaces the earlier block, so the last one counts.
  // The copy lets the entry build its block on the stack.
  book.byDriverObject[Argument1] = *HwInitializationData;
  return STATUS_SUCCESS;
}
