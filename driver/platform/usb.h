// USB driver interface: standard descriptors, USB request blocks (URBs) with the driver kit's names
// and x64 layouts, their function and status codes, the request-building macros and the two USB
// driver library calls that parse a configuration descriptor and build a select-configuration request.
#pragma once

#include "driver/platform/io.h"

#ifndef ORB_KIT

// ---------------------------------------------------------------- descriptors (USB 2.0, chapter 9)
#define USB_DEVICE_DESCRIPTOR_TYPE 0x01
#define USB_CONFIGURATION_DESCRIPTOR_TYPE 0x02
#define USB_STRING_DESCRIPTOR_TYPE 0x03
#define USB_INTERFACE_DESCRIPTOR_TYPE 0x04
#define USB_ENDPOINT_DESCRIPTOR_TYPE 0x05

#define USB_ENDPOINT_DIRECTION_MASK 0x80
// Yields 0 or 1, whereas the IN test yields 0 or 0x80. For address 0x81, OUT gives 0 and IN gives
// 0x80, so use the IN result as a condition and do not compare it with TRUE.
#define USB_ENDPOINT_DIRECTION_OUT(addr) (!((addr) & USB_ENDPOINT_DIRECTION_MASK))
#define USB_ENDPOINT_DIRECTION_IN(addr) ((addr) & USB_ENDPOINT_DIRECTION_MASK)

// Applies to bmAttributes of an endpoint descriptor. The bits above the mask carry further details
// for isochronous endpoints, so mask before comparing: 0x05 & 0x03 = 1, isochronous.
#define USB_ENDPOINT_TYPE_MASK 0x03
#define USB_ENDPOINT_TYPE_CONTROL 0x00
#define USB_ENDPOINT_TYPE_ISOCHRONOUS 0x01
#define USB_ENDPOINT_TYPE_BULK 0x02
#define USB_ENDPOINT_TYPE_INTERRUPT 0x03

// Standard requests and features the USB stack sends on endpoint 0.
#define USB_REQUEST_GET_STATUS 0x00
#define USB_REQUEST_CLEAR_FEATURE 0x01
#define USB_REQUEST_SET_FEATURE 0x03
#define USB_REQUEST_SET_ADDRESS 0x05
#define USB_REQUEST_GET_DESCRIPTOR 0x06
#define USB_REQUEST_SET_DESCRIPTOR 0x07
#define USB_REQUEST_GET_CONFIGURATION 0x08
#define USB_REQUEST_SET_CONFIGURATION 0x09
#define USB_REQUEST_GET_INTERFACE 0x0A
#define USB_REQUEST_SET_INTERFACE 0x0B
#define USB_FEATURE_ENDPOINT_STALL 0x0000

#pragma pack(push, 1)

// Standard descriptors start with these two bytes, so a walk can read them before it knows the
// type and then step on by bLength. It must check bLength first: a zero would keep it on the same
// descriptor for ever.
typedef struct _USB_COMMON_DESCRIPTOR {
  UCHAR bLength;
  UCHAR bDescriptorType;
} USB_COMMON_DESCRIPTOR, *PUSB_COMMON_DESCRIPTOR;

typedef struct _USB_DEVICE_DESCRIPTOR {
  UCHAR bLength;
  UCHAR bDescriptorType;
  USHORT bcdUSB;
  UCHAR bDeviceClass;
  UCHAR bDeviceSubClass;
  UCHAR bDeviceProtocol;
  UCHAR bMaxPacketSize0;
  USHORT idVendor;
  USHORT idProduct;
  USHORT bcdDevice;
  UCHAR iManufacturer;
  UCHAR iProduct;
  UCHAR iSerialNumber;
  UCHAR bNumConfigurations;
} USB_DEVICE_DESCRIPTOR, *PUSB_DEVICE_DESCRIPTOR;

// The packing matters here: with natural alignment the USHORT would round the size up from 9 to 10
// and the overlay would no longer match the bytes the device sends.
typedef struct _USB_CONFIGURATION_DESCRIPTOR {
  UCHAR bLength;
  UCHAR bDescriptorType;
  // Tells how large a buffer the full set needs. The usual order is to read the 9 fixed bytes
  // first, then allocate this many bytes and read again.
  USHORT wTotalLength;  // this descriptor and all interface and endpoint descriptors after it
  UCHAR bNumInterfaces;
  UCHAR bConfigurationValue;
  UCHAR iConfiguration;
  UCHAR bmAttributes;
  // A value of 250 therefore stands for 500 mA.
  UCHAR MaxPower;  // in 2 mA units
} USB_CONFIGURATION_DESCRIPTOR, *PUSB_CONFIGURATION_DESCRIPTOR;

