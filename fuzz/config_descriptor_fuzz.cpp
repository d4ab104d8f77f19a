// Fuzzes the camera's reading of its configuration: UsbCamera::ReadDescriptors (the configuration
// descriptor read and re-read, the interface list, the select-configuration answer), then the
// operations that walk what it stored (alternate settings, pipe information, alternate-setting
// selection). The USB stack below is a device object that answers from the input.
//
// Input: byte 0 selects how the stack falsifies the select-configuration answer (bit 0: set each
// interface record's Length to bytes 1-2; bit 1: set NumberOfPipes to byte 3; bit 2: the descriptor
// read returns a different total length the second time, from bytes 4-5); the rest is the
// configuration descriptor the device returns.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "driver/usb/usb_camera.h"
#include "host/io/device_objects.h"

namespace {

struct Script {
  const uint8_t* config = nullptr;
  size_t configSize = 0;
  uint8_t flags = 0;
  uint16_t interfaceLength = 0;
  uint8_t pipes = 0;
  uint16_t secondTotal = 0;
  int reads = 0;
};

Script gScript;

NTSTATUS Complete(PIRP irp, NTSTATUS status) {
  irp->IoStatus.Status = status;
  IofCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

NTSTATUS Dispatch(PDEVICE_OBJECT, PIRP irp) {
  auto* urb = static_cast<PURB>(IoGetCurrentIrpStackLocation(irp)->Parameters.Others.Argument1);
  switch (urb->UrbHeader.Function) {
    case URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE: {
      auto& request = urb->UrbControlDescriptorRequest;
      std::vector<uint8_t> bytes(gScript.config, gScript.config + gScript.configSize);
      if (request.DescriptorType == USB_DEVICE_DESCRIPTOR_TYPE) {
        bytes.assign(18, 0);
      } else if ((gScript.flags & 4) && gScript.reads++ > 0 && bytes.size() >= 4) {
        bytes[2] = static_cast<uint8_t>(gScript.secondTotal);
        bytes[3] = static_cast<uint8_t>(gScript.secondTotal >> 8);
      }
      const size_t n = bytes.size() < request.TransferBufferLength ? bytes.size() : request.TransferBufferLength;
      if (n > 0) std::memcpy(request.TransferBuffer, bytes.data(), n);
      request.TransferBufferLength = static_cast<ULONG>(n);
      return Complete(irp, STATUS_SUCCESS);
    }
    case URB_FUNCTION_SELECT_CONFIGURATION: {
      // Walk the records the library laid out, as a USB stack does, then falsify them.
      auto* p = reinterpret_cast<uint8_t*>(&urb->UrbSelectConfiguration.Interface);
      auto* end = reinterpret_cast<uint8_t*>(urb) + urb->UrbHeader.Length;
      while (p + 24 <= end) {
        auto* info = reinterpret_cast<PUSBD_INTERFACE_INFORMATION>(p);
        const USHORT length = info->Length;
        if (length < 24 || p + length > end) break;
        for (ULONG i = 0; 24 + (i + 1) * 24 <= length; ++i)
          info->Pipes[i].PipeHandle = reinterpret_cast<PVOID>(0x10 + i);
        if (gScript.flags & 1) info->Length = gScript.interfaceLength;
        if (gScript.flags & 2) info->NumberOfPipes = gScript.pipes;
        p += length;
      }
      urb->UrbSelectConfiguration.ConfigurationHandle = reinterpret_cast<PVOID>(0xC0);
      return Complete(irp, STATUS_SUCCESS);
    }
    case URB_FUNCTION_SELECT_INTERFACE: {
      auto& info = urb->UrbSelectInterface.Interface;
      if (gScript.flags & 1) info.Length = gScript.interfaceLength;
      if (gScript.flags & 2) info.NumberOfPipes = gScript.pipes;
      return Complete(irp, STATUS_SUCCESS);
    }
    default:
      return Complete(irp, STATUS_SUCCESS);
  }
}

PDEVICE_OBJECT LowerDevice() {
  static PDEVICE_OBJECT device = [] {
    PDRIVER_OBJECT driver = host::io::CreateDriverObject(u"\\Driver\\fuzzusb");
    driver->MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL] = Dispatch;
    return host::io::CreateDeviceObject(driver, 0, FILE_DEVICE_USB, 1);
  }();
  return device;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 6) return 0;
  gScript = Script{};
  gScript.flags = data[0];
  gScript.interfaceLength = static_cast<uint16_t>(data[1] | data[2] << 8);
  gScript.pipes = data[3];
  gScript.secondTotal = static_cast<uint16_t>(data[4] | data[5] << 8);
  gScript.config = data + 6;
  gScript.configSize = size - 6;

  UsbCamera* camera = PoolNew<UsbCamera>();
  if (camera == nullptr) return 0;
  camera->lowerDevice = LowerDevice();
  if (NT_SUCCESS(camera->ReadDescriptors())) {
    camera->CountAlternateSettings(0);
    USBD_PIPE_INFORMATION pipe;
    for (ULONG i = 0; i < 4; ++i) camera->GetPipeInfo(0, i, &pipe);
    camera->SelectAlternateSetting(1, 0);
    for (ULONG i = 0; i < 4; ++i) camera->GetPipeInfo(0, i, &pipe);
  }
  PoolDelete(camera);
  return 0;
}
