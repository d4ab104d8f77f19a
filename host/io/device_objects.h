// Driver and device objects made by the host for the parts that play the operating system (the USB
// bus, the stream class). A device object's extension follows it, zeroed.
#pragma once

#include <string_view>

#include "driver/platform/io.h"

namespace host::io {

// Every MajorFunction entry starts empty; IofCallDriver fails a request with no dispatch routine.
PDRIVER_OBJECT CreateDriverObject(std::u16string_view name);
void DeleteDriverObject(PDRIVER_OBJECT driver);

// Null when stackSize is below 1. The device is linked into the driver's device list.
PDEVICE_OBJECT CreateDeviceObject(PDRIVER_OBJECT driver, ULONG extensionSize, DEVICE_TYPE type, CCHAR stackSize);
void DeleteDeviceObject(PDEVICE_OBJECT device);

}  // namespace host::io