// Alternate settings of one interface appear as separate descriptors with the same
// bInterfaceNumber and different bAlternateSetting values, so the number alone does not identify
// one descriptor.
typedef struct _USB_INTERFACE_DESCRIPTOR {
  UCHAR bLength;
  UCHAR bDescriptorType;
  UCHAR bInterfaceNumber;
  UCHAR bAlternateSetting;
  // Endpoint 0 is not counted, so zero is a valid value and means that the setting has no pipes of
  // its own.
  UCHAR bNumEndpoints;
  UCHAR bInterfaceClass;
  UCHAR bInterfaceSubClass;
  UCHAR bInterfaceProtocol;
  UCHAR iInterface;
} USB_INTERFACE_DESCRIPTOR, *PUSB_INTERFACE_DESCRIPTOR;

// Seven bytes only because of the packing; natural alignment would make it eight and shift a
// following overlay by one byte.
typedef struct _USB_ENDPOINT_DESCRIPTOR {
  UCHAR bLength;
  UCHAR bDescriptorType;
  UCHAR bEndpointAddress;
  UCHAR bmAttributes;
  // Not a plain byte count on high-speed periodic endpoints: bits 10..0 hold the packet size and
  // bits 12..11 the additional transactions per microframe. For example 0x1400 means 1024 bytes
  // with 2 additional transactions, 3 * 1024 = 3072 bytes per microframe.
  USHORT wMaxPacketSize;
  UCHAR bInterval;
} USB_ENDPOINT_DESCRIPTOR, *PUSB_ENDPOINT_DESCRIPTOR;

#pragma pack(pop)

ORB_ASSERT_SIZE(USB_COMMON_DESCRIPTOR, 2);
ORB_ASSERT_SIZE(USB_DEVICE_DESCRIPTOR, 18);
ORB_ASSERT_SIZE(USB_CONFIGURATION_DESCRIPTOR, 9);
ORB_ASSERT_SIZE(USB_INTERFACE_DESCRIPTOR, 9);
ORB_ASSERT_SIZE(USB_ENDPOINT_DESCRIPTOR, 7);

// ---------------------------------------------------------------- handles, status, flags
typedef PVOID USBD_PIPE_HANDLE;
typedef PVOID USBD_CONFIGURATION_HANDLE;
typedef PVOID USBD_INTERFACE_HANDLE;
typedef LONG USBD_STATUS;

// Bits 31..30 of a USB status: 00 success, 01 pending, 10 error, 11 error with the endpoint halted.
#define USBD_SUCCESS(Status) ((USBD_STATUS)(Status) >= 0)
// USBD_SUCCESS looks at the sign alone, so it is also true for a pending status (0x40000000); this
// test tells the two apart. The cast to ULONG makes the shift bring in zeros.
#define USBD_PENDING(Status) ((ULONG)(Status) >> 30 == 1)
// True for both error classes, halted or not, since bit 31 is set in each.
#define USBD_ERROR(Status) ((USBD_STATUS)(Status) < 0)
// Without the unsigned cast a negative status would shift to -1 and never equal 3. With it,
// 0xC0000004 >> 30 = 3 counts as halted, while 0x80000300 >> 30 = 2 does not.
#define USBD_HALTED(Status) ((ULONG)(Status) >> 30 == 3)

#define USBD_STATUS_SUCCESS ((USBD_STATUS)0x00000000L)
#define USBD_STATUS_PENDING ((USBD_STATUS)0x40000000L)
#define USBD_STATUS_ERROR ((USBD_STATUS)0x80000000L)
#define USBD_STATUS_HALTED ((USBD_STATUS)0xC0000000L)

// Halted: errors reported by the host controller on the wire.
#define USBD_STATUS_CRC ((USBD_STATUS)0xC0000001L)
#define USBD_STATUS_BTSTUFF ((USBD_STATUS)0xC0000002L)
#define USBD_STATUS_DATA_TOGGLE_MISMATCH ((USBD_STATUS)0xC0000003L)
// The device answered with a STALL handshake. On a bulk or interrupt pipe the halt has to be
// cleared before further transfers can succeed; on endpoint 0 the next setup packet clears it.
#define USBD_STATUS_STALL_PID ((USBD_STATUS)0xC0000004L)
#define USBD_STATUS_DEV_NOT_RESPONDING ((USBD_STATUS)0xC0000005L)
#define USBD_STATUS_PID_CHECK_FAILURE ((USBD_STATUS)0xC0000006L)
#define USBD_STATUS_UNEXPECTED_PID ((USBD_STATUS)0xC0000007L)
#define USBD_STATUS_DATA_OVERRUN ((USBD_STATUS)0xC0000008L)
#define USBD_STATUS_DATA_UNDERRUN ((USBD_STATUS)0xC0000009L)
#define USBD_STATUS_BUFFER_OVERRUN ((USBD_STATUS)0xC000000CL)
#define USBD_STATUS_BUFFER_UNDERRUN ((USBD_STATUS)0xC000000DL)
#define USBD_STATUS_NOT_ACCESSED ((USBD_STATUS)0xC000000FL)
#define USBD_STATUS_FIFO ((USBD_STATUS)0xC0000010L)
#define USBD_STATUS_XACT_ERROR ((USBD_STATUS)0xC0000011L)
#define USBD_STATUS_BABBLE_DETECTED ((USBD_STATUS)0xC0000012L)
#define USBD_STATUS_DATA_BUFFER_ERROR ((USBD_STATUS)0xC0000013L)
#define USBD_STATUS_ENDPOINT_HALTED ((USBD_STATUS)0xC0000030L)

