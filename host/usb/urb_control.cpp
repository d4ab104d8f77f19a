// Control transfers on endpoint 0: descriptor reads, vendor and class requests, and raw control
// transfers with a setup packet.
#include "driver/platform/usb.h"
#include "host/usb/bus_core.h"
#include "host/usb/usbd_status.h"

namespace host::usb {
namespace {

// bmRequestType bits 6..5 (type) and 4..0 (recipient) for each vendor or class function.
struct RequestTypeRow {
  USHORT function;
  uint8_t typeAndRecipient;
};
// The direction bit is absent here because it comes from the transfer flags. For example, 0x21 is
// type 1 (class) shifted left by five, plus recipient 1 (interface).
constexpr RequestTypeRow kRequestTypes[] = {
    {URB_FUNCTION_CLASS_DEVICE, 0x20},   {URB_FUNCTION_CLASS_INTERFACE, 0x21},
    {URB_FUNCTION_CLASS_ENDPOINT, 0x22}, {URB_FUNCTION_CLASS_OTHER, 0x23},
    {URB_FUNCTION_VENDOR_DEVICE, 0x40},  {URB_FUNCTION_VENDOR_INTERFACE, 0x41},
    {URB_FUNCTION_VENDOR_ENDPOINT, 0x42}, {URB_FUNCTION_VENDOR_OTHER, 0x43},
};

uint8_t TypeAndRecipientOf(USHORT function) {
  for (const auto& row : kRequestTypes)
    if (row.function == function) return row.typeAndRecipient;
  // Zero is also the code for a standard request to the device, so a function missing from the
  // table is not reported as an error.
  return 0;
}

// A transfer buffer must be given as an address: this host has no memory descriptors.
USBD_STATUS CheckBuffer(PVOID buffer, PMDL mdl, ULONG length) {
  if (length > 0xFFFF) return USBD_STATUS_INVALID_PARAMETER;  // wLength is 16 bits
  // A zero length needs no buffer. The status tells a caller who gave only an MDL from one who
  // gave nothing.
  if (length > 0 && buffer == nullptr) return mdl != nullptr ? USBD_STATUS_NOT_SUPPORTED : USBD_STATUS_INVALID_PARAMETER;
  return USBD_STATUS_SUCCESS;
}

// The length has to be written through the union member that matches the function; the default
// case covers the class and vendor functions.
void SetControlLength(PURB urb, uint32_t length) {
  switch (urb->UrbHeader.Function) {
    case URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE:
      urb->UrbControlDescriptorRequest.TransferBufferLength = length;
      break;
    case URB_FUNCTION_CONTROL_TRANSFER:
      urb->UrbControlTransfer.TransferBufferLength = length;
      break;
    default:
      urb->UrbControlVendorClassRequest.TransferBufferLength = length;
      break;
  }
}

}  // namespace

// Common last step of the three control paths. The completion writes through the caller's block
// and reads its buffer, so both must stay valid until then.
void BusCore::RunControlRequest(Request* r, const SetupPacket& setup, uint8_t* buffer) {
  const uint16_t room = setup.wLength;
  SubmitControl(r, setup, buffer, [this, r, buffer, room](TransferResult result, uint32_t actual) {
    // The clamp also bounds the trace copy below: if 18 bytes were asked for and 64 reported, 18
    // are copied.
    if (actual > room) actual = room;  // a device cannot report more than was asked for
    // The length and trace data are set for failed transfers too, and before Finish, which ends
    // the request.
    SetControlLength(r->urb, actual);
    if (actual > 0) r->trace.data.assign(buffer, buffer + actual);
    Finish(r, UsbdStatusOf(result));
  });
}

void BusCore::StartGetDescriptor(Request* r) {
  // The block must be long enough for this structure before any of its members is read.
  if (r->urb->UrbHeader.Length < sizeof(struct _URB_CONTROL_DESCRIPTOR_REQUEST))
    return Finish(r, USBD_STATUS_INVALID_PARAMETER);
  auto& d = r->urb->UrbControlDescriptorRequest;
  // CheckBuffer has limited the length to 0xFFFF, so the narrowing to wLength below loses nothing.
  const USBD_STATUS check = CheckBuffer(d.TransferBuffer, d.TransferBufferMDL, d.TransferBufferLength);
  if (!USBD_SUCCESS(check)) return Finish(r, check);
  SetupPacket setup;
  setup.bmRequestType = 0x80;  // device to host, standard, device
  setup.bRequest = USB_REQUEST_GET_DESCRIPTOR;
  // Type 3 with index 2 gives 0x0302.
  setup.wValue = static_cast<uint16_t>(d.DescriptorType << 8 | d.Index);
  setup.wIndex = d.LanguageId;
  setup.wLength = static_cast<uint16_t>(d.TransferBufferLength);
  RunControlRequest(r, setup, static_cast<uint8_t*>(d.TransferBuffer));
}

void BusCore::StartVendorOrClass(Request* r) {
  if (r->urb->UrbHeader.Length < sizeof(struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST))
    return Finish(r, USBD_STATUS_INVALID_PARAMETER);
  auto& v = r->urb->UrbControlVendorClassRequest;
  const USBD_STATUS check = CheckBuffer(v.TransferBuffer, v.TransferBufferMDL, v.TransferBufferLength);
  if (!USBD_SUCCESS(check)) return Finish(r, check);
  // Direction, type and recipient are joined by OR: an IN vendor request to an interface with no
  // reserved bits gives 0x80 | 0x41 = 0xC1.
  SetupPacket setup;
  // The reserved bits join the recipient field; they never touch direction or type.
  setup.bmRequestType = static_cast<uint8_t>(((v.TransferFlags & USBD_TRANSFER_DIRECTION_IN) ? 0x80 : 0x00) |
                                             TypeAndRecipientOf(r->urb->UrbHeader.Function) |
                                             (v.RequestTypeReservedBits & 0x1F));
  setup.bRequest = v.Request;
  setup.wValue = v.Value;
  setup.wIndex = v.Index;
  setup.wLength = static_cast<uint16_t>(v.TransferBufferLength);
  RunControlRequest(r, setup, static_cast<uint8_t*>(v.TransferBuffer));
}

void BusCore::StartControlTransfer(Request* r) {
  if (r->urb->UrbHeader.Length < sizeof(struct _URB_CONTROL_TRANSFER)) return Finish(r, USBD_STATUS_INVALID_PARAMETER);
  auto& c = r->urb->UrbControlTransfer;
  // Only the default pipe carries control transfers on this device.
  if (c.PipeHandle != nullptr && !(c.TransferFlags & USBD_DEFAULT_PIPE_TRANSFER))
    return Finish(r, USBD_STATUS_INVALID_PIPE_HANDLE);
  const USBD_STATUS check = CheckBuffer(c.TransferBuffer, c.TransferBufferMDL, c.TransferBufferLength);
  if (!USBD_SUCCESS(check)) return Finish(r, check);
  SetupPacket setup;
  // The direction comes from this byte of the caller's packet, not from TransferFlags.
  setup.bmRequestType = c.SetupPacket[0];
  setup.bRequest = c.SetupPacket[1];
  // Setup packets are little-endian, so bytes 0x34, 0x12 become 0x1234.
  setup.wValue = static_cast<uint16_t>(c.SetupPacket[2] | c.SetupPacket[3] << 8);
  setup.wIndex = static_cast<uint16_t>(c.SetupPacket[4] | c.SetupPacket[5] << 8);
  // The length is the buffer's, not bytes 6 and 7 of the caller's packet, so the device is never
  // asked for more than the buffer's stated size.
  setup.wLength = static_cast<uint16_t>(c.TransferBufferLength);
  RunControlRequest(r, setup, static_cast<uint8_t*>(c.TransferBuffer));
}

}  // namespace host::usb
