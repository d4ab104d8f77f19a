// Control transfers through the bus: vendor register access, descriptor reads, and what the device
// sees on endpoint 0.
#include <gtest/gtest.h>

#include "host/io/irp_flags.h"
#include "host/io/irp_pool.h"
#include "host/kernel/pool_stats.h"
#include "tests/usb/bus_fixture.h"

namespace orbcam_test {
namespace {

// One register write, then one two-byte read, each checked both in the request block and in what
// the scripted device recorded. The pool count is taken after Plug, so whatever plugging allocates
// is already in the baseline and the last line measures these two requests alone.
TEST_F(BusTest, VendorRequestsWriteAndReadBridgeRegisters) {
  Plug();
  const int64_t irpsBefore = host::GetPoolCounts(host::io::kIrpPoolTag).outstandingBlocks;

  uint8_t value = 0x0E;
  UrbBuffer write(sizeof(struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST));
  // Request 0x08 carries the register number in wValue and the new byte as its data stage, so
  // register 0x0001 must end up holding 0x0E.
  BuildVendorRequest(write.Get(), false, 0x08, 0x0001, 0, &value, 1);
  EXPECT_EQ(SubmitAndWait(Lower(), write.Get()), STATUS_SUCCESS);
  EXPECT_EQ(write.Get()->UrbHeader.Status, USBD_STATUS_SUCCESS);
  EXPECT_EQ(device->Register(0x0001), 0x0E);

  // Two neighbouring registers get different values, so the two-byte read shows both that it runs
  // on from 0x0000 to 0x0001 and that the order is kept. The 0xFF fill would show through if a
  // byte were not delivered.
  device->SetRegister(0x0000, 0x11);
  device->SetRegister(0x0001, 0x22);
  uint8_t read[2] = {0xFF, 0xFF};
  UrbBuffer urb(sizeof(struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST));
  BuildVendorRequest(urb.Get(), true, 0x00, 0x0000, 0, read, 2);
  EXPECT_EQ(SubmitAndWait(Lower(), urb.Get()), STATUS_SUCCESS);
  EXPECT_EQ(read[0], 0x11);
  EXPECT_EQ(read[1], 0x22);
  EXPECT_EQ(urb.Get()->UrbControlVendorClassRequest.TransferBufferLength, 2u);

  // The device records setup packets in order of arrival. Exactly two means that plugging in sends
  // none of its own; the count is asserted first because the lines below index into the list.
  const auto setups = device->Setups();
  ASSERT_EQ(setups.size(), 2u);
  EXPECT_EQ(setups[0].bmRequestType, 0x41);  // host to device, vendor, interface
  EXPECT_EQ(setups[0].bRequest, 0x08);
  EXPECT_EQ(setups[0].wValue, 0x0001);
  EXPECT_EQ(setups[0].wLength, 1);
  EXPECT_EQ(setups[1].bmRequestType, 0xC1);  // device to host, vendor, interface
  EXPECT_EQ(setups[1].bRequest, 0x00);
  EXPECT_EQ(setups[1].wLength, 2);
  // Only the write has an outgoing data stage, so the read adds no entry here.
  ASSERT_EQ(device->OutData().size(), 1u);
  EXPECT_EQ(device->OutData()[0], std::vector<uint8_t>{0x0E});

  // Packets built by the I/O manager are freed when they complete.
  EXPECT_EQ(host::GetPoolCounts(host::io::kIrpPoolTag).outstandingBlocks, irpsBefore);
}

// The function code alone decides type and recipient, while the direction comes from the transfer
// flag. The request type byte is direction (0x80 for in) + type (0x20 class, 0x40 vendor) +
// recipient (0 device, 1 interface, 2 endpoint, 3 other): a class read from "other" gives 0x80 +
// 0x20 + 0x03 = 0xA3.
TEST_F(BusTest, VendorAndClassFunctionsSetTypeAndRecipient) {
  Plug();
  struct Case {
    USHORT function;
    bool in;
    uint8_t bmRequestType;
  };
  const Case cases[] = {
      {URB_FUNCTION_VENDOR_DEVICE, false, 0x40},  {URB_FUNCTION_VENDOR_INTERFACE, true, 0xC1},
      {URB_FUNCTION_VENDOR_ENDPOINT, true, 0xC2}, {URB_FUNCTION_VENDOR_OTHER, false, 0x43},
      {URB_FUNCTION_CLASS_DEVICE, true, 0xA0},    {URB_FUNCTION_CLASS_INTERFACE, false, 0x21},
      {URB_FUNCTION_CLASS_ENDPOINT, false, 0x22}, {URB_FUNCTION_CLASS_OTHER, true, 0xA3},
  };
  for (const Case& c : cases) {
    uint8_t byte = 0;
    UrbBuffer urb(sizeof(struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST));
    BuildVendorRequest(urb.Get(), c.in, 0x01, 0, 0, &byte, 1);
    // BuildVendorRequest has no parameter for the function, so it is overwritten after building;
    // setting it earlier would be lost.
    urb.Get()->UrbHeader.Function = c.function;
    EXPECT_EQ(SubmitAndWait(Lower(), urb.Get()), STATUS_SUCCESS);
    // The request has completed by now, so the last recorded setup packet belongs to this case.
    EXPECT_EQ(device->Setups().back().bmRequestType, c.bmRequestType) << "function " << c.function;
  }
}

TEST_F(BusTest, DescriptorReadsAreClippedToTheBuffer) {
  Plug();
  device->SetReportExtra(40);  // the device claims more than it was asked for
  USB_DEVICE_DESCRIPTOR dd{};
  uint32_t moved = 0;
  EXPECT_EQ(ReadDescriptor(USB_DEVICE_DESCRIPTOR_TYPE, &dd, sizeof dd, &moved), STATUS_SUCCESS);
  // The count must stay at the 18 bytes of the descriptor, whatever the device claims. A caller
  // that trusted a larger count would read past its buffer.
  EXPECT_EQ(moved, sizeof dd);
  EXPECT_EQ(dd.idVendor, 0x0C45);
  EXPECT_EQ(dd.idProduct, 0x6120);

  // Nine bytes are just the fixed head of the configuration descriptor, the same first read that
  // Configure makes.
  uint8_t header[9] = {};
  EXPECT_EQ(ReadDescriptor(USB_CONFIGURATION_DESCRIPTOR_TYPE, header, sizeof header, &moved), STATUS_SUCCESS);
  EXPECT_EQ(moved, 9u);
  const auto setup = device->Setups().back();
  // A standard read from the device: request 6 fetches a descriptor, and wValue holds the type in
  // its high byte and the index in its low byte, so type 2, index 0 gives 0x0200.
  EXPECT_EQ(setup.bmRequestType, 0x80);
  EXPECT_EQ(setup.bRequest, 6);
  EXPECT_EQ(setup.wValue, 0x0200);
  EXPECT_EQ(setup.wLength, 9);
}

TEST_F(BusTest, StalledControlTransferFails) {
  Plug();
  uint8_t buffer[4] = {};
  // Starts at a value no four-byte read can give, so the zero below proves that the count is
  // written on failure too.
  uint32_t moved = 99;
  // The scripted device stalls string descriptor requests.
  EXPECT_EQ(ReadDescriptor(USB_STRING_DESCRIPTOR_TYPE, buffer, sizeof buffer, &moved), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(moved, 0u);
}

// Four bad requests, each turned down before the device sees anything; the empty setup list at the
// end covers all of them at once.
TEST_F(BusTest, MalformedRequestsAreRefused) {
  Plug();
  // No request block at all.
  {
    // With no block there is no header to hold a USBD status, so the returned status is the only
    // thing to check.
    PendingUrb pending(Lower(), nullptr);
    EXPECT_EQ(pending.Submit(), STATUS_INVALID_PARAMETER);
  }
  // A block shorter than its function needs.
  uint8_t byte = 0;
  UrbBuffer shortUrb(sizeof(struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST));
  BuildVendorRequest(shortUrb.Get(), true, 0, 0, 0, &byte, 1);
  // The memory is full size and only the length in the header is too small, so the refusal must
  // come from checking that field against the function.
  shortUrb.Get()->UrbHeader.Length = 64;
  EXPECT_EQ(SubmitAndWait(Lower(), shortUrb.Get()), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(shortUrb.Get()->UrbHeader.Status, USBD_STATUS_INVALID_PARAMETER);
  // A length with no buffer.
  UrbBuffer noBuffer(sizeof(struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST));
  BuildVendorRequest(noBuffer.Get(), true, 0, 0, 0, nullptr, 1);
  EXPECT_EQ(SubmitAndWait(Lower(), noBuffer.Get()), STATUS_INVALID_PARAMETER);
  // A function the bus does not offer.
  UrbBuffer unknown(sizeof(URB));
  // The length is correct for a whole URB, leaving the function code as the only fault. That is
  // reported as not supported, apart from the invalid parameter of the cases above.
  unknown.Get()->UrbHeader.Length = sizeof(URB);
  unknown.Get()->UrbHeader.Function = URB_FUNCTION_GET_FRAME_LENGTH;
  EXPECT_EQ(SubmitAndWait(Lower(), unknown.Get()), STATUS_NOT_SUPPORTED);
  EXPECT_EQ(unknown.Get()->UrbHeader.Status, USBD_STATUS_INVALID_URB_FUNCTION);
  EXPECT_TRUE(device->Setups().empty());
}

TEST_F(BusTest, OtherDeviceControlCodesAreNotTaken) {
  Plug();
  KEVENT event;
  KeInitializeEvent(&event, NotificationEvent, FALSE);
  IO_STATUS_BLOCK iosb{};
  // TRUE makes this an internal device control, the same kind of packet that carries request
  // blocks, so only the control code differs from one the bus accepts.
  PIRP irp = IoBuildDeviceIoControlRequest(CTL_CODE(FILE_DEVICE_USB, 0x100, METHOD_NEITHER, FILE_ANY_ACCESS), Lower(),
                                           nullptr, 0, nullptr, 0, TRUE, &event, &iosb);
  ASSERT_NE(irp, nullptr);
  // The refusal is immediate, yet the packet must still be completed: the status block is filled
  // and the event signalled. Otherwise a caller waiting on the event would hang.
  EXPECT_EQ(IoCallDriver(Lower(), irp), host::io::kStatusInvalidDeviceRequest);
  EXPECT_EQ(iosb.Status, host::io::kStatusInvalidDeviceRequest);
  EXPECT_EQ(KeReadStateEvent(&event), 1);
}

TEST_F(BusTest, PhysicalDeviceReportsHardwareIdsAndDriverKey) {
  device->SetHardwareIds({u"USB\\VID_0C45&PID_612A&MI_00", u"USB\\VID_0C45&PID_612A"});
  host::usb::BusOptions options;
  options.driverKeyName = u"{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}\\0003";
  Plug(options);
  // Requests and property queries go to the same device object.
  EXPECT_EQ(bus->PhysicalDeviceObject(), bus->LowerDeviceObject());

  WCHAR ids[64] = {};
  ULONG length = 0;
  ASSERT_EQ(IoGetDeviceProperty(bus->PhysicalDeviceObject(), DevicePropertyHardwareID, sizeof ids, ids, &length),
            STATUS_SUCCESS);
  // The list is a multi-string: each id ends in a null and one more null closes the list. That
  // makes 27 + 1 + 21 + 1 + 1 = 51 characters, and the returned length counts the nulls as well.
  const std::u16string expected = std::u16string(u"USB\\VID_0C45&PID_612A&MI_00") + u'\0' +
                                  u"USB\\VID_0C45&PID_612A" + u'\0' + u'\0';
  EXPECT_EQ(length, expected.size() * sizeof(WCHAR));
  EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(ids), length / sizeof(WCHAR)), expected);

  WCHAR key[64] = {};
  ASSERT_EQ(IoGetDeviceProperty(bus->PhysicalDeviceObject(), DevicePropertyDriverKeyName, sizeof key, key, &length),
            STATUS_SUCCESS);
  // The driver key is a single string, so reading up to the first null is enough here.
  EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(key)), u"{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}\\0003");
}

// The command line runs the bus on the real clock.
TEST(BusRealTime, RoundTripOnTheRealClock) {
  // No fixture here, so nothing switches the clock to auto-advance. The device is declared before
  // the bus because the bus refers to it and must be destroyed first.
  ScriptedUsbDevice device;
  device.SetRegister(0x0000, 0x12);
  host::usb::Bus bus(device);
  uint8_t value = 0;
  UrbBuffer urb(sizeof(struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST));
  BuildVendorRequest(urb.Get(), true, 0x00, 0x0000, 0, &value, 1);
  EXPECT_EQ(SubmitAndWait(bus.LowerDeviceObject(), urb.Get()), STATUS_SUCCESS);
  EXPECT_EQ(value, 0x12);
}

}  // namespace
}  // namespace orbcam_test
