// The driver's side of a request block in bus tests: a packet built by the I/O manager, passed to
// the bus, waited for on an event.
#pragma once

#include <cstdint>
#include <vector>

#include "driver/platform/usb.h"

namespace orbcam_test {

// One request block in flight. Submit, then Wait; the object must stay alive until the packet has
// completed (Wait returned something other than STATUS_TIMEOUT).
class PendingUrb {
 public:
  PendingUrb(PDEVICE_OBJECT lower, PURB urb);
  ~PendingUrb();
  // The status IofCallDriver returned.
  NTSTATUS Submit();
  // Waits up to `timeout` (100-ns units, 0 = forever) and returns the packet's final status, or
  // STATUS_TIMEOUT.
  NTSTATUS Wait(int64_t timeout = 0);
  PIRP Irp() const { return irp_; }

 private:
  static NTSTATUS OnCancelled(PDEVICE_OBJECT, PIRP irp, PVOID context);
  PDEVICE_OBJECT lower_;
  PURB urb_;
  KEVENT event_;
  IO_STATUS_BLOCK status_{};
  PIRP irp_ = nullptr;
  bool keptAfterCancel_ = false;  // the completion routine kept the packet: freed here
};

// Submits and waits without limit.
NTSTATUS SubmitAndWait(PDEVICE_OBJECT lower, PURB urb);

// Request blocks the tests build. The storage is never smaller than the URB union, so that the
// compiler sees every access through a PURB inside it; `size` is the length the block claims.
struct UrbBuffer {
  explicit UrbBuffer(size_t length) : size(length), storage(length > sizeof(URB) ? length : sizeof(URB), 0) {}
  PURB Get() { return reinterpret_cast<PURB>(storage.data()); }
  size_t size;
  std::vector<uint8_t> storage;
};

void BuildVendorRequest(PURB urb, bool in, uint8_t request, uint16_t value, uint16_t index, void* buffer,
                        uint32_t length);

}  // namespace orbcam_test
