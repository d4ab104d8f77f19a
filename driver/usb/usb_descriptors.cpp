// Descriptors and configuration: reading the device and configuration descriptors, selecting
// configuration 0 and alternate settings of interface 0, and the stored pipe information.
//
// The device is outside input: every length it reports is checked against the buffer that holds
// it before anything behind it is read, and a descriptor that contradicts itself fails the start.
#include "driver/usb/usb_camera.h"

namespace {

constexpr ULONG kDescriptorRequestSize = sizeof(struct _URB_CONTROL_DESCRIPTOR_REQUEST);
constexpr ULONG kInterfaceHeaderSize = sizeof(USBD_INTERFACE_INFORMATION) - sizeof(USBD_PIPE_INFORMATION);  // 24
constexpr ULONG kSelectInterfaceHeader = sizeof(struct _URB_SELECT_INTERFACE) - sizeof(USBD_INTERFACE_INFORMATION);

// A configuration descriptor that grows on every read is a broken device; the first read is 256
// bytes and the second exactly what the first one claimed, a third chance is all it gets.
constexpr int kConfigReadAttempts = 3;

// Pipe records that lie inside an interface information record of `length` bytes.
ULONG PipeCapacity(ULONG length) {
  return length < kInterfaceHeaderSize ? 0 : (length - kInterfaceHeaderSize) / sizeof(USBD_PIPE_INFORMATION);
}

// Pipes of a stored record that can be used: those it names and also holds.
ULONG UsablePipes(const USBD_INTERFACE_INFORMATION* info) {
  const ULONG capacity = PipeCapacity(info->Length);
  return info->NumberOfPipes < capacity ? info->NumberOfPipes : capacity;
}

// Counts the endpoint descriptors that follow `iface` up to the next interface descriptor or the
// end of the configuration. The walk stops at a descriptor shorter than 2 bytes or one that runs
// past the end.
ULONG CountEndpoints(const UCHAR* config, ULONG configLength, const UCHAR* iface) {
  ULONG offset = static_cast<ULONG>(iface - config);
  if (offset + iface[0] > configLength || iface[0] < sizeof(USB_INTERFACE_DESCRIPTOR)) return 0;
  offset += iface[0];
  ULONG endpoints = 0;
  while (offset + 2 <= configLength) {
    const UCHAR length = config[offset];
    const UCHAR type = config[offset + 1];
    if (length < 2 || offset + length > configLength) break;
    if (type == USB_INTERFACE_DESCRIPTOR_TYPE) break;
    if (type == USB_ENDPOINT_DESCRIPTOR_TYPE && length >= sizeof(USB_ENDPOINT_DESCRIPTOR)) ++endpoints;
    offset += length;
  }
  return endpoints;
}

void FreeInterfaces(InterfaceEntry* interfaces, LONG count) {
  if (interfaces == nullptr) return;
  for (LONG i = 0; i < count; ++i)
    if (interfaces[i].information != nullptr) ExFreePool(interfaces[i].information);
  ExFreePool(interfaces);
}

}  // namespace

NTSTATUS UsbCamera::GetDeviceDescriptor(PUSB_DEVICE_DESCRIPTOR out) {
  if (out == nullptr) return STATUS_INVALID_PARAMETER;
  *out = deviceDescriptor;
  return STATUS_SUCCESS;
}

