// Data transfers on the device's pipes (isochronous, bulk, interrupt) and the pipe operations
// (abort, reset).
#include "driver/platform/usb.h"
#include "host/usb/bus_core.h"
#include "host/usb/usbd_status.h"

namespace host::usb {
namespace {

// The most packets one isochronous block may carry (a high-speed frame list's worth).
constexpr ULONG kMaxIsoPackets = 1024;

USBD_STATUS CheckBuffer(PVOID buffer, PMDL mdl, ULONG length) {
  if (length > 0 && buffer == nullptr) return mdl != nullptr ? USBD_STATUS_NOT_SUPPORTED : USBD_STATUS_INVALID_PARAMETER;
  return USBD_STATUS_SUCCESS;
}

// The USB frame number: one per millisecond of the host clock.
ULONG CurrentFrame() { return static_cast<ULONG>(static_cast<uint64_t>(Now() / kMillisecond)); }

}  // namespace

void BusCore::StartIsochronous(Request* r) {
  PURB urb = r->urb;
  auto& t = urb->UrbIsochronousTransfer;
  if (urb->UrbHeader.Length < offsetof(struct _URB_ISOCH_TRANSFER, IsoPacket))
    return Finish(r, USBD_STATUS_INVALID_PARAMETER);
  const uintptr_t handle = reinterpret_cast<uintptr_t>(t.PipeHandle);
  const Pipe* pipe = FindPipe(handle);
  if (pipe == nullptr) return Finish(r, USBD_STATUS_INVALID_PIPE_HANDLE);
  if (pipe->type != UsbdPipeTypeIsochronous) return Finish(r, USBD_STATUS_INVALID_PARAMETER);
  if (USB_ENDPOINT_DIRECTION_OUT(pipe->endpoint)) return Finish(r, USBD_STATUS_NOT_SUPPORTED);
  const ULONG count = t.NumberOfPackets;
  if (count == 0 || count > kMaxIsoPackets || urb->UrbHeader.Length < GET_ISO_URB_SIZE(count))
    return Finish(r, USBD_STATUS_INVALID_PARAMETER);
  const USBD_STATUS check = CheckBuffer(t.TransferBuffer, t.TransferBufferMDL, t.TransferBufferLength);
  if (!USBD_SUCCESS(check)) return Finish(r, check);

  // Each packet owns the bytes from its offset up to the next packet's offset (the last one up to
  // the end of the buffer); offsets must not go backwards or past the buffer.
  PUSBD_ISO_PACKET_DESCRIPTOR descriptors = t.IsoPacket;  // NumberOfPackets records
  r->packets.assign(count, IsoPacket{});
  for (ULONG i = 0; i < count; ++i) {
    const ULONG start = descriptors[i].Offset;
    const ULONG end = i + 1 < count ? descriptors[i + 1].Offset : t.TransferBufferLength;
    if (start > end || end > t.TransferBufferLength) return Finish(r, USBD_STATUS_INVALID_PARAMETER);
    r->packets[i].offset = start;
    r->packets[i].length = end - start;
  }
  if (t.TransferFlags & USBD_START_ISO_TRANSFER_ASAP) t.StartFrame = CurrentFrame();
  r->pipe = handle;

  const TransferId id = BeginTransfer(r, [this, r](TransferResult result, uint32_t) {
    auto& done = r->urb->UrbIsochronousTransfer;
    PUSBD_ISO_PACKET_DESCRIPTOR out = done.IsoPacket;
    const ULONG n = static_cast<ULONG>(r->packets.size());
    ULONG errors = 0;
    uint32_t received = 0;
    for (ULONG i = 0; i < n; ++i) {
      const IsoPacket& p = r->packets[i];
      // A failed transfer as a whole fails every packet.
      const TransferResult packetResult = result != TransferResult::Ok ? result : p.result;
      const uint32_t clipped = p.actualLength < p.length ? p.actualLength : p.length;
      out[i].Length = result != TransferResult::Ok ? 0 : clipped;
      out[i].Status = UsbdStatusOf(packetResult);
      if (packetResult != TransferResult::Ok)
        ++errors;
      else
        received += clipped;
    }
    done.ErrorCount = errors;
    done.TransferBufferLength = received;
    r->trace.bytes = received;
    USBD_STATUS status = USBD_STATUS_SUCCESS;
    if (result != TransferResult::Ok)
      status = UsbdStatusOf(result);
    else if (errors == n)
      status = USBD_STATUS_ISOCH_REQUEST_FAILED;
    Finish(r, status);
  });
  device_.SubmitIsochronousIn(id, pipe->endpoint, static_cast<uint8_t*>(t.TransferBuffer), r->packets.data(), count);
}

void BusCore::StartBulkOrInterrupt(Request* r) {
  PURB urb = r->urb;
  auto& t = urb->UrbBulkOrInterruptTransfer;
  if (urb->UrbHeader.Length < sizeof(struct _URB_BULK_OR_INTERRUPT_TRANSFER))
    return Finish(r, USBD_STATUS_INVALID_PARAMETER);
  const uintptr_t handle = reinterpret_cast<uintptr_t>(t.PipeHandle);
  const Pipe* pipe = FindPipe(handle);
  if (pipe == nullptr) return Finish(r, USBD_STATUS_INVALID_PIPE_HANDLE);
  if (pipe->type != UsbdPipeTypeBulk && pipe->type != UsbdPipeTypeInterrupt)
    return Finish(r, USBD_STATUS_INVALID_PARAMETER);
  if (USB_ENDPOINT_DIRECTION_OUT(pipe->endpoint)) return Finish(r, USBD_STATUS_NOT_SUPPORTED);
  const USBD_STATUS check = CheckBuffer(t.TransferBuffer, t.TransferBufferMDL, t.TransferBufferLength);
  if (!USBD_SUCCESS(check)) return Finish(r, check);
  const uint32_t room = t.TransferBufferLength;
  r->pipe = handle;
  const TransferId id = BeginTransfer(r, [this, r, room](TransferResult result, uint32_t actual) {
    if (actual > room) actual = room;  // a device cannot report more than was asked for
    if (result != TransferResult::Ok) actual = 0;
    r->urb->UrbBulkOrInterruptTransfer.TransferBufferLength = actual;
    r->trace.bytes = actual;
    Finish(r, UsbdStatusOf(result));
  });
  device_.SubmitBulkIn(id, pipe->endpoint, static_cast<uint8_t*>(t.TransferBuffer), room);
}

void BusCore::StartAbortPipe(Request* r) {
  if (r->urb->UrbHeader.Length < sizeof(struct _URB_PIPE_REQUEST)) return Finish(r, USBD_STATUS_INVALID_PARAMETER);
  const uintptr_t handle = reinterpret_cast<uintptr_t>(r->urb->UrbPipeRequest.PipeHandle);
  if (FindPipe(handle) == nullptr) return Finish(r, USBD_STATUS_INVALID_PIPE_HANDLE);
  FinishAll([handle](const Request& q) { return q.pipe == handle; }, USBD_STATUS_CANCELED, STATUS_CANCELLED);
  Finish(r, USBD_STATUS_SUCCESS);
}

void BusCore::StartResetPipe(Request* r) {
  if (r->urb->UrbHeader.Length < sizeof(struct _URB_PIPE_REQUEST)) return Finish(r, USBD_STATUS_INVALID_PARAMETER);
  const Pipe* pipe = FindPipe(reinterpret_cast<uintptr_t>(r->urb->UrbPipeRequest.PipeHandle));
  if (pipe == nullptr) return Finish(r, USBD_STATUS_INVALID_PIPE_HANDLE);
  // Resetting the host side needs nothing from the device. Isochronous endpoints have no halt
  // feature to clear (USB 2.0, 9.4.5), so only the other kinds get CLEAR_FEATURE(ENDPOINT_HALT).
  if (r->urb->UrbHeader.Function == URB_FUNCTION_SYNC_RESET_PIPE || pipe->type == UsbdPipeTypeIsochronous)
    return Finish(r, USBD_STATUS_SUCCESS);
  SetupPacket setup;
  setup.bmRequestType = 0x02;  // host to device, standard, endpoint
  setup.bRequest = USB_REQUEST_CLEAR_FEATURE;
  setup.wValue = USB_FEATURE_ENDPOINT_STALL;
  setup.wIndex = pipe->endpoint;
  SubmitControl(r, setup, nullptr,
                [this, r](TransferResult result, uint32_t) { Finish(r, UsbdStatusOf(result)); });
}

}  // namespace host::usb
