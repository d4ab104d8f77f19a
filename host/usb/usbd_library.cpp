// The USB driver library: finding interface descriptors in a configuration descriptor and building
// select-configuration request blocks.
#include <cstring>

#include "driver/platform/usb.h"
#include "host/usb/usbd_library.h"

namespace {

// No clash with a real field is possible: descriptor fields are unsigned bytes, 0 to 255, so -1
// can only mean that the field does not matter.
constexpr LONG kAny = -1;

bool Matches(LONG wanted, UCHAR value) { return wanted == kAny || wanted == value; }

uintptr_t Address(const void* p) { return reinterpret_cast<uintptr_t>(p); }

}  // namespace

// Walks the descriptors from StartPosition, or from the configuration descriptor itself when that
// is null, and returns the first interface that fits every wanted field. The descriptor at
// StartPosition is tested too, so a caller looking for the next match must start past the previous
// one. The result points into the caller's descriptor and is not a copy.
extern "C" PUSB_INTERFACE_DESCRIPTOR USBD_ParseConfigurationDescriptorEx(
    PUSB_CONFIGURATION_DESCRIPTOR ConfigurationDescriptor, PVOID StartPosition, LONG InterfaceNumber,
    LONG AlternateSetting, LONG InterfaceClass, LONG InterfaceSubClass, LONG InterfaceProtocol) {
  if (ConfigurationDescriptor == nullptr) return nullptr;
  auto* base = reinterpret_cast<UCHAR*>(ConfigurationDescriptor);
  const size_t total = ConfigurationDescriptor->wTotalLength;
  const uintptr_t start = StartPosition != nullptr ? Address(StartPosition) : Address(base);
  // Compared as addresses: a start outside the descriptor finds nothing.
  if (start < Address(base) || start - Address(base) >= total) return nullptr;

  // Every field is read only after its whole descriptor is known to lie inside wTotalLength.
  for (size_t offset = start - Address(base); total - offset >= sizeof(USB_COMMON_DESCRIPTOR);) {
    const UCHAR length = base[offset];
    const UCHAR type = base[offset + 1];
    // A length below 2, zero included, would stall the walk or split a header, and one beyond the
    // remaining bytes would leave the descriptor. Either ends the search. The check also keeps
    // offset at or below total, so the unsigned total - offset cannot wrap.
    if (length < sizeof(USB_COMMON_DESCRIPTOR) || length > total - offset) return nullptr;
    if (type == USB_INTERFACE_DESCRIPTOR_TYPE && length >= sizeof(USB_INTERFACE_DESCRIPTOR)) {
      auto* candidate = reinterpret_cast<PUSB_INTERFACE_DESCRIPTOR>(base + offset);
      if (Matches(InterfaceNumber, candidate->bInterfaceNumber) &&
          Matches(AlternateSetting, candidate->bAlternateSetting) &&
          Matches(InterfaceClass, candidate->bInterfaceClass) &&
          Matches(InterfaceSubClass, candidate->bInterfaceSubClass) &&
          Matches(InterfaceProtocol, candidate->bInterfaceProtocol))
        return candidate;
    }
    offset += length;
  }
  return nullptr;
}

// InterfaceList ends at the entry whose InterfaceDescriptor is null. The first pass checks and
// sizes every entry before anything is allocated, so no later step can fail and leak the block. On
// success the caller owns the pool block, and each entry's Interface points into it, valid only
// while the block lives.
extern "C" PURB USBD_CreateConfigurationRequestEx(PUSB_CONFIGURATION_DESCRIPTOR ConfigurationDescriptor,
                                                  PUSBD_INTERFACE_LIST_ENTRY InterfaceList) {
  if (ConfigurationDescriptor == nullptr || InterfaceList == nullptr) return nullptr;
  const uintptr_t first = Address(ConfigurationDescriptor);
  const uintptr_t end = first + ConfigurationDescriptor->wTotalLength;

  // The block is the fixed part of the select-configuration request followed by one interface
  // record per list entry, each sized for its endpoints.
  size_t size = sizeof(struct _URB_SELECT_CONFIGURATION) - sizeof(USBD_INTERFACE_INFORMATION);
  size_t count = 0;
  for (PUSBD_INTERFACE_LIST_ENTRY entry = InterfaceList; entry->InterfaceDescriptor != nullptr; ++entry) {
    const uintptr_t at = Address(entry->InterfaceDescriptor);
    // The test at > end comes before the subtraction, which would otherwise wrap to a huge
    // unsigned value and pass.
    if (at < first || at > end || end - at < sizeof(USB_INTERFACE_DESCRIPTOR)) return nullptr;
    size += GET_USBD_INTERFACE_SIZE(entry->InterfaceDescriptor->bNumEndpoints);
    ++count;
  }
  // This bound also covers the narrowing of each record's own Length below, since no record is
  // larger than the whole block.
  if (size > 0xFFFF) return nullptr;  // the header's Length field is 16 bits

  auto* urb = static_cast<PURB>(ExAllocatePoolWithTag(NonPagedPool, size, host::usb::kUsbdPoolTag));
  if (urb == nullptr) return nullptr;
  std::memset(urb, 0, size);
  urb->UrbHeader.Length = static_cast<USHORT>(size);
  urb->UrbHeader.Function = URB_FUNCTION_SELECT_CONFIGURATION;
  urb->UrbSelectConfiguration.ConfigurationDescriptor = ConfigurationDescriptor;

  auto* cursor = reinterpret_cast<UCHAR*>(&urb->UrbSelectConfiguration.Interface);
  for (size_t i = 0; i < count; ++i) {
    PUSB_INTERFACE_DESCRIPTOR descriptor = InterfaceList[i].InterfaceDescriptor;
    auto* info = reinterpret_cast<PUSBD_INTERFACE_INFORMATION>(cursor);
    const size_t infoSize = GET_USBD_INTERFACE_SIZE(descriptor->bNumEndpoints);
    info->Length = static_cast<USHORT>(infoSize);
    info->InterfaceNumber = descriptor->bInterfaceNumber;
    info->AlternateSetting = descriptor->bAlternateSetting;
    info->NumberOfPipes = descriptor->bNumEndpoints;
    PUSBD_PIPE_INFORMATION pipes = info->Pipes;  // NumberOfPipes records, past the declared one
    for (ULONG p = 0; p < info->NumberOfPipes; ++p) {
      pipes[p].MaximumTransferSize = USBD_DEFAULT_MAXIMUM_TRANSFER_SIZE;
      pipes[p].PipeFlags = 0;
    }
    InterfaceList[i].Interface = info;
    // Records vary in size with their endpoint count, so the next one is found by bytes, not by
    // array index.
    cursor += infoSize;
  }
  return urb;
}
