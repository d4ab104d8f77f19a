// The service mode's own path to the serial configuration memory (sensor-bus slave 0x50): raw
// sensor-bus transactions sent straight through the camera's register request, without the bridge
// register model. Used by the registry command channel, which has the bus to itself while the
// service mode is on (video reads are refused then).
#pragma once

#include "driver/bridge/register_channel.h"
#include "driver/platform/types.h"

// Writes `count` bytes from `bytes` to the memory from `address` on, four per transaction; the
// address wraps at 256. False when a register write fails.
bool WriteMemory(RegisterChannel* registers, LONG sensorIndex, UCHAR address, const UCHAR* bytes, ULONG count);

// Reads `count` bytes from `address` on into `out` (zeroed first), five per transaction; the
// address wraps at 256. False when a register write or the final data read of a chunk fails.
bool ReadMemory(RegisterChannel* registers, LONG sensorIndex, UCHAR address, UCHAR* out, ULONG count);
