// Driver entry and registration with the stream class.
#include "driver/core/device_extension.h"
#include "driver/core/stream_class_entry.h"

NTSTATUS RegisterAdapter(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath) {
  HW_INITIALIZATION_DATA block{};
  block.HwInitializationDataSize = sizeof(HW_INITIALIZATION_DATA);
  block.HwInterrupt = nullptr;
  block.HwReceivePacket = ReceivePacket;
  block.HwCancelPacket = CancelPacket;
  block.HwRequestTimeoutHandler = CancelPacket;
  block.DeviceExtensionSize = sizeof(DeviceExtension);
  block.PerRequestExtensionSize = kPerRequestExtensionSize;
  block.PerStreamExtensionSize = 0;
  block.FilterInstanceExtensionSize = 0;
  block.BusMasterDMA = FALSE;
  block.Dma24BitAddresses = FALSE;
  block.BufferAlignment = 0;
  block.DmaBufferSize = 0;
  // The request queue serialises all device work; the class's own serialisation would only block
  // callers behind a read that waits for the camera.
  block.TurnOffSynchronization = TRUE;
  block.NumNameExtensions = 0;
  block.NameExtensionArray = nullptr;
  return StreamClassRegisterAdapter(DriverObject, RegistryPath, &block);
}

extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath) {
  return RegisterAdapter(DriverObject, RegistryPath);
}
