// A minidriver loaded into the host's stream class: its driver object, registry path and the
// registration block its entry handed to StreamClassRegisterAdapter.
#pragma once

#include <string>

#include "driver/platform/stream.h"

namespace host::stream {

using DriverEntryRoutine = NTSTATUS (*)(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath);

class StreamDriver {
 public:
  // Calls the entry. The host serves only minidrivers that register a receive routine and switch the
  // class's serialisation off; anything else fails the load with STATUS_NOT_SUPPORTED.
  explicit StreamDriver(DriverEntryRoutine entry,
                        std::u16string registryPath = u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\orbcam");
  ~StreamDriver();
  StreamDriver(const StreamDriver&) = delete;
  StreamDriver& operator=(const StreamDriver&) = delete;

  // The entry's status, or the host's refusal of its registration.
  NTSTATUS LoadStatus() const { return loadStatus_; }
  bool Loaded() const { return NT_SUCCESS(loadStatus_); }
  const HW_INITIALIZATION_DATA& Registration() const { return registration_; }
  PDRIVER_OBJECT Object() { return &driverObject_; }

 private:
  DRIVER_OBJECT driverObject_{};
  std::u16string registryPath_;
  UNICODE_STRING registryPathString_{};
  HW_INITIALIZATION_DATA registration_{};
  NTSTATUS loadStatus_ = STATUS_UNSUCCESSFUL;
};

}  // namespace host::stream
