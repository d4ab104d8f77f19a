/*
 * Builds the simulated camera's descriptors as raw bytes, and the hardware-ID strings that match
 * its vendor and product IDs. The descriptor builders append fields to a vector in wire order, so
 * the order of the pushes is the layout, and moving one shifts the fields after it. The
 * configuration's total length is known only at the end, so it starts as a placeholder and is
 * patched in place. The functions share only constants, and can be called in any order.
 */
#include "sim/usb_descriptors.h"

#include <algorithm>
#include <cstdio>

namespace sim {
namespace {

// Standard descriptor types and lengths (USB 1.1, chapter 9).
constexpr uint8_t kTypeDevice = 1;
constexpr uint8_t kTypeConfiguration = 2;
constexpr uint8_t kTypeInterface = 4;
constexpr uint8_t kTypeEndpoint = 5;
constexpr uint8_t kTypeVendorPadding = 0x41;
constexpr uint8_t kDeviceLength = 18;
constexpr uint8_t kConfigurationLength = 9;
constexpr uint8_t kInterfaceLength = 9;
constexpr uint8_t kEndpointLength = 7;
constexpr uint8_t kAttrIsochronous = 0x01;  // no synchronisation, data endpoint
constexpr uint8_t kAttrBulk = 0x02;
constexpr uint8_t kAttrInterrupt = 0x03;
constexpr uint8_t kVendorClass = 0xFF;

// Product IDs of the bridge identification's list (vendor 0x0C45).
constexpr uint16_t kListedProducts[] = {0x6120, 0x6122, 0x6123, 0x6128, 0x612A,
                                        0x612B, 0x612C, 0x612E, 0x612F};

// USB sends 16-bit fields low byte first: 0x0C45 goes out as 45 0C.
void Put16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v & 0xFF));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

void PutEndpoint(std::vector<uint8_t>& out, uint8_t address, uint8_t attributes, uint16_t maxPacket,
                 uint8_t interval) {
  out.push_back(kEndpointLength);
  out.push_back(kTypeEndpoint);
  out.push_back(address);
  out.push_back(attributes);
  Put16(out, maxPacket);
  out.push_back(interval);
}

// Converts one char to one UTF-16 unit without decoding, which is right for ASCII, and ASCII is
// what the callers here pass.
std::u16string Widen(const char* text) {
  std::u16string s;
  for (const char* p = text; *p; ++p) s.push_back(static_cast<char16_t>(*p));
  return s;
}

}  // namespace

std::vector<uint8_t> BuildDeviceDescriptor(const DescriptorOptions& o) {
  std::vector<uint8_t> d;
  d.push_back(kDeviceLength);
  d.push_back(kTypeDevice);
  Put16(d, kBcdUsb);
  d.push_back(0x00);  // class per interface
  d.push_back(0x00);
  d.push_back(0x00);
  d.push_back(8);     // endpoint 0 packet size
  Put16(d, o.vendorId);
  Put16(d, o.productId);
  Put16(d, kBcdDevice);
  d.push_back(0);  // no manufacturer string
  d.push_back(0);  // no product string
  d.push_back(0);  // no serial number
  d.push_back(1);  // one configuration
  return d;
}

std::vector<uint8_t> BuildConfigurationDescriptor(const DescriptorOptions& o) {
  // Keeps `alt` inside kIsoPacketSize and leaves at least one interface descriptor: 0 becomes 1,
  // 20 becomes 9.
  const int alternates = std::clamp(o.alternateSettings, 1, kMaxAlternateSettings);
  std::vector<uint8_t> d;
  d.push_back(kConfigurationLength);
  d.push_back(kTypeConfiguration);
  Put16(d, 0);  // wTotalLength, patched below
  d.push_back(1);  // one interface
  d.push_back(kConfigurationValue);
  d.push_back(0);
  d.push_back(0x80);  // bus powered
  // The field counts in units of 2 mA, hence 250 for 500 mA.
  d.push_back(250);   // 500 mA
  // Each pass adds 9 + 3 * 7 = 30 bytes, so nine settings without padding make 9 + 270 = 279
  // bytes.
  for (int alt = 0; alt < alternates; ++alt) {
    d.push_back(kInterfaceLength);
    d.push_back(kTypeInterface);
    d.push_back(0);  // interface 0
    d.push_back(static_cast<uint8_t>(alt));
    d.push_back(3);  // three endpoints
    d.push_back(kVendorClass);
    d.push_back(kVendorClass);
    d.push_back(kVendorClass);
    d.push_back(0);
    PutEndpoint(d, kIsoEndpoint, kAttrIsochronous, kIsoPacketSize[alt], 1);
    PutEndpoint(d, kBulkEndpoint, kAttrBulk, kBulkPacketSize, 0);
    PutEndpoint(d, kInterruptEndpoint, kAttrInterrupt, kInterruptPacketSize, kInterruptInterval);
  }
  // Padding as vendor descriptors of at most 255 bytes each; a parser steps over them by bLength.
  int padding = std::max(0, o.paddingBytes);
  while (padding > 0) {
    int len = std::min(padding, 255);
    // A descriptor needs its length and type bytes, so a remainder of 1 is rounded up. 256 bytes
    // of padding become 255 + 2 = 257, and `padding` ends at -1, which stops the loop.
    if (len < 2) len = 2;
    d.push_back(static_cast<uint8_t>(len));
    d.push_back(kTypeVendorPadding);
    for (int i = 2; i < len; ++i) d.push_back(static_cast<uint8_t>(i));
    padding -= len;
  }
  // The optional is tested for presence, so a claimed length of 0 is written too.
  const uint16_t total = o.claimedTotalLength ? *o.claimedTotalLength : static_cast<uint16_t>(d.size());
  d[2] = static_cast<uint8_t>(total & 0xFF);
  d[3] = static_cast<uint8_t>(total >> 8);
  return d;
}

// For 0x0C45, 0x6120 and a composite device this gives "USB\VID_0C45&PID_6120&REV_0101&MI_00",
// then the same without the REV part.
std::vector<std::u16string> BuildHardwareIds(uint16_t vendorId, uint16_t productId, bool composite) {
  char base[40];
  std::snprintf(base, sizeof base, "USB\\VID_%04X&PID_%04X", vendorId, productId);
  char withRev[64];
  std::snprintf(withRev, sizeof withRev, "%s&REV_%04X", base, kBcdDevice);
  std::vector<std::u16string> ids;
  if (composite) {
    ids.push_back(Widen(withRev) + u"&MI_00");
    ids.push_back(Widen(base) + u"&MI_00");
  } else {
    ids.push_back(Widen(withRev));
    ids.push_back(Widen(base));
  }
  return ids;
}

bool IsListedBridgeId(uint16_t vendorId, uint16_t productId) {
  // The table holds product IDs alone, so the vendor has to be checked separately.
  if (vendorId != 0x0C45) return false;
  return std::find(std::begin(kListedProducts), std::end(kListedProducts), productId) !=
         std::end(kListedProducts);
}

}  // namespace sim