// Errors of the USB stack itself.
#define USBD_STATUS_INVALID_URB_FUNCTION ((USBD_STATUS)0x80000200L)
#define USBD_STATUS_INVALID_PARAMETER ((USBD_STATUS)0x80000300L)
#define USBD_STATUS_ERROR_BUSY ((USBD_STATUS)0x80000400L)
#define USBD_STATUS_INVALID_PIPE_HANDLE ((USBD_STATUS)0x80000600L)
#define USBD_STATUS_NO_BANDWIDTH ((USBD_STATUS)0x80000700L)
#define USBD_STATUS_INTERNAL_HC_ERROR ((USBD_STATUS)0x80000800L)
// An error without the halt bits: USBD_ERROR is true and USBD_HALTED false. It concerns transfers
// that end early without USBD_SHORT_TRANSFER_OK.
#define USBD_STATUS_ERROR_SHORT_TRANSFER ((USBD_STATUS)0x80000900L)
// From here on the codes of this group have both top bits set, so USBD_HALTED is true for them
// too, although they do not describe a wire error. Code that resets a pipe on USBD_HALTED would
// also react to USBD_STATUS_DEVICE_GONE or USBD_STATUS_CANCELED unless it compares those first.
#define USBD_STATUS_BAD_START_FRAME ((USBD_STATUS)0xC0000A00L)
#define USBD_STATUS_ISOCH_REQUEST_FAILED ((USBD_STATUS)0xC0000B00L)
#define USBD_STATUS_FRAME_CONTROL_OWNED ((USBD_STATUS)0xC0000C00L)
#define USBD_STATUS_FRAME_CONTROL_NOT_OWNED ((USBD_STATUS)0xC0000D00L)
#define USBD_STATUS_NOT_SUPPORTED ((USBD_STATUS)0xC0000E00L)
#define USBD_STATUS_INAVLID_CONFIGURATION_DESCRIPTOR ((USBD_STATUS)0xC0000F00L)  // sic, the kit's name
#define USBD_STATUS_INSUFFICIENT_RESOURCES ((USBD_STATUS)0xC0001000L)
#define USBD_STATUS_SET_CONFIG_FAILED ((USBD_STATUS)0xC0002000L)
#define USBD_STATUS_BUFFER_TOO_SMALL ((USBD_STATUS)0xC0003000L)
#define USBD_STATUS_INTERFACE_NOT_FOUND ((USBD_STATUS)0xC0004000L)
#define USBD_STATUS_INAVLID_PIPE_FLAGS ((USBD_STATUS)0xC0005000L)  // sic, the kit's name
#define USBD_STATUS_TIMEOUT ((USBD_STATUS)0xC0006000L)
#define USBD_STATUS_DEVICE_GONE ((USBD_STATUS)0xC0007000L)
#define USBD_STATUS_STATUS_NOT_MAPPED ((USBD_STATUS)0xC0008000L)
#define USBD_STATUS_CANCELED ((USBD_STATUS)0xC0010000L)
#define USBD_STATUS_ISO_NOT_ACCESSED_BY_HW ((USBD_STATUS)0xC0020000L)
#define USBD_STATUS_ISO_TD_ERROR ((USBD_STATUS)0xC0030000L)
#define USBD_STATUS_ISO_NA_LATE_USBPORT ((USBD_STATUS)0xC0040000L)
#define USBD_STATUS_ISO_NOT_ACCESSED_LATE ((USBD_STATUS)0xC0050000L)

// TransferFlags of data transfers.
#define USBD_TRANSFER_DIRECTION_OUT 0
// The direction is a single bit, with OUT being its absence. OR-ing in USBD_TRANSFER_DIRECTION_OUT
// changes nothing and cannot undo an IN flag already set.
#define USBD_TRANSFER_DIRECTION_IN 1
#define USBD_TRANSFER_DIRECTION(flags) ((flags) & USBD_TRANSFER_DIRECTION_IN)
// Lets an IN transfer that delivers less than the buffer holds complete without an error; the
// caller then takes the real count from TransferBufferLength. Combine it with the IN flag: 1 | 2 =
// 3.
#define USBD_SHORT_TRANSFER_OK 2
// The USB stack picks the starting frame, so the caller need not work out StartFrame. Without this
// flag StartFrame must name a frame within the range the stack accepts.
#define USBD_START_ISO_TRANSFER_ASAP 4
// For control transfers: directs the request to endpoint 0, for which the caller holds no pipe
// handle.
#define USBD_DEFAULT_PIPE_TRANSFER 8

// The maximum transfer size the library puts on every pipe of a new select-configuration request.
#define USBD_DEFAULT_MAXIMUM_TRANSFER_SIZE 4096

