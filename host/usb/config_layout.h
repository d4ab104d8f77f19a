// The bus's own reading of a device's configuration descriptor: every interface and alternate
// setting with its endpoints, as the USB stack needs them to open pipes. The device is not trusted:
// lengths are checked before each field is read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace host::usb {

struct EndpointLayout {
  uint8_t address = 0;
  uint8_t attributes = 0;      // bits 1..0: transfer type
  uint16_t maxPacketSize = 0;  // bytes per (micro)frame, high-bandwidth multiplier applied
  uint8_t interval = 0;
};

struct AlternateLayout {
  uint8_t interfaceNumber = 0;
  uint8_t alternateSetting = 0;
  uint8_t interfaceClass = 0;
  uint8_t interfaceSubClass = 0;
  uint8_t interfaceProtocol = 0;
  std::vector<EndpointLayout> endpoints;  // exactly bNumEndpoints
  // Bytes per frame this setting reserves for its isochronous endpoints.
  uint32_t IsochronousBytesPerFrame() const;
};

struct ConfigLayout {
  uint8_t configurationValue = 0;
  uint8_t interfaceCount = 0;
  std::vector<AlternateLayout> alternates;
  const AlternateLayout* Find(uint8_t interfaceNumber, uint8_t alternateSetting) const;
};

// Reads the first min(wTotalLength, size) bytes of `data`. Nothing when the header is not a
// configuration descriptor or an interface announces more endpoints than follow it.
std::optional<ConfigLayout> ParseConfigLayout(const uint8_t* data, size_t size);

}  // namespace host::usb
