// Fuzzes the parsers of a device's configuration descriptor: USBD_ParseConfigurationDescriptorEx
// (the driver's view) and the bus's own reading of it. The descriptor lies in a block of exactly
// the length it claims, so any read beyond that length is reported.
//
// Input: byte 0 the interface number to look for, byte 1 the alternate setting (0xFF: any), then
// the descriptor.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "driver/platform/usb.h"
#include "host/usb/config_layout.h"

namespace {

LONG Wanted(uint8_t b) { return b == 0xFF ? -1 : b; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const LONG interfaceNumber = Wanted(data[0]);
  const LONG alternate = Wanted(data[1]);
  data += 2;
  size -= 2;

  // The caller's buffer holds the claimed total length (and the header's first four bytes).
  uint8_t header[4] = {};
  std::memcpy(header, data, size < 4 ? size : 4);
  const size_t claimed = static_cast<size_t>(header[2] | header[3] << 8);
  const size_t length = claimed < 4 ? 4 : claimed;
  auto block = std::make_unique<uint8_t[]>(length);
  std::memset(block.get(), 0, length);
  std::memcpy(block.get(), data, size < length ? size : length);
  auto* config = reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(block.get());

  // Walk every match, as the driver counts alternate settings, and build a request from them.
  USBD_INTERFACE_LIST_ENTRY list[9] = {};
  int found = 0;
  PVOID start = config;
  while (found < 8) {
    PUSB_INTERFACE_DESCRIPTOR d =
        USBD_ParseConfigurationDescriptorEx(config, start, interfaceNumber, alternate, -1, -1, -1);
    if (d == nullptr) break;
    list[found++].InterfaceDescriptor = d;
    start = reinterpret_cast<uint8_t*>(d) + d->bLength;
  }
  if (found > 0) {
    PURB urb = USBD_CreateConfigurationRequestEx(config, list);
    if (urb != nullptr) ExFreePool(urb);
  }

  // The bus reads what the device sent: exactly `size` bytes.
  auto sent = std::make_unique<uint8_t[]>(size == 0 ? 1 : size);
  if (size > 0) std::memcpy(sent.get(), data, size);
  host::usb::ParseConfigLayout(sent.get(), size);
  return 0;
}