// The values equal the endpoint type bits, so bmAttributes & USB_ENDPOINT_TYPE_MASK converts
// directly: 0x02 becomes UsbdPipeTypeBulk. Renumbering would break that match.
typedef enum _USBD_PIPE_TYPE {
  UsbdPipeTypeControl = 0,
  UsbdPipeTypeIsochronous = 1,
  UsbdPipeTypeBulk = 2,
  UsbdPipeTypeInterrupt = 3,
} USBD_PIPE_TYPE;

// ---------------------------------------------------------------- the internal request code
#define FILE_DEVICE_UNKNOWN 0x00000022
#define FILE_DEVICE_USB FILE_DEVICE_UNKNOWN
#define METHOD_BUFFERED 0
#define METHOD_IN_DIRECT 1
#define METHOD_OUT_DIRECT 2
#define METHOD_NEITHER 3
#define FILE_ANY_ACCESS 0
// Packs device type into bits 31..16, access into 15..14, function into 13..2 and method into
// 1..0. The arguments are not masked, so a function above 0xFFF would spill into the access bits.
#define CTL_CODE(DeviceType, Function, Method, Access) \
  (((ULONG)(DeviceType) << 16) | ((ULONG)(Access) << 14) | ((ULONG)(Function) << 2) | (ULONG)(Method))

#define USB_SUBMIT_URB 0
// The request block travels in Parameters.Others.Argument1 of the USB stack's stack location.
#define IOCTL_INTERNAL_USB_SUBMIT_URB CTL_CODE(FILE_DEVICE_USB, USB_SUBMIT_URB, METHOD_NEITHER, FILE_ANY_ACCESS)
// Traced: 0x22 << 16 = 0x220000, access and function add 0, and METHOD_NEITHER adds 3. The
// assertion stops the build if one of the defines it rests on changes the result.
static_assert(IOCTL_INTERNAL_USB_SUBMIT_URB == 0x00220003, "internal USB request code");

// ---------------------------------------------------------------- request block functions
#define URB_FUNCTION_SELECT_CONFIGURATION 0x0000
#define URB_FUNCTION_SELECT_INTERFACE 0x0001
// Cancels the requests outstanding on one pipe, using the pipe-request layout. It does not clear a
// stall; the reset functions serve that.
#define URB_FUNCTION_ABORT_PIPE 0x0002
#define URB_FUNCTION_TAKE_FRAME_LENGTH_CONTROL 0x0003
#define URB_FUNCTION_RELEASE_FRAME_LENGTH_CONTROL 0x0004
#define URB_FUNCTION_GET_FRAME_LENGTH 0x0005
#define URB_FUNCTION_SET_FRAME_LENGTH 0x0006
#define URB_FUNCTION_GET_CURRENT_FRAME_NUMBER 0x0007
#define URB_FUNCTION_CONTROL_TRANSFER 0x0008
// One function serves both transfer types, because the pipe handle already identifies the endpoint
// and its type.
#define URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER 0x0009
#define URB_FUNCTION_ISOCH_TRANSFER 0x000A
#define URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE 0x000B
#define URB_FUNCTION_SET_DESCRIPTOR_TO_DEVICE 0x000C
#define URB_FUNCTION_SET_FEATURE_TO_DEVICE 0x000D
#define URB_FUNCTION_SET_FEATURE_TO_INTERFACE 0x000E
#define URB_FUNCTION_SET_FEATURE_TO_ENDPOINT 0x000F
#define URB_FUNCTION_CLEAR_FEATURE_TO_DEVICE 0x0010
#define URB_FUNCTION_CLEAR_FEATURE_TO_INTERFACE 0x0011
#define URB_FUNCTION_CLEAR_FEATURE_TO_ENDPOINT 0x0012
#define URB_FUNCTION_GET_STATUS_FROM_DEVICE 0x0013
#define URB_FUNCTION_GET_STATUS_FROM_INTERFACE 0x0014
#define URB_FUNCTION_GET_STATUS_FROM_ENDPOINT 0x0015
// The vendor and class functions name the request type and the recipient; the direction comes from
// TransferFlags. Together they form bmRequestType: a vendor request to the device has 0x40 for OUT
// and 0xC0 for IN.
#define URB_FUNCTION_VENDOR_DEVICE 0x0017
#define URB_FUNCTION_VENDOR_INTERFACE 0x0018
#define URB_FUNCTION_VENDOR_ENDPOINT 0x0019
#define URB_FUNCTION_CLASS_DEVICE 0x001A
#define URB_FUNCTION_CLASS_INTERFACE 0x001B
#define URB_FUNCTION_CLASS_ENDPOINT 0x001C
// Does two things: clears the halt on the device's endpoint and resets the host's side of the
// pipe. URB_FUNCTION_SYNC_RESET_PIPE and URB_FUNCTION_SYNC_CLEAR_STALL do one half each. Doing
// just one half can leave the data toggles of host and device out of step.
#define URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL 0x001E
// Both names have the value 0x001E, so a switch cannot hold a case for each.
#define URB_FUNCTION_RESET_PIPE URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL
#define URB_FUNCTION_CLASS_OTHER 0x001F
#define URB_FUNCTION_VENDOR_OTHER 0x0020
#define URB_FUNCTION_GET_STATUS_FROM_OTHER 0x0021
#define URB_FUNCTION_CLEAR_FEATURE_TO_OTHER 0x0022
#define URB_FUNCTION_SET_FEATURE_TO_OTHER 0x0023
#define URB_FUNCTION_GET_DESCRIPTOR_FROM_ENDPOINT 0x0024
#define URB_FUNCTION_SET_DESCRIPTOR_TO_ENDPOINT 0x0025
#define URB_FUNCTION_GET_CONFIGURATION 0x0026
#define URB_FUNCTION_GET_INTERFACE 0x0027
#define URB_FUNCTION_GET_DESCRIPTOR_FROM_INTERFACE 0x0028
#define URB_FUNCTION_SET_DESCRIPTOR_TO_INTERFACE 0x0029
#define URB_FUNCTION_GET_MS_FEATURE_DESCRIPTOR 0x002A
#define URB_FUNCTION_SYNC_RESET_PIPE 0x0030
#define URB_FUNCTION_SYNC_CLEAR_STALL 0x0031

