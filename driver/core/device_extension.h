// The per-device block the stream class allocates (zero-filled, DeviceExtensionSize bytes) and hands
// to every request through the SRB's HwDeviceExtension.
#pragma once

#include "driver/platform/stream.h"

struct CameraAdapter;
class UsbCamera;
class RegistryCommandChannel;

struct DeviceExtension {
  // Written by ReceivePacket only (INITIALIZE_DEVICE, UNINITIALIZE_DEVICE); read by every arriving
  // request, so accessed with acquire/release.
  CameraAdapter* adapter;
  UsbCamera* camera;
  RegistryCommandChannel* commandChannel;
  ULONG apInterfaceEnable;  // "APInterfaceEnable": non-zero runs the registry command channel
  ULONG powerState;         // DEVICE_POWER_STATE, PowerDeviceD0 (1) to PowerDeviceD3 (4)
  // Cancel latch: set by CancelPacket on a caller's thread, cleared at INITIALIZE_DEVICE and by a
  // camera wait that gave up because of a cancel. Atomic byte.
  UCHAR cancelSeen;
  // Requests received and not yet completed; locked increments and decrements only.
  LONG busyCount;
  ULONG powerSavingMode;   // "PowerSavingMode"
  ULONG psMode2Interval1;  // "PSMode2Interval1"
  ULONG psMode2Interval2;  // "PSMode2Interval2"
  ULONG dumpEeprom;        // "DumpEEPROM"
};
ORB_ASSERT_SIZE(DeviceExtension, 56);
