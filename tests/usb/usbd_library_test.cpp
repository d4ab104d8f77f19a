// USBD_ParseConfigurationDescriptorEx and USBD_CreateConfigurationRequestEx, with descriptors that
// lie about their lengths. Each descriptor sits in a buffer of exactly wTotalLength bytes, so the
// address sanitizer reports any read past it.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "driver/platform/usb.h"
#include "host/kernel/pool_stats.h"
#include "host/usb/usbd_library.h"
#include "tests/usb/scripted_usb_device.h"

namespace {

// A heap block of exactly the claimed total length (at least the header's first four bytes).
struct Descriptor {
  // The size comes from the bytes' own wTotalLength, low byte first, not from how many bytes are
  // given: surplus bytes are dropped and missing ones become 0. The floor of 4 keeps wTotalLength
  // itself readable, as a parser needs it before it can check anything else.
  explicit Descriptor(const std::vector<uint8_t>& bytes) {
    const size_t total = bytes.size() >= 4 ? (bytes[2] | bytes[3] << 8) : bytes.size();
    size = total < 4 ? 4 : total;
    data = std::make_unique<uint8_t[]>(size);
    for (size_t i = 0; i < size; ++i) data[i] = i < bytes.size() ? bytes[i] : 0;
  }
  PUSB_CONFIGURATION_DESCRIPTOR Get() { return reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(data.get()); }
  std::unique_ptr<uint8_t[]> data;
  size_t size;
};

// -1 matches any value; the last three arguments are class, subclass and protocol.
PUSB_INTERFACE_DESCRIPTOR Find(Descriptor& d, LONG number, LONG alternate) {
  return USBD_ParseConfigurationDescriptorEx(d.Get(), d.Get(), number, alternate, -1, -1, -1);
}

TEST(ParseConfigurationDescriptor, FindsEveryAlternateSetting) {
  Descriptor d(orbcam_test::CameraConfigDescriptor());
  for (LONG alt = 0; alt < 4; ++alt) {
    PUSB_INTERFACE_DESCRIPTOR found = Find(d, 0, alt);
    ASSERT_NE(found, nullptr) << alt;
    EXPECT_EQ(found->bAlternateSetting, alt);
    EXPECT_EQ(found->bNumEndpoints, 3);
  }
  // The camera has only interface 0 with alternates 0 to 3, so each of these asks for one past the
  // last.
  EXPECT_EQ(Find(d, 0, 4), nullptr);
  EXPECT_EQ(Find(d, 1, 0), nullptr);
  // Class, subclass and protocol filter too.
  EXPECT_NE(USBD_ParseConfigurationDescriptorEx(d.Get(), d.Get(), -1, -1, 0xFF, 0, 0), nullptr);
  EXPECT_EQ(USBD_ParseConfigurationDescriptorEx(d.Get(), d.Get(), -1, -1, 0x0E, -1, -1), nullptr);
  // Searching on from just after the first interface finds the second.
  PUSB_INTERFACE_DESCRIPTOR first = Find(d, 0, -1);
  // Nine bytes on lies the first endpoint of alternate 0; the search has to step over three
  // endpoint descriptors to reach alternate 1.
  PUSB_INTERFACE_DESCRIPTOR second =
      USBD_ParseConfigurationDescriptorEx(d.Get(), reinterpret_cast<uint8_t*>(first) + first->bLength, 0, -1, -1, -1, -1);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->bAlternateSetting, 1);
}

// Each case must give null without a read past the block. A length of 0 would keep a walk that
// advances by bLength on the same spot for ever. The seven-byte interface ends its block, so its
// last two fields would lie outside if it were returned.
TEST(ParseConfigurationDescriptor, LyingLengthsNeverLeadOutside) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  const Case cases[] = {
      {"total length below the header", {9, 2, 4, 0}},
      {"total length cuts the interface", {9, 2, 14, 0, 1, 1, 0, 0x80, 50, 9, 4, 0, 0, 0}},
      {"interface length runs past the end", {9, 2, 18, 0, 1, 1, 0, 0x80, 50, 200, 4, 0, 0, 0, 0xFF, 0, 0, 0}},
      {"zero-length descriptor", {9, 2, 20, 0, 1, 1, 0, 0x80, 50, 0, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"one-byte descriptor", {9, 2, 20, 0, 1, 1, 0, 0x80, 50, 1, 4, 9, 4, 0, 0, 0, 0, 0, 0, 0}},
      {"interface descriptor too short", {9, 2, 16, 0, 1, 1, 0, 0x80, 50, 7, 4, 0, 0, 0, 0xFF, 0}},
      {"header longer than the total", {200, 2, 9, 0, 1, 1, 0, 0x80, 50}},
  };
  for (const Case& c : cases) {
    Descriptor d(c.bytes);
    EXPECT_EQ(Find(d, -1, -1), nullptr) << c.what;
  }
}