// ---------------------------------------------------------------- request blocks (x64 layouts)
struct _URB;

// Host controller scratch space in every transfer block.
struct _URB_HCD_AREA {
  // Belongs to the USB stack while the request is in flight; a caller stores nothing here. Pointer
  // elements also give the area its 8-byte alignment.
  PVOID Reserved8[8];
};
ORB_ASSERT_SIZE(struct _URB_HCD_AREA, 64);

// Stands at offset 0 of the request structures below, so Function can be read before the concrete
// layout is known. The fields take 20 bytes; 4 bytes of tail padding keep what follows 8-byte
// aligned.
struct _URB_HEADER {
  // As a USHORT it limits a request block to 65535 bytes. It covers the block with its trailing
  // records, not the data buffer, whose size goes into TransferBufferLength.
  USHORT Length;    // of the whole request block, in bytes
  USHORT Function;  // URB_FUNCTION_*
  // The USB result, in a different code space from NTSTATUS: test it with the USBD_ macros and not
  // against STATUS_ values.
  USBD_STATUS Status;
  PVOID UsbdDeviceHandle;
  ULONG UsbdFlags;
};
ORB_ASSERT_SIZE(struct _URB_HEADER, 24);

// Carries data both ways. The caller fills in the two marked fields before selecting; the stack
// fills in the rest from the endpoint descriptor when the selection succeeds.
typedef struct _USBD_PIPE_INFORMATION {
  USHORT MaximumPacketSize;
  UCHAR EndpointAddress;
  UCHAR Interval;
  USBD_PIPE_TYPE PipeType;
  // Valid after a successful selection and needed by the transfer and pipe requests. Selecting
  // another configuration or another setting of the interface makes it stale, so stored copies
  // have to be refreshed.
  USBD_PIPE_HANDLE PipeHandle;
  ULONG MaximumTransferSize;  // set by the caller
  ULONG PipeFlags;            // set by the caller
} USBD_PIPE_INFORMATION, *PUSBD_PIPE_INFORMATION;
ORB_ASSERT_SIZE(USBD_PIPE_INFORMATION, 24);

typedef struct _USBD_INTERFACE_INFORMATION {
  // Also the step to the next record in a select-configuration block. An interface with 2 pipes
  // takes 48 + 24 = 72 bytes, so the next record starts 72 bytes on.
  USHORT Length;  // this record with all its pipe records, in bytes
  UCHAR InterfaceNumber;
  UCHAR AlternateSetting;
  UCHAR Class;
  UCHAR SubClass;
  UCHAR Protocol;
  UCHAR Reserved;
  USBD_INTERFACE_HANDLE InterfaceHandle;
  ULONG NumberOfPipes;
  // The array starts at offset 24 and its first element is part of sizeof, which is why the size
  // macros subtract one pipe record. An interface without pipes needs just those 24 bytes.
  USBD_PIPE_INFORMATION Pipes[1];  // NumberOfPipes records
} USBD_INTERFACE_INFORMATION, *PUSBD_INTERFACE_INFORMATION;
ORB_ASSERT_SIZE(USBD_INTERFACE_INFORMATION, 48);

struct _URB_SELECT_INTERFACE {
  struct _URB_HEADER Hdr;
  // Comes from an earlier successful select-configuration request, so an alternate setting can be
  // chosen only after the device is configured.
  USBD_CONFIGURATION_HANDLE ConfigurationHandle;
  USBD_INTERFACE_INFORMATION Interface;
};
ORB_ASSERT_SIZE(struct _URB_SELECT_INTERFACE, 80);