NTSTATUS UsbCamera::ReadDescriptors() {
  auto* urb = static_cast<PURB>(ExAllocatePoolWithTag(NonPagedPool, kDescriptorRequestSize, ORB_POOL_TAG));
  if (urb == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  __builtin_memset(urb, 0, kDescriptorRequestSize);
  __builtin_memset(&deviceDescriptor, 0, sizeof(deviceDescriptor));
  UsbBuildGetDescriptorRequest(urb, static_cast<USHORT>(kDescriptorRequestSize), USB_DEVICE_DESCRIPTOR_TYPE, 0, 0,
                               &deviceDescriptor, nullptr, sizeof(deviceDescriptor), nullptr);
  NTSTATUS status = SubmitUrbSync(urb);
  ExFreePool(urb);
  if (!NT_SUCCESS(status)) return status;

  status = ReadConfigDescriptor();
  if (!NT_SUCCESS(status)) return status;
  return SelectConfiguration();
}

NTSTATUS UsbCamera::ReadConfigDescriptor() {
  auto* urb = static_cast<PURB>(ExAllocatePoolWithTag(NonPagedPool, kDescriptorRequestSize, ORB_POOL_TAG));
  if (urb == nullptr) return STATUS_INSUFFICIENT_RESOURCES;

  NTSTATUS status = STATUS_UNSUCCESSFUL;
  ULONG size = UsbCameraLimits::kInitialConfigBuffer;
  PUCHAR buffer = nullptr;
  for (int attempt = 0; attempt < kConfigReadAttempts; ++attempt) {
    buffer = static_cast<PUCHAR>(ExAllocatePoolWithTag(NonPagedPool, size, ORB_POOL_TAG));
    if (buffer == nullptr) {
      status = STATUS_INSUFFICIENT_RESOURCES;
      break;
    }
    __builtin_memset(buffer, 0, size);
    __builtin_memset(urb, 0, kDescriptorRequestSize);
    UsbBuildGetDescriptorRequest(urb, static_cast<USHORT>(kDescriptorRequestSize), USB_CONFIGURATION_DESCRIPTOR_TYPE,
                                 static_cast<UCHAR>(configIndex), 0, buffer, nullptr, size, nullptr);
    if (!NT_SUCCESS(SubmitUrbSync(urb))) {
      status = STATUS_INSUFFICIENT_RESOURCES;
      break;
    }
    ULONG returned = urb->UrbControlDescriptorRequest.TransferBufferLength;
    if (returned > size) returned = size;
    const auto* header = reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(buffer);
    // No configuration at all, or one shorter than its own header.
    if (returned < sizeof(USB_CONFIGURATION_DESCRIPTOR) || header->bLength < sizeof(USB_CONFIGURATION_DESCRIPTOR) ||
        header->bDescriptorType != USB_CONFIGURATION_DESCRIPTOR_TYPE ||
        header->wTotalLength < sizeof(USB_CONFIGURATION_DESCRIPTOR)) {
      status = STATUS_UNSUCCESSFUL;
      break;
    }
    if (header->wTotalLength <= size) {
      // Bytes the device claimed but did not send stay zero, which ends any descriptor walk there.
      configDescriptor = reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(buffer);
      configLength = header->wTotalLength;
      buffer = nullptr;
      status = STATUS_SUCCESS;
      break;
    }
    size = header->wTotalLength;
    ExFreePool(buffer);
    buffer = nullptr;
  }
  if (buffer != nullptr) ExFreePool(buffer);
  ExFreePool(urb);
  return status;
}

NTSTATUS UsbCamera::SelectConfiguration() {
  if (configDescriptor == nullptr) return STATUS_IO_DEVICE_ERROR;
  const ULONG declared = configDescriptor->bNumInterfaces;
  if (declared == 0) return STATUS_IO_DEVICE_ERROR;

  const ULONG listBytes = (declared + 1) * sizeof(USBD_INTERFACE_LIST_ENTRY);
  auto* list = static_cast<PUSBD_INTERFACE_LIST_ENTRY>(ExAllocatePoolWithTag(NonPagedPool, listBytes, ORB_POOL_TAG));
  if (list == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  __builtin_memset(list, 0, listBytes);

  auto* config = reinterpret_cast<const UCHAR*>(configDescriptor);
  ULONG found = 0;
  for (; found < declared; ++found) {
    PUSB_INTERFACE_DESCRIPTOR iface = USBD_ParseConfigurationDescriptorEx(configDescriptor, configDescriptor,
                                                                          static_cast<LONG>(found), 0, -1, -1, -1);
    if (iface == nullptr) break;
    // An interface that names more endpoints than follow it would have the USB stack open pipes
    // from bytes that are not endpoint descriptors.
    if (CountEndpoints(config, configLength, reinterpret_cast<const UCHAR*>(iface)) < iface->bNumEndpoints) break;
    list[found].InterfaceDescriptor = iface;
  }
  // A configuration that names more interfaces than it holds is refused as a whole.
  if (found < declared) {
    ExFreePool(list);
    return STATUS_IO_DEVICE_ERROR;
  }

  PURB urb = USBD_CreateConfigurationRequestEx(configDescriptor, list);
  if (urb == nullptr) {
    ExFreePool(list);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  for (ULONG i = 0; i < found; ++i) {
    PUSBD_INTERFACE_INFORMATION info = list[i].Interface;
    info->InterfaceNumber = static_cast<UCHAR>(i);
    info->AlternateSetting = 0;
    const ULONG pipes = list[i].InterfaceDescriptor->bNumEndpoints;
    for (ULONG p = 0; p < pipes && p < PipeCapacity(info->Length); ++p)
      info->Pipes[p].MaximumTransferSize = UsbCameraLimits::kConfigTransferSize;
  }

  NTSTATUS status = SubmitUrbSync(urb);
  if (!NT_SUCCESS(status)) status = STATUS_IO_DEVICE_ERROR;

  InterfaceEntry* table = nullptr;
  if (NT_SUCCESS(status)) {
    table =
        static_cast<InterfaceEntry*>(ExAllocatePoolWithTag(NonPagedPool, found * sizeof(InterfaceEntry), ORB_POOL_TAG));
    if (table == nullptr)
      status = STATUS_INSUFFICIENT_RESOURCES;
    else
      __builtin_memset(table, 0, found * sizeof(InterfaceEntry));
  }
  for (ULONG i = 0; NT_SUCCESS(status) && i < found; ++i) {
    const PUSBD_INTERFACE_INFORMATION returned = list[i].Interface;
    // The record the request block has room for; a length beyond it would be copied from bytes
    // that belong to the next record or lie past the block.
    const ULONG room = GET_USBD_INTERFACE_SIZE(list[i].InterfaceDescriptor->bNumEndpoints);
    const ULONG length = returned->Length;
    if (length < kInterfaceHeaderSize || length > room) {
      status = STATUS_IO_DEVICE_ERROR;
      break;
    }
    auto* copy = static_cast<PUSBD_INTERFACE_INFORMATION>(ExAllocatePoolWithTag(NonPagedPool, room, ORB_POOL_TAG));
    if (copy == nullptr) {
      status = STATUS_INSUFFICIENT_RESOURCES;
      break;
    }
    __builtin_memset(copy, 0, room);
    __builtin_memcpy(copy, returned, length);
    table[i].descriptor = list[i].InterfaceDescriptor;
    table[i].information = copy;
  }

  if (NT_SUCCESS(status)) {
    configHandle = urb->UrbSelectConfiguration.ConfigurationHandle;
    FreeInterfaces(interfaces, interfaceCount);
    interfaces = table;
    interfaceCount = static_cast<LONG>(found);
  } else {
    FreeInterfaces(table, static_cast<LONG>(found));
  }
  ExFreePool(urb);
  ExFreePool(list);
  return status;
}

ULONG UsbCamera::CountAlternateSettings(ULONG interfaceNumber) {
  if (configDescriptor == nullptr) return 0;
  ULONG count = 0;
  // bAlternateSetting is one byte: no interface has more than 256 of them.
  while (count <= 0xFF &&
         USBD_ParseConfigurationDescriptorEx(configDescriptor, configDescriptor, static_cast<LONG>(interfaceNumber),
                                             static_cast<LONG>(count), -1, -1, -1) != nullptr)
    ++count;
  return count;
}

NTSTATUS UsbCamera::SelectAlternateSetting(ULONG alternateSetting, ULONG interfaceIndex) {
  if (interfaces == nullptr || interfaceIndex >= static_cast<ULONG>(interfaceCount)) return STATUS_UNSUCCESSFUL;
  PUSBD_INTERFACE_INFORMATION stored = interfaces[interfaceIndex].information;
  if (stored == nullptr) return STATUS_UNSUCCESSFUL;

  const ULONG pipes = UsablePipes(stored);
  stored->AlternateSetting = static_cast<UCHAR>(alternateSetting);
  for (ULONG p = 0; p < pipes; ++p) stored->Pipes[p].MaximumTransferSize = UsbCameraLimits::kAlternateTransferSize;

  const ULONG interfaceBytes = GET_USBD_INTERFACE_SIZE(pipes);
  const ULONG requestBytes = GET_SELECT_INTERFACE_REQUEST_SIZE(pipes == 0 ? 1 : pipes);
  auto* urb = static_cast<PURB>(ExAllocatePoolWithTag(NonPagedPool, requestBytes, ORB_POOL_TAG));
  if (urb == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  __builtin_memset(urb, 0, requestBytes);
  urb->UrbHeader.Length = static_cast<USHORT>(kSelectInterfaceHeader + interfaceBytes);
  urb->UrbHeader.Function = URB_FUNCTION_SELECT_INTERFACE;
  urb->UrbSelectInterface.ConfigurationHandle = configHandle;
  const ULONG copyBytes = stored->Length < interfaceBytes ? stored->Length : interfaceBytes;
  __builtin_memcpy(&urb->UrbSelectInterface.Interface, stored, copyBytes);
  urb->UrbSelectInterface.Interface.Length = static_cast<USHORT>(interfaceBytes);
  urb->UrbSelectInterface.Interface.NumberOfPipes = pipes;

  NTSTATUS status = SubmitUrbSync(urb);
  if (NT_SUCCESS(status)) {
    // The stored record never grows: it keeps at most the room it was made with.
    const ULONG returnedLength = urb->UrbSelectInterface.Interface.Length;
    ULONG length = stored->Length;
    if (returnedLength < length) length = returnedLength;
    if (length > interfaceBytes) length = interfaceBytes;
    __builtin_memcpy(stored, &urb->UrbSelectInterface.Interface, length);
    stored->Length = static_cast<USHORT>(length);
  } else {
    status = STATUS_UNSUCCESSFUL;
  }
  ExFreePool(urb);
  return status;
}

NTSTATUS UsbCamera::GetPipeInfo(ULONG interfaceIndex, ULONG pipeIndex, PUSBD_PIPE_INFORMATION info) {
  if (interfaces == nullptr || interfaceIndex >= static_cast<ULONG>(interfaceCount)) return STATUS_UNSUCCESSFUL;
  if (info == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  const PUSBD_INTERFACE_INFORMATION stored = interfaces[interfaceIndex].information;
  if (stored == nullptr || pipeIndex >= UsablePipes(stored)) return STATUS_UNSUCCESSFUL;
  *info = stored->Pipes[pipeIndex];
  return STATUS_SUCCESS;
}

void UsbCamera::FreeConfiguration() {
  FreeInterfaces(interfaces, interfaceCount);
  interfaces = nullptr;
  interfaceCount = 0;
  configHandle = nullptr;
  if (configDescriptor != nullptr) ExFreePool(configDescriptor);
  configDescriptor = nullptr;
  configLength = 0;
}
