// Kernel handles on the host: every HANDLE the layer gives out points to one of these, and ZwClose
// deletes it.
#pragma once

namespace host {

struct KernelHandle {
  virtual ~KernelHandle() = default;
};

}  // namespace host
