/*
 * Takes a plugged bus from a bare device to configured pipes by building request blocks and
 * sending them with SubmitAndWait, so each step has finished when its method returns. Configure
 * comes first: it fills the Configuration whose handle and interface information SelectAlternate
 * needs. SelectAlternate then updates that information in place, so pipe handles passed to
 * PipeRequest should be read from it afterwards.
 */
#include "tests/usb/bus_fixture.h"

#include <cstring>

namespace orbcam_test {

NTSTATUS BusTest::ReadDescriptor(uint8_t type, void* buffer, uint32_t length, uint32_t* moved) {
  UrbBuffer urb(sizeof(struct _URB_CONTROL_DESCRIPTOR_REQUEST));
  UsbBuildGetDescriptorRequest(urb.Get(), static_cast<USHORT>(urb.size), type, 0, 0, buffer, nullptr, length,
                               nullptr);
  const NTSTATUS status = SubmitAndWait(Lower(), urb.Get());
  // Written on failure too, so the caller sees how much moved even when the request failed.
  if (moved != nullptr) *moved = urb.Get()->UrbControlDescriptorRequest.TransferBufferLength;
  return status;
}

NTSTATUS BusTest::Configure(Configuration& config) {
  uint8_t header[9] = {};
  NTSTATUS status = ReadDescriptor(USB_CONFIGURATION_DESCRIPTOR_TYPE, header, sizeof header);
  if (!NT_SUCCESS(status)) return status;
  // Bytes 2 and 3 hold the total length, low byte first: 0x81, 0x00 gives 129. The second read
  // then fetches the whole descriptor.
  config.descriptor.assign(header[2] | header[3] << 8, 0);
  status = ReadDescriptor(USB_CONFIGURATION_DESCRIPTOR_TYPE, config.descriptor.data(),
                          static_cast<uint32_t>(config.descriptor.size()));
  if (!NT_SUCCESS(status)) return status;
  auto* cd = reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(config.descriptor.data());
  USBD_INTERFACE_LIST_ENTRY list[2] = {};
  // Interface 0, alternate setting 0, with -1 matching any class, subclass and protocol. The
  // second list entry stays zero and ends the list.
  list[0].InterfaceDescriptor = USBD_ParseConfigurationDescriptorEx(cd, cd, 0, 0, -1, -1, -1);
  if (list[0].InterfaceDescriptor == nullptr) return STATUS_UNSUCCESSFUL;
  config.urb = USBD_CreateConfigurationRequestEx(cd, list);
  if (config.urb == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  // Points into config.urb, so it is valid only as long as that block, which the Configuration
  // frees.
  config.interface0 = list[0].Interface;
  return SubmitAndWait(Lower(), config.urb);
}

NTSTATUS BusTest::SelectAlternate(Configuration& config, uint8_t alternate, USBD_STATUS* usbd) {
  const ULONG pipes = config.interface0->NumberOfPipes;
  UrbBuffer urb(GET_SELECT_INTERFACE_REQUEST_SIZE(pipes));
  PURB u = urb.Get();
  u->UrbHeader.Length = static_cast<USHORT>(urb.size);
  u->UrbHeader.Function = URB_FUNCTION_SELECT_INTERFACE;
  u->UrbSelectInterface.ConfigurationHandle = config.Handle();
  // Starts from the current interface information, so only the alternate setting differs.
  std::memcpy(&u->UrbSelectInterface.Interface, config.interface0, config.interface0->Length);
  u->UrbSelectInterface.Interface.AlternateSetting = alternate;
  const NTSTATUS status = SubmitAndWait(Lower(), u);
  if (usbd != nullptr) *usbd = u->UrbHeader.Status;
  // Copied back only on success; after a refusal config still describes the setting in force.
  if (NT_SUCCESS(status)) std::memcpy(config.interface0, &u->UrbSelectInterface.Interface, config.interface0->Length);
  return status;
}

NTSTATUS BusTest::PipeRequest(USHORT function, USBD_PIPE_HANDLE pipe) {
  UrbBuffer urb(sizeof(struct _URB_PIPE_REQUEST));
  urb.Get()->UrbHeader.Length = static_cast<USHORT>(urb.size);
  urb.Get()->UrbHeader.Function = function;
  urb.Get()->UrbPipeRequest.PipeHandle = pipe;
  return SubmitAndWait(Lower(), urb.Get());
}

}  // namespace orbcam_test
