// How the bus reports outcomes: the USB status of a request block and the status of its packet.
#pragma once

#include "driver/platform/usb.h"
#include "host/usb/usb_device.h"

namespace host::usb {

USBD_STATUS UsbdStatusOf(TransferResult result);
// The packet status that goes with a request block's USB status.
NTSTATUS NtStatusOf(USBD_STATUS status);

}  // namespace host::usb
