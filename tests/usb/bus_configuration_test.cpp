// Selecting the configuration and alternate settings: the pipe information the bus hands back and
// the standard requests the device sees.
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "tests/usb/bus_fixture.h"

namespace orbcam_test {
namespace {

bool IsSetConfiguration(const host::usb::SetupPacket& s) { return s.bmRequestType == 0x00 && s.bRequest == 9; }

TEST_F(BusTest, SelectConfigurationFillsThePipeInformation) {
  Plug();
  Configuration config;
  ASSERT_EQ(Configure(config), STATUS_SUCCESS);
  EXPECT_NE(config.Handle(), nullptr);
  EXPECT_EQ(config.urb->UrbHeader.Status, USBD_STATUS_SUCCESS);

  const USBD_INTERFACE_INFORMATION& info = *config.interface0;
  EXPECT_EQ(info.InterfaceNumber, 0);
  EXPECT_EQ(info.AlternateSetting, 0);
  EXPECT_EQ(info.Class, 0xFF);
  EXPECT_NE(info.InterfaceHandle, nullptr);
  ASSERT_EQ(info.NumberOfPipes, 3u);

  struct Expected {
    uint8_t endpoint;
    USBD_PIPE_TYPE type;
    uint16_t maxPacket;
    uint8_t interval;
  };
  const Expected expected[] = {
      {0x81, UsbdPipeTypeIsochronous, 0, 1},
      {0x82, UsbdPipeTypeBulk, 64, 0},
      {0x83, UsbdPipeTypeInterrupt, 1, 10},
  };
  std::set<USBD_PIPE_HANDLE> handles;
  for (int i = 0; i < 3; ++i) {
    const USBD_PIPE_INFORMATION& pipe = config.Pipe(i);
    EXPECT_EQ(pipe.EndpointAddress, expected[i].endpoint) << i;
    EXPECT_EQ(pipe.PipeType, expected[i].type) << i;
    EXPECT_EQ(pipe.MaximumPacketSize, expected[i].maxPacket) << i;
    EXPECT_EQ(pipe.Interval, expected[i].interval) << i;
    EXPECT_EQ(pipe.MaximumTransferSize, static_cast<ULONG>(USBD_DEFAULT_MAXIMUM_TRANSFER_SIZE)) << i;
    EXPECT_NE(pipe.PipeHandle, nullptr);
    handles.insert(pipe.PipeHandle);
  }
  EXPECT_EQ(handles.size(), 3u);

  // The bus read the descriptor itself (header, then all of it) before setting configuration 1.
  const auto setups = device->Setups();
  ASSERT_GE(setups.size(), 3u);
  const auto& last = setups[setups.size() - 1];
  EXPECT_TRUE(IsSetConfiguration(last));
  EXPECT_EQ(last.wValue, 1);
  EXPECT_EQ(setups[setups.size() - 3].wLength, 9);
  EXPECT_EQ(setups[setups.size() - 2].wLength, CameraConfigDescriptor().size());
}

TEST_F(BusTest, SelectConfigurationRefusesInterfaceInformationTooShort) {
  Plug();
  Configuration config;
  ASSERT_EQ(Configure(config), STATUS_SUCCESS);
  const size_t setConfigurations = device->Setups().size();

  // Room for two of the three pipes; and a record longer than the block that holds it.
  const USHORT lengths[] = {static_cast<USHORT>(GET_USBD_INTERFACE_SIZE(2)), static_cast<USHORT>(0x4000)};
  for (USHORT length : lengths) {
    config.interface0->Length = length;
    EXPECT_EQ(SubmitAndWait(Lower(), config.urb), STATUS_BUFFER_TOO_SMALL) << length;
    EXPECT_EQ(config.urb->UrbHeader.Status, USBD_STATUS_BUFFER_TOO_SMALL);
  }
  // Refused before the device was configured: only the descriptor reads reached it.
  const auto setups = device->Setups();
  for (size_t i = setConfigurations; i < setups.size(); ++i) EXPECT_FALSE(IsSetConfiguration(setups[i]));
}

TEST_F(BusTest, SelectConfigurationOfAMissingInterfaceFails) {
  Plug();
  Configuration config;
  ASSERT_EQ(Configure(config), STATUS_SUCCESS);
  config.interface0->AlternateSetting = 9;
  EXPECT_FALSE(NT_SUCCESS(SubmitAndWait(Lower(), config.urb)));
  EXPECT_EQ(config.urb->UrbHeader.Status, USBD_STATUS_INTERFACE_NOT_FOUND);
}

TEST_F(BusTest, SelectInterfaceOpensNewPipes) {
  Plug();
  Configuration config;
  ASSERT_EQ(Configure(config), STATUS_SUCCESS);
  const USBD_PIPE_HANDLE oldBulk = config.Pipe(1).PipeHandle;

  ASSERT_EQ(SelectAlternate(config, 2), STATUS_SUCCESS);
  const auto setup = device->Setups().back();
  EXPECT_EQ(setup.bmRequestType, 0x01);
  EXPECT_EQ(setup.bRequest, 11);
  EXPECT_EQ(setup.wValue, 2);
  EXPECT_EQ(setup.wIndex, 0);
  EXPECT_EQ(config.interface0->AlternateSetting, 2);
  EXPECT_EQ(config.Pipe(0).MaximumPacketSize, 512);
  EXPECT_EQ(config.Pipe(0).EndpointAddress, 0x81);
  EXPECT_NE(config.Pipe(1).PipeHandle, oldBulk);

  // The old setting's handles are closed.
  uint8_t data[64];
  UrbBuffer urb(sizeof(struct _URB_BULK_OR_INTERRUPT_TRANSFER));
  UsbBuildInterruptOrBulkTransferRequest(urb.Get(), static_cast<USHORT>(urb.size), oldBulk, data, nullptr,
                                         sizeof data, USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK, nullptr);
  EXPECT_EQ(SubmitAndWait(Lower(), urb.Get()), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(urb.Get()->UrbHeader.Status, USBD_STATUS_INVALID_PIPE_HANDLE);
}

TEST_F(BusTest, SelectInterfaceFailures) {
  host::usb::BusOptions options;
  options.isochronousBytesPerFrame = 600;
  Plug(options);
  device->SetStallAlternate(1);
  Configuration config;
  ASSERT_EQ(Configure(config), STATUS_SUCCESS);
  const USBD_PIPE_HANDLE bulk = config.Pipe(1).PipeHandle;

  USBD_STATUS usbd = 0;
  // 1,023 bytes per frame do not fit in the 600 the host controller has.
  EXPECT_EQ(SelectAlternate(config, 3, &usbd), STATUS_INSUFFICIENT_RESOURCES);
  EXPECT_EQ(usbd, USBD_STATUS_NO_BANDWIDTH);
  // The device refuses setting 1.
  EXPECT_EQ(SelectAlternate(config, 1, &usbd), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(usbd, USBD_STATUS_STALL_PID);
  // A setting the device does not have.
  EXPECT_FALSE(NT_SUCCESS(SelectAlternate(config, 7, &usbd)));
  EXPECT_EQ(usbd, USBD_STATUS_INTERFACE_NOT_FOUND);
  // The old pipes still work after the failures.
  device->QueueBulk(0x82, BulkScript{{1, 2, 3}});
  uint8_t data[64];
  UrbBuffer urb(sizeof(struct _URB_BULK_OR_INTERRUPT_TRANSFER));
  UsbBuildInterruptOrBulkTransferRequest(urb.Get(), static_cast<USHORT>(urb.size), bulk, data, nullptr,
                                         sizeof data, USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK, nullptr);
  EXPECT_EQ(SubmitAndWait(Lower(), urb.Get()), STATUS_SUCCESS);
  // 512 bytes fit.
  EXPECT_EQ(SelectAlternate(config, 2, &usbd), STATUS_SUCCESS);
}

TEST_F(BusTest, SelectInterfaceRefusesShortRequestAndStaleConfiguration) {
  Plug();
  Configuration config;
  ASSERT_EQ(Configure(config), STATUS_SUCCESS);
  // A block sized for two pipes when the setting has three.
  UrbBuffer urb(GET_SELECT_INTERFACE_REQUEST_SIZE(2));
  PURB u = urb.Get();
  u->UrbHeader.Length = static_cast<USHORT>(urb.size);
  u->UrbHeader.Function = URB_FUNCTION_SELECT_INTERFACE;
  u->UrbSelectInterface.ConfigurationHandle = config.Handle();
  std::memcpy(&u->UrbSelectInterface.Interface, config.interface0, GET_USBD_INTERFACE_SIZE(2));
  u->UrbSelectInterface.Interface.Length = static_cast<USHORT>(GET_USBD_INTERFACE_SIZE(2));
  u->UrbSelectInterface.Interface.AlternateSetting = 1;
  EXPECT_EQ(SubmitAndWait(Lower(), u), STATUS_BUFFER_TOO_SMALL);

  // A configuration handle that is not the current one.
  UrbBuffer stale(GET_SELECT_INTERFACE_REQUEST_SIZE(3));
  PURB s = stale.Get();
  s->UrbHeader.Length = static_cast<USHORT>(stale.size);
  s->UrbHeader.Function = URB_FUNCTION_SELECT_INTERFACE;
  s->UrbSelectInterface.ConfigurationHandle = reinterpret_cast<USBD_CONFIGURATION_HANDLE>(0x1234);
  std::memcpy(&s->UrbSelectInterface.Interface, config.interface0, config.interface0->Length);
  EXPECT_EQ(SubmitAndWait(Lower(), s), STATUS_INVALID_PARAMETER);
}

TEST_F(BusTest, UnconfigureClosesEveryPipe) {
  Plug();
  Configuration config;
  ASSERT_EQ(Configure(config), STATUS_SUCCESS);
  UrbBuffer urb(sizeof(struct _URB_SELECT_CONFIGURATION));
  urb.Get()->UrbHeader.Length = sizeof(struct _URB_SELECT_CONFIGURATION);
  urb.Get()->UrbHeader.Function = URB_FUNCTION_SELECT_CONFIGURATION;
  EXPECT_EQ(SubmitAndWait(Lower(), urb.Get()), STATUS_SUCCESS);
  EXPECT_TRUE(IsSetConfiguration(device->Setups().back()));
  EXPECT_EQ(device->Setups().back().wValue, 0);
  EXPECT_EQ(PipeRequest(URB_FUNCTION_ABORT_PIPE, config.Pipe(0).PipeHandle), STATUS_INVALID_PARAMETER);
}

// The device's descriptor claims more bytes than it sends: the bus works from the bytes it got.
TEST_F(BusTest, ConfigurationDescriptorLongerThanSent) {
  auto descriptor = CameraConfigDescriptor();
  descriptor[2] = 0xFF;
  descriptor[3] = 0xFF;
  device->SetConfigDescriptor(descriptor);
  Plug();
  Configuration config;
  // The driver's own reads: it asks for all 65,535 bytes and gets what there is.
  uint32_t moved = 0;
  std::vector<uint8_t> all(0xFFFF);
  ASSERT_EQ(ReadDescriptor(USB_CONFIGURATION_DESCRIPTOR_TYPE, all.data(), 0xFFFF, &moved), STATUS_SUCCESS);
  EXPECT_EQ(moved, descriptor.size());
  ASSERT_EQ(Configure(config), STATUS_SUCCESS);
  EXPECT_EQ(config.interface0->NumberOfPipes, 3u);
}

// Interfaces that announce endpoints the descriptor does not hold, and lengths that do not add up.
TEST_F(BusTest, BrokenConfigurationDescriptorIsRefused) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  const Case cases[] = {
      {"endpoints missing", {9, 2, 25, 0, 1, 1, 0, 0x80, 50, 9, 4, 0, 0, 3, 0xFF, 0, 0, 0, 7, 5, 0x81, 1, 0, 0, 1}},
      {"endpoint cut by the total length", {9, 2, 21, 0, 1, 1, 0, 0x80, 50, 9, 4, 0, 0, 1, 0xFF, 0, 0, 0, 7, 5, 0x81}},
      {"zero-length descriptor", {9, 2, 27, 0, 1, 1, 0, 0x80, 50, 0, 4, 0, 0, 1, 0xFF, 0, 0, 0, 7, 5, 0x81, 1, 0, 0, 1, 0, 0}},
      {"header only", {9, 2, 9, 0, 1, 1, 0, 0x80, 50}},
      {"not a configuration", {9, 4, 9, 0, 1, 1, 0, 0x80, 50}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto dev = std::make_unique<ScriptedUsbDevice>();
    dev->SetConfigDescriptor(c.bytes);
    host::usb::Bus localBus(*dev);
    // The driver's copy of a sane descriptor, so that the request block itself is well formed.
    std::vector<uint8_t> good = CameraConfigDescriptor();
    auto* cd = reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(good.data());
    USBD_INTERFACE_LIST_ENTRY list[2] = {};
    list[0].InterfaceDescriptor = USBD_ParseConfigurationDescriptorEx(cd, cd, 0, 0, -1, -1, -1);
    PURB urb = USBD_CreateConfigurationRequestEx(cd, list);
    ASSERT_NE(urb, nullptr);
    EXPECT_FALSE(NT_SUCCESS(SubmitAndWait(localBus.LowerDeviceObject(), urb)));
    for (const auto& s : dev->Setups()) EXPECT_FALSE(IsSetConfiguration(s));
    ExFreePool(urb);
  }
}

}  // namespace
}  // namespace orbcam_test
