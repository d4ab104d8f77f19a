/*
 * Sends one request block down to the bus and waits for it. Submit wraps the block in an I/O
 * request packet tied to event_ and status_. On normal completion the I/O manager sees to both and
 * frees the packet; a cancelled one goes through OnCancelled, which fills them by hand and leaves
 * the freeing to the destructor.
 */
#include "tests/usb/urb_client.h"

#include <cstring>

namespace orbcam_test {

PendingUrb::PendingUrb(PDEVICE_OBJECT lower, PURB urb) : lower_(lower), urb_(urb) {
  KeInitializeEvent(&event_, NotificationEvent, FALSE);
}

PendingUrb::~PendingUrb() {
  if (keptAfterCancel_ && irp_ != nullptr) IoFreeIrp(irp_);
}

// Invoked only for a cancelled packet, as the driver's synchronous submission does: the packet stays
// with the caller, who frees it.
NTSTATUS PendingUrb::OnCancelled(PDEVICE_OBJECT, PIRP irp, PVOID context) {
  auto* self = static_cast<PendingUrb*>(context);
  self->keptAfterCancel_ = true;
  self->status_ = irp->IoStatus;
  // Set last: once the event is signalled, Wait can return and the object may be destroyed.
  KeSetEvent(&self->event_, IO_NO_INCREMENT, FALSE);
  return STATUS_MORE_PROCESSING_REQUIRED;
}

NTSTATUS PendingUrb::Submit() {
  irp_ = IoBuildDeviceIoControlRequest(IOCTL_INTERNAL_USB_SUBMIT_URB, lower_, nullptr, 0, nullptr, 0, TRUE, &event_,
                                       &status_);
  if (irp_ == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp_);
  next->Parameters.Others.Argument1 = urb_;
  IoSetCompletionRoutine(irp_, OnCancelled, this, FALSE, FALSE, TRUE);
  const NTSTATUS status = IoCallDriver(lower_, irp_);
  if (status != STATUS_PENDING) status_.Status = status;
  return status;
}

NTSTATUS PendingUrb::Wait(int64_t timeout) {
  LARGE_INTEGER t;
  // A negative kernel timeout is relative to now; the null pointer passed for 0 waits forever.
  t.QuadPart = -timeout;
  if (KeWaitForSingleObject(&event_, Executive, KernelMode, FALSE, timeout > 0 ? &t : nullptr) == STATUS_TIMEOUT)
    return STATUS_TIMEOUT;
  return status_.Status;
}

NTSTATUS SubmitAndWait(PDEVICE_OBJECT lower, PURB urb) {
  PendingUrb pending(lower, urb);
  pending.Submit();
  return pending.Wait();
}

void BuildVendorRequest(PURB urb, bool in, uint8_t request, uint16_t value, uint16_t index, void* buffer,
                        uint32_t length) {
  // Clears the fields the builder leaves alone. The block must have room for this whole structure.
  std::memset(urb, 0, sizeof(struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST));
  UsbBuildVendorRequest(urb, URB_FUNCTION_VENDOR_INTERFACE,
                        static_cast<USHORT>(sizeof(struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST)),
                        in ? USBD_TRANSFER_DIRECTION_IN : 0, 0, request, value, index, buffer, nullptr, length, nullptr);
}

}  // namespace orbcam_test
