// The host's USB bus with one device on it. It creates the device's physical device object (which
// IoGetDeviceProperty answers for) and takes the driver's USB request blocks
// (IRP_MJ_INTERNAL_DEVICE_CONTROL, IOCTL_INTERNAL_USB_SUBMIT_URB), turning them into transfers of
// the device and completing them on its own completion thread, as the USB stack does.
//
//   host::usb::Bus bus(camera);                 // camera: a host::usb::UsbDevice
//   bus.SetTraceFile("usb.trace");              // optional: the USB trace of `orbcam --trace`
//   PDEVICE_OBJECT lower = bus.LowerDeviceObject();      // where the driver sends its requests
//   PDEVICE_OBJECT pdo = bus.PhysicalDeviceObject();     // hardware IDs, driver key name
//   ...
//   bus.Disconnect();                           // unplug: pending and later requests fail
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "driver/platform/io.h"
#include "host/usb/usb_device.h"

namespace host::usb {

class BusCore;

struct BusOptions {
  // The driver key name reported for the device (DevicePropertyDriverKeyName).
  std::u16string driverKeyName = u"{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}\\0000";
  // Bytes per frame the host controller can reserve for isochronous endpoints. Selecting an
  // interface setting whose isochronous endpoints need more fails with USBD_STATUS_NO_BANDWIDTH.
  uint32_t isochronousBytesPerFrame = UINT32_MAX;
};

class Bus {
 public:
  // Plugs `device` in: Attach is called here, Detach in the destructor. The device outlives the bus.
  explicit Bus(UsbDevice& device, BusOptions options = {});
  // Fails whatever is still pending with STATUS_DEVICE_NOT_CONNECTED, stops the completion thread,
  // detaches the device and deletes the device object. The driver must be gone from the stack.
  ~Bus();
  Bus(const Bus&) = delete;
  Bus& operator=(const Bus&) = delete;

  // The hub's physical device object for the device. The function driver attaches directly above
  // it, so it is also the lower device object that takes the request blocks.
  PDEVICE_OBJECT PhysicalDeviceObject() const;
  PDEVICE_OBJECT LowerDeviceObject() const;

  // Writes one line per completed request block to `path` (truncated first); an empty path stops
  // tracing. False when the file cannot be opened.
  bool SetTraceFile(const std::string& path);
  // Hands each trace line (without the newline) to `sink` instead; empty stops tracing. The sink
  // runs on the completion thread.
  void SetTraceSink(std::function<void(const std::string& line)> sink);

  // Unplugs the device: transfers in progress are cancelled at the device and complete with
  // STATUS_DEVICE_NOT_CONNECTED (USBD_STATUS_DEVICE_GONE), as does every later request.
  void Disconnect();
  bool IsConnected() const;

  // Request blocks taken and not yet completed.
  int PendingRequests() const;

 private:
  std::unique_ptr<BusCore> core_;
};

}  // namespace host::usb
