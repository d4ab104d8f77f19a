// What the plug-and-play manager knows about physical device objects (answered by
// IoGetDeviceProperty), and the driver-model version the host reports (IoIsWdmVersionAvailable).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "driver/platform/io.h"

namespace host::io {

struct DeviceNode {
  std::vector<std::u16string> hardwareIds;    // most specific first
  std::vector<std::u16string> compatibleIds;  // empty: the property is absent
  std::u16string description;                 // empty: the property is absent
  // The device's key under the class key, e.g. "{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}\0000";
  // empty: the property is absent.
  std::u16string driverKeyName;
};

// Registers (or replaces) the node of a physical device object; the bus does this when it creates
// the object and removes it before deleting the object.
void SetDeviceNode(PDEVICE_OBJECT physicalDevice, DeviceNode node);
void RemoveDeviceNode(PDEVICE_OBJECT physicalDevice);

// The driver-model version the host claims, with the minor number as the kit writes it (0x20 for
// 1.20). Versions up to and including it are available. Default 1.20.
void SetWdmVersion(uint8_t major, uint8_t minor);
void ResetWdmVersion();

}  // namespace host::io