struct _URB_SELECT_CONFIGURATION {
  struct _URB_HEADER Hdr;
  PUSB_CONFIGURATION_DESCRIPTOR ConfigurationDescriptor;  // null: unconfigure the device
  // An output: keep it after the request succeeds, because select-interface requests need it.
  USBD_CONFIGURATION_HANDLE ConfigurationHandle;
  // The records vary in length with their pipe counts, so Interface + 1 is right only for a record
  // with exactly one pipe. Step by the Length bytes of the current record instead.
  USBD_INTERFACE_INFORMATION Interface;  // one record per interface, back to back
};
ORB_ASSERT_SIZE(struct _URB_SELECT_CONFIGURATION, 88);

// Shared by the abort and reset functions, which need no data buffer; Function in the header
// decides what happens to the pipe.
struct _URB_PIPE_REQUEST {
  struct _URB_HEADER Hdr;
  USBD_PIPE_HANDLE PipeHandle;
  ULONG Reserved;
};
ORB_ASSERT_SIZE(struct _URB_PIPE_REQUEST, 40);

struct _URB_CONTROL_TRANSFER {
  struct _URB_HEADER Hdr;
  USBD_PIPE_HANDLE PipeHandle;
  ULONG TransferFlags;
  ULONG TransferBufferLength;
  // The data is described either by this address or by TransferBufferMDL; a caller normally sets
  // one and leaves the other null. The same holds for the other transfer blocks.
  PVOID TransferBuffer;
  PMDL TransferBufferMDL;
  struct _URB* UrbLink;
  struct _URB_HCD_AREA hca;
  // Starts at offset 128, right after the scratch area, and holds the eight setup bytes in wire
  // order: request type, request, then value, index and length as little-endian words.
  UCHAR SetupPacket[8];
};
ORB_ASSERT_SIZE(struct _URB_CONTROL_TRANSFER, 136);

// Reserved and Reserved0 fill the places of PipeHandle and TransferFlags, so TransferBufferLength
// stays at offset 36, as in the other transfer blocks. Removing the unused fields would shift all
// that follows.
struct _URB_CONTROL_DESCRIPTOR_REQUEST {
  struct _URB_HEADER Hdr;
  PVOID Reserved;
  ULONG Reserved0;
  ULONG TransferBufferLength;
  PVOID TransferBuffer;
  PMDL TransferBufferMDL;
  struct _URB* UrbLink;
  struct _URB_HCD_AREA hca;
  USHORT Reserved1;
  // Index and DescriptorType lie where the setup packet has the low and high byte of its value
  // word. Descriptor type 2 with index 0 thus reads as the value 0x0200.
  UCHAR Index;
  UCHAR DescriptorType;
  // Matters for string descriptors; use zero for device and configuration descriptors.
  USHORT LanguageId;
  USHORT Reserved2;
};
ORB_ASSERT_SIZE(struct _URB_CONTROL_DESCRIPTOR_REQUEST, 136);

struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST {
  struct _URB_HEADER Hdr;
  PVOID Reserved;
  ULONG TransferFlags;
  ULONG TransferBufferLength;
  PVOID TransferBuffer;
  PMDL TransferBufferMDL;
  struct _URB* UrbLink;
  struct _URB_HCD_AREA hca;
  // From here the fields lie over the setup packet of a control transfer: request type at offset
  // 128, request at 129, value at 130 and index at 132. Reserved1 covers the place of the length
  // word.
  UCHAR RequestTypeReservedBits;  // OR-ed into bmRequestType
  UCHAR Request;
  USHORT Value;
  USHORT Index;
  USHORT Reserved1;
};
ORB_ASSERT_SIZE(struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST, 136);

struct _URB_BULK_OR_INTERRUPT_TRANSFER {
  struct _URB_HEADER Hdr;
  USBD_PIPE_HANDLE PipeHandle;
  ULONG TransferFlags;
  // Because the stack overwrites it, a block that is used again needs the buffer's size stored
  // here before each submission; otherwise a short transfer would shrink the next one.
  ULONG TransferBufferLength;  // in: room; out: bytes moved
  PVOID TransferBuffer;
  PMDL TransferBufferMDL;
  struct _URB* UrbLink;
  struct _URB_HCD_AREA hca;
};
ORB_ASSERT_SIZE(struct _URB_BULK_OR_INTERRUPT_TRANSFER, 128);

// For IN transfers the data is not packed together: each packet stays at its own Offset even when
// Length is smaller. With room for 3072 bytes per packet the offsets are 0, 3072, 6144, and a
// reader must take Length bytes at each and skip the gap.
typedef struct _USBD_ISO_PACKET_DESCRIPTOR {
  ULONG Offset;  // in: where the packet starts in the transfer buffer
  ULONG Length;  // out: bytes received
  // Each packet has its own result, so one may fail while its neighbours hold good data; check it
  // before using Length.
  USBD_STATUS Status;
} USBD_ISO_PACKET_DESCRIPTOR, *PUSBD_ISO_PACKET_DESCRIPTOR;
ORB_ASSERT_SIZE(USBD_ISO_PACKET_DESCRIPTOR, 12);

