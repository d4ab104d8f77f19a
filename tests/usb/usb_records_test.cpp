// The request blocks' x64 layouts: sizes the driver relies on and the field offsets the USB stack reads.
#include <gtest/gtest.h>

#include <cstddef>

#include "driver/platform/usb.h"

namespace {

// Driver and USB stack share these records as raw memory, so a change in padding shifts every
// later field. The descriptors are packed wire formats with odd sizes such as 9 and 7; the request
// blocks follow x64 alignment, which is why _URB_HEADER takes 24 bytes for 20 bytes of fields.
TEST(UsbRecords, SizesMatchTheKit) {
  struct Row {
    const char* name;
    size_t size;
    size_t expected;
  };
  const Row rows[] = {
      {"USB_DEVICE_DESCRIPTOR", sizeof(USB_DEVICE_DESCRIPTOR), 18},
      {"USB_CONFIGURATION_DESCRIPTOR", sizeof(USB_CONFIGURATION_DESCRIPTOR), 9},
      {"USB_INTERFACE_DESCRIPTOR", sizeof(USB_INTERFACE_DESCRIPTOR), 9},
      {"USB_ENDPOINT_DESCRIPTOR", sizeof(USB_ENDPOINT_DESCRIPTOR), 7},
      {"_URB_HEADER", sizeof(struct _URB_HEADER), 24},
      {"USBD_PIPE_INFORMATION", sizeof(USBD_PIPE_INFORMATION), 24},
      {"USBD_INTERFACE_INFORMATION", sizeof(USBD_INTERFACE_INFORMATION), 48},
      {"_URB_SELECT_INTERFACE", sizeof(struct _URB_SELECT_INTERFACE), 80},
      {"_URB_SELECT_CONFIGURATION", sizeof(struct _URB_SELECT_CONFIGURATION), 88},
      {"_URB_PIPE_REQUEST", sizeof(struct _URB_PIPE_REQUEST), 40},
      {"_URB_CONTROL_DESCRIPTOR_REQUEST", sizeof(struct _URB_CONTROL_DESCRIPTOR_REQUEST), 136},
      {"_URB_CONTROL_VENDOR_OR_CLASS_REQUEST", sizeof(struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST), 136},
      {"_URB_BULK_OR_INTERRUPT_TRANSFER", sizeof(struct _URB_BULK_OR_INTERRUPT_TRANSFER), 128},
      {"_URB_ISOCH_TRANSFER", sizeof(struct _URB_ISOCH_TRANSFER), 152},
      {"USBD_ISO_PACKET_DESCRIPTOR", sizeof(USBD_ISO_PACKET_DESCRIPTOR), 12},
      {"USBD_INTERFACE_LIST_ENTRY", sizeof(USBD_INTERFACE_LIST_ENTRY), 16},
  };
  // EXPECT lets the loop go on, so one run lists every record that differs, by name.
  for (const Row& row : rows) EXPECT_EQ(row.size, row.expected) << row.name;
}

// Catches swapped or shifted fields that leave a record's total size unchanged.
TEST(UsbRecords, FieldOffsets) {
  EXPECT_EQ(offsetof(struct _URB_HEADER, Status), 4u);
  EXPECT_EQ(offsetof(struct _URB_HEADER, UsbdDeviceHandle), 8u);
  EXPECT_EQ(offsetof(USBD_PIPE_INFORMATION, PipeType), 4u);
  EXPECT_EQ(offsetof(USBD_PIPE_INFORMATION, PipeHandle), 8u);
  EXPECT_EQ(offsetof(USBD_PIPE_INFORMATION, MaximumTransferSize), 16u);
  EXPECT_EQ(offsetof(USBD_INTERFACE_INFORMATION, InterfaceHandle), 8u);
  EXPECT_EQ(offsetof(USBD_INTERFACE_INFORMATION, NumberOfPipes), 16u);
  // The fixed part of an interface record is 24 bytes, and one 24-byte pipe record is built in,
  // which gives the size of 48 checked above.
  EXPECT_EQ(offsetof(USBD_INTERFACE_INFORMATION, Pipes), 24u);
  EXPECT_EQ(offsetof(struct _URB_SELECT_INTERFACE, Interface), 32u);
  EXPECT_EQ(offsetof(struct _URB_SELECT_CONFIGURATION, ConfigurationHandle), 32u);
  EXPECT_EQ(offsetof(struct _URB_SELECT_CONFIGURATION, Interface), 40u);
  EXPECT_EQ(offsetof(struct _URB_PIPE_REQUEST, PipeHandle), 24u);
  EXPECT_EQ(offsetof(struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST, TransferFlags), 32u);
  EXPECT_EQ(offsetof(struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST, TransferBufferLength), 36u);
  EXPECT_EQ(offsetof(struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST, hca), 64u);
  EXPECT_EQ(offsetof(struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST, Request), 129u);
  EXPECT_EQ(offsetof(struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST, Index), 132u);
  // Both control blocks lay their fields over the same setup bytes, which start at 128: the
  // descriptor index is the low byte of the value at 130, and LanguageId shares 132 with the
  // vendor request's Index.
  EXPECT_EQ(offsetof(struct _URB_CONTROL_DESCRIPTOR_REQUEST, Index), 130u);
  EXPECT_EQ(offsetof(struct _URB_CONTROL_DESCRIPTOR_REQUEST, LanguageId), 132u);
  EXPECT_EQ(offsetof(struct _URB_BULK_OR_INTERRUPT_TRANSFER, TransferBuffer), 40u);
  EXPECT_EQ(offsetof(struct _URB_ISOCH_TRANSFER, StartFrame), 128u);
  EXPECT_EQ(offsetof(struct _URB_ISOCH_TRANSFER, ErrorCount), 136u);
  // The first packet record is part of the structure: 140 + 12 gives its size of 152.
  EXPECT_EQ(offsetof(struct _URB_ISOCH_TRANSFER, IsoPacket), 140u);
  EXPECT_EQ(offsetof(USB_CONFIGURATION_DESCRIPTOR, wTotalLength), 2u);
  EXPECT_EQ(offsetof(USB_ENDPOINT_DESCRIPTOR, wMaxPacketSize), 4u);
}

// The structures already hold one pipe or packet record, so the macros must not count it twice:
// three pipes give 80 + 2 * 24 = 128 for select-interface.
TEST(UsbRecords, SizeMacrosGiveTheDriversBlockSizes) {
  // The driver's select-interface block: 56 + 24 per pipe.
  EXPECT_EQ(GET_SELECT_INTERFACE_REQUEST_SIZE(3), 128u);
  EXPECT_EQ(GET_USBD_INTERFACE_SIZE(3), 96u);
  EXPECT_EQ(GET_USBD_INTERFACE_SIZE(0), 24u);
  // 24 packets fit in the driver's 440-byte isochronous block.
  EXPECT_EQ(GET_ISO_URB_SIZE(24), 428u);
  // 140 bytes before the packets plus 24 * 12 = 288 make the 428.
  EXPECT_LE(GET_ISO_URB_SIZE(24), 440u);
  // 40 bytes before the first interface record, 24 for its fixed part and 3 * 24 for its pipes.
  EXPECT_EQ(GET_SELECT_CONFIGURATION_REQUEST_SIZE(1, 3), 136u);
  // Device type 0x22 in the high half, function 0 and transfer method 3 (neither) in the low bits.
  EXPECT_EQ(IOCTL_INTERNAL_USB_SUBMIT_URB, 0x00220003u);
}

// The top two bits of a status give its class: error covers 2 and 3, halted 3 alone. An invalid
// parameter is therefore an error but not a halt, while a stall is a halt.
TEST(UsbRecords, StatusMacros) {
  EXPECT_TRUE(USBD_SUCCESS(USBD_STATUS_SUCCESS));
  EXPECT_TRUE(USBD_PENDING(USBD_STATUS_PENDING));
  EXPECT_TRUE(USBD_ERROR(USBD_STATUS_CANCELED));
  EXPECT_TRUE(USBD_HALTED(USBD_STATUS_STALL_PID));
  EXPECT_FALSE(USBD_HALTED(USBD_STATUS_INVALID_PARAMETER));
  EXPECT_TRUE(USBD_ERROR(USBD_STATUS_INVALID_PARAMETER));
}

TEST(UsbRecords, BuildersFillTheirFields) {
  URB urb{};
  uint8_t buffer[18];
  UsbBuildGetDescriptorRequest(&urb, static_cast<USHORT>(sizeof(struct _URB_CONTROL_DESCRIPTOR_REQUEST)),
                               USB_CONFIGURATION_DESCRIPTOR_TYPE, 2, 0x0409, buffer, nullptr, sizeof buffer, nullptr);
  EXPECT_EQ(urb.UrbHeader.Function, URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE);
  EXPECT_EQ(urb.UrbHeader.Length, 136);
  EXPECT_EQ(urb.UrbControlDescriptorRequest.DescriptorType, USB_CONFIGURATION_DESCRIPTOR_TYPE);
  EXPECT_EQ(urb.UrbControlDescriptorRequest.Index, 2);
  EXPECT_EQ(urb.UrbControlDescriptorRequest.LanguageId, 0x0409);
  EXPECT_EQ(urb.UrbControlDescriptorRequest.TransferBuffer, buffer);
  EXPECT_EQ(urb.UrbControlDescriptorRequest.TransferBufferLength, 18u);

  URB bulk{};
  // The handle is only stored and compared, never followed, so an arbitrary value will do.
  auto handle = reinterpret_cast<USBD_PIPE_HANDLE>(0x10);
  // 128 is the bulk block's size from SizesMatchTheKit; flags 3 combine the IN direction with
  // permission for a short transfer.
  UsbBuildInterruptOrBulkTransferRequest(&bulk, 128, handle, buffer, nullptr, 8, 3, nullptr);
  EXPECT_EQ(bulk.UrbHeader.Function, URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER);
  EXPECT_EQ(bulk.UrbBulkOrInterruptTransfer.PipeHandle, handle);
  EXPECT_EQ(bulk.UrbBulkOrInterruptTransfer.TransferFlags, 3u);
  EXPECT_EQ(bulk.UrbBulkOrInterruptTransfer.TransferBufferLength, 8u);
}

}  // namespace