TEST(ParseConfigurationDescriptor, StartOutsideTheDescriptorFindsNothing) {
  Descriptor d(orbcam_test::CameraConfigDescriptor());
  EXPECT_EQ(USBD_ParseConfigurationDescriptorEx(d.Get(), d.data.get() + d.size, -1, -1, -1, -1, -1), nullptr);
  // Starts like an interface descriptor, so its address has to rule it out.
  uint8_t elsewhere[16] = {9, 4};
  EXPECT_EQ(USBD_ParseConfigurationDescriptorEx(d.Get(), elsewhere, -1, -1, -1, -1, -1), nullptr);
  EXPECT_EQ(USBD_ParseConfigurationDescriptorEx(nullptr, nullptr, -1, -1, -1, -1, -1), nullptr);
}

TEST(CreateConfigurationRequest, OneRecordPerInterfaceSizedForItsPipes) {
  // Two interfaces: 0 with three endpoints, 1 with none.
  std::vector<uint8_t> bytes = orbcam_test::CameraConfigDescriptor();
  const uint8_t second[] = {9, 4, 1, 0, 0, 0x0E, 1, 0, 0};
  bytes.insert(bytes.end(), second, second + 9);
  // Set before Descriptor sizes its copy, or the new interface would be cut off. 129 + 9 = 138
  // fits the low byte, so bytes[3] stays 0.
  bytes[2] = static_cast<uint8_t>(bytes.size());
  bytes[4] = 2;
  Descriptor d(bytes);
  // The zeroed third entry, with its null InterfaceDescriptor, ends the list.
  USBD_INTERFACE_LIST_ENTRY list[3] = {};
  list[0].InterfaceDescriptor = Find(d, 0, 0);
  list[1].InterfaceDescriptor = Find(d, 1, 0);
  ASSERT_NE(list[1].InterfaceDescriptor, nullptr);

  // Taken as a baseline, so blocks already held under the same tag do not disturb the checks.
  const auto before = host::GetPoolCounts(host::usb::kUsbdPoolTag);
  PURB urb = USBD_CreateConfigurationRequestEx(d.Get(), list);
  ASSERT_NE(urb, nullptr);
  EXPECT_EQ(urb->UrbHeader.Function, URB_FUNCTION_SELECT_CONFIGURATION);
  EXPECT_EQ(urb->UrbHeader.Length, GET_SELECT_CONFIGURATION_REQUEST_SIZE(2, 3));
  EXPECT_EQ(urb->UrbSelectConfiguration.ConfigurationDescriptor, d.Get());
  // The call points the list's Interface fields into the request block, so they are valid only
  // until ExFreePool below.
  EXPECT_EQ(list[0].Interface, &urb->UrbSelectConfiguration.Interface);
  EXPECT_EQ(list[0].Interface->Length, GET_USBD_INTERFACE_SIZE(3));
  EXPECT_EQ(list[0].Interface->NumberOfPipes, 3u);
  PUSBD_PIPE_INFORMATION pipes = list[0].Interface->Pipes;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(pipes[i].MaximumTransferSize, 4096u);
  // Each record is as long as its own pipe count needs: the second starts 24 + 3 * 24 = 96 bytes
  // after the first and, without pipes, takes 24.
  EXPECT_EQ(reinterpret_cast<uint8_t*>(list[1].Interface),
            reinterpret_cast<uint8_t*>(list[0].Interface) + GET_USBD_INTERFACE_SIZE(3));
  EXPECT_EQ(list[1].Interface->InterfaceNumber, 1);
  EXPECT_EQ(list[1].Interface->Length, GET_USBD_INTERFACE_SIZE(0));
  EXPECT_EQ(host::GetPoolCounts(host::usb::kUsbdPoolTag).outstandingBlocks, before.outstandingBlocks + 1);
  ExFreePool(urb);
  EXPECT_EQ(host::GetPoolCounts(host::usb::kUsbdPoolTag).outstandingBlocks, before.outstandingBlocks);
}

TEST(CreateConfigurationRequest, RefusesInterfacesOutsideTheDescriptorAndFailedPool) {
  Descriptor d(orbcam_test::CameraConfigDescriptor());
  // Same bytes as the camera's alternate 0 but on the stack, so the refusal has to come from the
  // address.
  USB_INTERFACE_DESCRIPTOR stray{9, 4, 0, 0, 3, 0xFF, 0, 0, 0};
  USBD_INTERFACE_LIST_ENTRY list[2] = {};
  list[0].InterfaceDescriptor = &stray;
  EXPECT_EQ(USBD_CreateConfigurationRequestEx(d.Get(), list), nullptr);

  // The entry is valid now, so null has to come from the failed allocation.
  list[0].InterfaceDescriptor = Find(d, 0, 0);
  host::SetPoolFailureFilter([](size_t, uint32_t tag) { return tag == host::usb::kUsbdPoolTag; });
  EXPECT_EQ(USBD_CreateConfigurationRequestEx(d.Get(), list), nullptr);
  // Reached even if the check above fails, since EXPECT does not return; the filter must not
  // outlast this test.
  host::ClearPoolFailureFilter();
}

}  // namespace
