// The device side of the host's USB bus. A device backend (the simulated camera, later a libusb
// bridge to a real camera) sees what a USB device sees: setup packets on endpoint 0 and transfers on
// its other endpoints. The bus turns the driver's request blocks into these calls, keeps the USB
// stack's own state (configuration, pipe handles, aborts) and completes the request blocks.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace host::usb {

// Identifies one submitted transfer until it completes or is cancelled.
using TransferId = uint64_t;

enum class TransferResult {
  Ok,
  Stall,         // the endpoint answered STALL (halted until cleared)
  Error,         // CRC, bit-stuff or babble error on the wire
  NotResponding, // device gone: disconnect
};

struct SetupPacket {
  uint8_t bmRequestType = 0;  // bit 7: 1 = device to host
  uint8_t bRequest = 0;
  uint16_t wValue = 0;
  uint16_t wIndex = 0;
  uint16_t wLength = 0;
  bool IsIn() const { return (bmRequestType & 0x80) != 0; }
};

// One isochronous packet: one (micro)frame's slot of the transfer buffer.
struct IsoPacket {
  uint32_t offset = 0;        // into the transfer buffer
  uint32_t length = 0;        // room for this packet
  uint32_t actualLength = 0;  // filled by the device
  TransferResult result = TransferResult::Ok;
};

// What the bus offers a device: completing transfers and running work at a time of the host clock.
// Both may be called from any thread; completions and timed work run on the bus's completion thread.
class BusPort {
 public:
  virtual ~BusPort() = default;
  // Completes a transfer. `actualLength` is the byte count moved (control and bulk/interrupt); for
  // isochronous transfers the packets carry their own lengths and results.
  virtual void Complete(TransferId id, TransferResult result, uint32_t actualLength) = 0;
  // Runs `work` on the completion thread once the host clock reaches `time` (host::Now units).
  virtual void CallAt(int64_t time, std::function<void()> work) = 0;
};

class UsbDevice {
 public:
  virtual ~UsbDevice() = default;

  // Called once when the device is plugged into the bus, before any transfer.
  virtual void Attach(BusPort* port) = 0;
  // Called when the bus is torn down; the device must not use the port afterwards.
  virtual void Detach() = 0;

  // The hardware-ID list the bus reports for the physical device object (most specific first),
  // e.g. "USB\VID_0C45&PID_6120&REV_0100", "USB\VID_0C45&PID_6120".
  virtual std::vector<std::u16string> HardwareIds() = 0;

  // A control transfer on endpoint 0. For IN transfers the device writes up to wLength bytes into
  // `data`; for OUT transfers `data` holds wLength bytes. The buffer stays valid until the transfer
  // completes or is cancelled. Standard requests (GET_DESCRIPTOR, SET_CONFIGURATION, SET_INTERFACE,
  // CLEAR_FEATURE(ENDPOINT_HALT)) arrive here too.
  virtual void SubmitControl(TransferId id, const SetupPacket& setup, uint8_t* data) = 0;

  // An isochronous IN transfer on `endpoint` (address with bit 7 set), one packet per USB frame,
  // starting at the next frame.
  virtual void SubmitIsochronousIn(TransferId id, uint8_t endpoint, uint8_t* buffer, IsoPacket* packets,
                                   uint32_t packetCount) = 0;

  // A bulk or interrupt IN transfer of up to `length` bytes.
  virtual void SubmitBulkIn(TransferId id, uint8_t endpoint, uint8_t* buffer, uint32_t length) = 0;

  // The bus gave up on a transfer (abort, cancel, time-out). The device must forget it and never
  // complete it; after this returns the buffers are gone.
  virtual void Cancel(TransferId id) = 0;
};

}  // namespace host::usb
