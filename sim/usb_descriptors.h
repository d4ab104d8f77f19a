// The camera's USB descriptors as the bridge reports them: one configuration with interface 0, whose
// alternate settings differ only in the isochronous packet size, and three endpoints in the same
// order in every alternate setting (isochronous video, bulk video, interrupt button).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sim {

constexpr uint8_t kIsoEndpoint = 0x81;        // video, isochronous in
constexpr uint8_t kBulkEndpoint = 0x82;       // video, bulk in
constexpr uint8_t kInterruptEndpoint = 0x83;  // snapshot button, interrupt in

constexpr int kMaxAlternateSettings = 9;
// Isochronous packet size of each alternate setting; setting 0 reserves no isochronous bandwidth.
constexpr uint16_t kIsoPacketSize[kMaxAlternateSettings] = {0, 128, 256, 384, 512, 680, 800, 900, 1023};
constexpr uint16_t kBulkPacketSize = 64;
constexpr uint16_t kInterruptPacketSize = 1;
constexpr uint8_t kInterruptInterval = 10;  // ms
constexpr uint16_t kBcdUsb = 0x0110;
constexpr uint16_t kBcdDevice = 0x0101;
constexpr uint8_t kConfigurationValue = 1;

struct DescriptorOptions {
  uint16_t vendorId = 0x0C45;
  uint16_t productId = 0x6120;
  int alternateSettings = kMaxAlternateSettings;
  int paddingBytes = 0;                     // vendor descriptors after the last endpoint
  std::optional<uint16_t> claimedTotalLength;  // written into wTotalLength instead of the truth
};

std::vector<uint8_t> BuildDeviceDescriptor(const DescriptorOptions& options);
std::vector<uint8_t> BuildConfigurationDescriptor(const DescriptorOptions& options);

// The hardware-ID list of the physical device, most specific first. A composite device's IDs name
// its interface ("&MI_00"), so the last ID ends in "_00".
std::vector<std::u16string> BuildHardwareIds(uint16_t vendorId, uint16_t productId, bool composite);

// True when "USB\VID_vvvv&PID_pppp" is one of the nine IDs by which the bridge identification tells
// a QX30 from a QX40.
bool IsListedBridgeId(uint16_t vendorId, uint16_t productId);

}  // namespace sim