struct _URB_ISOCH_TRANSFER {
  struct _URB_HEADER Hdr;
  USBD_PIPE_HANDLE PipeHandle;
  ULONG TransferFlags;
  ULONG TransferBufferLength;
  PVOID TransferBuffer;
  PMDL TransferBufferMDL;
  struct _URB* UrbLink;
  struct _URB_HCD_AREA hca;
  // A bus frame number. It is an input without USBD_START_ISO_TRANSFER_ASAP; with that flag the
  // stack writes back the frame it chose.
  ULONG StartFrame;
  ULONG NumberOfPackets;
  ULONG ErrorCount;  // out: packets that failed
  // Starts at offset 140, so n packets need 140 + 12 * n bytes in all. GET_ISO_URB_SIZE gives the
  // same total.
  USBD_ISO_PACKET_DESCRIPTOR IsoPacket[1];  // NumberOfPackets records
};
ORB_ASSERT_SIZE(struct _URB_ISOCH_TRANSFER, 152);

// The members share one memory block, and UrbHeader.Function tells which one is in use.
// sizeof(URB) covers only an isochronous request with a single packet; requests with more packets,
// interfaces or pipes need an allocation sized with the macros below.
typedef struct _URB {
  union {
    struct _URB_HEADER UrbHeader;
    struct _URB_SELECT_INTERFACE UrbSelectInterface;
    struct _URB_SELECT_CONFIGURATION UrbSelectConfiguration;
    struct _URB_PIPE_REQUEST UrbPipeRequest;
    struct _URB_CONTROL_TRANSFER UrbControlTransfer;
    struct _URB_CONTROL_DESCRIPTOR_REQUEST UrbControlDescriptorRequest;
    struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST UrbControlVendorClassRequest;
    struct _URB_BULK_OR_INTERRUPT_TRANSFER UrbBulkOrInterruptTransfer;
    struct _URB_ISOCH_TRANSFER UrbIsochronousTransfer;
  };
} URB, *PURB;
ORB_ASSERT_SIZE(URB, 152);

// Used as an array with one element more than there are interfaces, the last serving as
// terminator. Interface points into the built request block, so it must not be used after that
// block is freed.
typedef struct _USBD_INTERFACE_LIST_ENTRY {
  PUSB_INTERFACE_DESCRIPTOR InterfaceDescriptor;  // null ends the list
  PUSBD_INTERFACE_INFORMATION Interface;          // set by USBD_CreateConfigurationRequestEx
} USBD_INTERFACE_LIST_ENTRY, *PUSBD_INTERFACE_LIST_ENTRY;
ORB_ASSERT_SIZE(USBD_INTERFACE_LIST_ENTRY, 16);

// ---------------------------------------------------------------- sizes and builders
#define GET_SELECT_CONFIGURATION_REQUEST_SIZE(totalInterfaces, totalPipes)                                   \
  (sizeof(struct _URB_SELECT_CONFIGURATION) + ((totalInterfaces) - 1) * sizeof(USBD_INTERFACE_INFORMATION) + \
   ((totalPipes) - (totalInterfaces)) * sizeof(USBD_PIPE_INFORMATION))
// The base size already includes one pipe, so 3 pipes give 80 + 2 * 24 = 128 bytes.
#define GET_SELECT_INTERFACE_REQUEST_SIZE(totalPipes) \
  (sizeof(struct _URB_SELECT_INTERFACE) + ((totalPipes) - 1) * sizeof(USBD_PIPE_INFORMATION))
// Adds before it subtracts, so an interface without endpoints gives 48 + 0 - 24 = 24 and the
// unsigned arithmetic does not pass below zero. Four endpoints give 48 + 96 - 24 = 120.
#define GET_USBD_INTERFACE_SIZE(numEndpoints) \
  (sizeof(USBD_INTERFACE_INFORMATION) + (sizeof(USBD_PIPE_INFORMATION) * (numEndpoints)) - sizeof(USBD_PIPE_INFORMATION))
// Eight packets give 152 + 96 - 12 = 236 bytes. The value serves both for the allocation and for
// the header's Length.
#define GET_ISO_URB_SIZE(n) \
  (sizeof(struct _URB_ISOCH_TRANSFER) + sizeof(USBD_ISO_PACKET_DESCRIPTOR) * (n) - sizeof(USBD_ISO_PACKET_DESCRIPTOR))

// Checks the macro against the layout: 56 bytes come before the first pipe record (24 header, 8
// handle, 24 interface fields), and 3 records add 72, giving 128.
static_assert(GET_SELECT_INTERFACE_REQUEST_SIZE(3) == 56 + 24 * 3, "select-interface request size");

