/*
 * Turns the raw bytes of a configuration descriptor into a flat list of alternate settings with
 * their endpoints. The parser checks the header, then walks from descriptor to descriptor by their
 * length bytes: an interface descriptor opens an entry, the endpoint descriptors behind it fill
 * that entry, and the next interface or the end closes it. Descriptors of other types are skipped.
 */
#include "host/usb/config_layout.h"

#include "driver/platform/usb.h"

namespace host::usb {
namespace {

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// wMaxPacketSize: bits 10..0 the size, bits 12..11 the extra transactions per microframe of a
// high-bandwidth endpoint.
uint16_t PacketBytes(uint16_t wMaxPacketSize) {
  // For 0x1400 the size is 0x400 (1024) and the extra-transaction field is 2, so 3 transactions
  // give 3072 bytes. A field of 3 would mean 4 and is held at 3.
  const uint32_t size = wMaxPacketSize & 0x07FF;
  const uint32_t transactions = 1 + ((wMaxPacketSize >> 11) & 0x3);
  const uint32_t bytes = size * (transactions > 3 ? 3 : transactions);
  return static_cast<uint16_t>(bytes);
}

}  // namespace

uint32_t AlternateLayout::IsochronousBytesPerFrame() const {
  uint32_t total = 0;
  for (const auto& e : endpoints)
    if ((e.attributes & USB_ENDPOINT_TYPE_MASK) == USB_ENDPOINT_TYPE_ISOCHRONOUS) total += e.maxPacketSize;
  return total;
}

const AlternateLayout* ConfigLayout::Find(uint8_t interfaceNumber, uint8_t alternateSetting) const {
  for (const auto& a : alternates)
    if (a.interfaceNumber == interfaceNumber && a.alternateSetting == alternateSetting) return &a;
  return nullptr;
}

std::optional<ConfigLayout> ParseConfigLayout(const uint8_t* data, size_t size) {
  if (data == nullptr || size < sizeof(USB_CONFIGURATION_DESCRIPTOR)) return std::nullopt;
  if (data[0] < sizeof(USB_CONFIGURATION_DESCRIPTOR) || data[1] != USB_CONFIGURATION_DESCRIPTOR_TYPE)
    return std::nullopt;
  size_t total = Le16(data + 2);
  if (total > size) total = size;  // a device that claims more than it sent
  if (total < sizeof(USB_CONFIGURATION_DESCRIPTOR)) return std::nullopt;

  ConfigLayout layout;
  layout.interfaceCount = data[4];
  layout.configurationValue = data[5];

  struct Pending {
    AlternateLayout alternate;
    uint8_t announced = 0;
  };
  std::optional<Pending> current;
  auto close = [&]() -> bool {
    if (!current) return true;
    if (current->alternate.endpoints.size() < current->announced) return false;
    layout.alternates.push_back(std::move(current->alternate));
    current.reset();
    return true;
  };

  // The subtraction is unsigned: with a header length of 20 and a total of 9 it wraps to a huge
  // value, and offset < total is what ends the loop.
  for (size_t offset = data[0]; total - offset >= 2 && offset < total;) {
    const uint8_t length = data[offset];
    const uint8_t type = data[offset + 1];
    // A zero length would never advance the walk. After the break the last interface must still
    // have its announced endpoints, or close() rejects the whole layout.
    if (length < 2 || length > total - offset) break;  // the rest cannot be walked
    const uint8_t* d = data + offset;
    if (type == USB_INTERFACE_DESCRIPTOR_TYPE && length >= sizeof(USB_INTERFACE_DESCRIPTOR)) {
      // Closing leaves current empty, so when the new pair turns out to be a repeat, the endpoints
      // that follow it are skipped.
      if (!close()) return std::nullopt;
      Pending p;
      p.alternate.interfaceNumber = d[2];
      p.alternate.alternateSetting = d[3];
      p.announced = d[4];
      p.alternate.interfaceClass = d[5];
      p.alternate.interfaceSubClass = d[6];
      p.alternate.interfaceProtocol = d[7];
      // A repeated (interface, alternate setting) pair keeps its first description.
      if (layout.Find(p.alternate.interfaceNumber, p.alternate.alternateSetting) == nullptr) current = std::move(p);
    } else if (type == USB_ENDPOINT_DESCRIPTOR_TYPE && length >= sizeof(USB_ENDPOINT_DESCRIPTOR) && current &&
               current->alternate.endpoints.size() < current->announced) {
      EndpointLayout e;
      e.address = d[2];
      e.attributes = d[3];
      e.maxPacketSize = PacketBytes(Le16(d + 4));
      e.interval = d[6];
      current->alternate.endpoints.push_back(e);
    }
    offset += length;
  }
  if (!close()) return std::nullopt;
  return layout;
}

}  // namespace host::usb
