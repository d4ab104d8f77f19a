// Host details of the USB driver library (USBD_CreateConfigurationRequestEx and
// USBD_ParseConfigurationDescriptorEx, declared in driver/platform/usb.h).
#pragma once

#include <cstdint>

namespace host::usb {

// The bytes "USBD" in memory order: select-configuration blocks built by the library.
constexpr uint32_t kUsbdPoolTag = 0x44425355;

}  // namespace host::usb