// Here length is the size of the request block and transferBufferLength that of the data. Fields
// not assigned keep what the memory held, so clear a fresh block first. The argument urb is
// evaluated once per assignment and must have no side effects; the do-while makes the macro one
// statement, usable in an unbraced if.
#define UsbBuildGetDescriptorRequest(urb, length, descriptorType, descriptorIndex, languageId, transferBuffer, \
                                     transferBufferMDL, transferBufferLength, link)                          \
  do {                                                                                                       \
    (urb)->UrbHeader.Function = URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE;                                     \
    (urb)->UrbHeader.Length = (length);                                                                      \
    (urb)->UrbControlDescriptorRequest.TransferBufferLength = (transferBufferLength);                        \
    (urb)->UrbControlDescriptorRequest.TransferBufferMDL = (transferBufferMDL);                              \
    (urb)->UrbControlDescriptorRequest.TransferBuffer = (transferBuffer);                                    \
    (urb)->UrbControlDescriptorRequest.DescriptorType = (descriptorType);                                    \
    (urb)->UrbControlDescriptorRequest.Index = (descriptorIndex);                                            \
    (urb)->UrbControlDescriptorRequest.LanguageId = (languageId);                                            \
    (urb)->UrbControlDescriptorRequest.UrbLink = (link);                                                     \
  } while (0)

// The direction is not derived from the pipe: the caller passes it in transferFlags, with
// USBD_SHORT_TRANSFER_OK where a short read is acceptable. The block must stay allocated until the
// request completes, because the stack writes Status and the byte count into it.
#define UsbBuildInterruptOrBulkTransferRequest(urb, length, pipeHandle, transferBuffer, transferBufferMDL, \
                                               transferBufferLength, transferFlags, link)                 \
  do {                                                                                                    \
    (urb)->UrbHeader.Function = URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER;                                  \
    (urb)->UrbHeader.Length = (length);                                                                   \
    (urb)->UrbBulkOrInterruptTransfer.PipeHandle = (pipeHandle);                                          \
    (urb)->UrbBulkOrInterruptTransfer.TransferBufferLength = (transferBufferLength);                      \
    (urb)->UrbBulkOrInterruptTransfer.TransferBufferMDL = (transferBufferMDL);                            \
    (urb)->UrbBulkOrInterruptTransfer.TransferBuffer = (transferBuffer);                                  \
    (urb)->UrbBulkOrInterruptTransfer.TransferFlags = (transferFlags);                                    \
    (urb)->UrbBulkOrInterruptTransfer.UrbLink = (link);                                                   \
  } while (0)

// The argument cmd becomes the URB function, so the macro also builds class requests, such as one
// with URB_FUNCTION_CLASS_INTERFACE. The direction goes into transferFlags; reservedBits is
// normally zero, since the stack builds the request type from function and direction.
#define UsbBuildVendorRequest(urb, cmd, length, transferFlags, reservedBits, request, value, index, transferBuffer, \
                              transferBufferMDL, transferBufferLength, link)                                        \
  do {                                                                                                              \
    (urb)->UrbHeader.Function = (cmd);                                                                              \
    (urb)->UrbHeader.Length = (length);                                                                             \
    (urb)->UrbControlVendorClassRequest.TransferBufferLength = (transferBufferLength);                              \
    (urb)->UrbControlVendorClassRequest.TransferBufferMDL = (transferBufferMDL);                                    \
    (urb)->UrbControlVendorClassRequest.TransferBuffer = (transferBuffer);                                          \
    (urb)->UrbControlVendorClassRequest.RequestTypeReservedBits = (reservedBits);                                   \
    (urb)->UrbControlVendorClassRequest.Request = (request);                                                        \
    (urb)->UrbControlVendorClassRequest.Value = (value);                                                            \
    (urb)->UrbControlVendorClassRequest.Index = (index);                                                            \
    (urb)->UrbControlVendorClassRequest.TransferFlags = (transferFlags);                                            \
    (urb)->UrbControlVendorClassRequest.UrbLink = (link);                                                           \
  } while (0)

// ---------------------------------------------------------------- USB driver library
// Finds the first interface descriptor at or after StartPosition that matches; -1 in any of the last
// five arguments matches every value. The walk stays inside the wTotalLength bytes the descriptor
// claims (the caller's buffer must hold them) and stops at a descriptor whose length is below 2 or
// that runs past the end, so a device that lies about its lengths cannot move it outside. Null when
// nothing matches.
extern "C" PUSB_INTERFACE_DESCRIPTOR USBD_ParseConfigurationDescriptorEx(
    PUSB_CONFIGURATION_DESCRIPTOR ConfigurationDescriptor, PVOID StartPosition, LONG InterfaceNumber,
    LONG AlternateSetting, LONG InterfaceClass, LONG InterfaceSubClass, LONG InterfaceProtocol);

// Builds a select-configuration request block for the interfaces of InterfaceList (ended by an entry
// whose InterfaceDescriptor is null): one interface record per entry, sized for the interface's
// bNumEndpoints pipes, with its number and alternate setting and every pipe's maximum transfer size
// at USBD_DEFAULT_MAXIMUM_TRANSFER_SIZE. Each entry's Interface is pointed at its record. The block
// comes from non-paged pool; the caller frees it with ExFreePool. Null when it cannot be allocated or
// when an interface descriptor does not lie inside the configuration descriptor.
extern "C" PURB USBD_CreateConfigurationRequestEx(PUSB_CONFIGURATION_DESCRIPTOR ConfigurationDescriptor,
                                                  PUSBD_INTERFACE_LIST_ENTRY InterfaceList);

#endif  // ORB_KIT
