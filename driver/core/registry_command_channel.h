// The service mode's registry command channel. When the sensor defaults set "APInterfaceEnable", a
// program outside the driver reads and writes the camera's configuration memory through four values
// of the device's Settings key: it writes "CMD" (and "Data" for commands that take input), sets
// "CMDStatus" to 1 and waits for 0; "CMDResult" (0 done, 1 failed) and, for reads, "Data" then hold
// the answer. One thread per channel polls "CMDStatus" every 200 ms and runs the command over the
// bridge's sensor bus.
//
// "Data" is a 4-byte header followed by the payload: byte 0 the memory address, byte 1 unused,
// bytes 2-3 a 16-bit little-endian byte count. Commands:
//   0  write payload bytes 0..3 to addresses 4..7      1  read addresses 4..7
//   2  write the payload and 0xFF 0xFF from address 8  3  read 16-bit words from address 8 up to 0xFF 0xFF
//   4  write min(count, payload) bytes at the address  5  read min(count, 500) bytes at the address
#pragma once

#include "driver/bridge/register_channel.h"
#include "driver/platform/kernel.h"
#include "driver/platform/registry.h"

struct DeviceExtension;

// Command codes of "CMD".
enum CommandChannelCode : ULONG {
  CommandWriteId = 0,
  CommandReadId = 1,
  CommandWriteList = 2,
  CommandReadList = 3,
  CommandWriteBytes = 4,
  CommandReadBytes = 5,
};

// Values of "CMDStatus" and "CMDResult".
constexpr ULONG kCommandRequested = 1;  // "CMDStatus" set by the client
constexpr ULONG kCommandIdle = 0;       // "CMDStatus" cleared by the driver when done
constexpr ULONG kCommandSucceeded = 0;  // "CMDResult"
constexpr ULONG kCommandFailed = 1;

constexpr ULONG kCommandDataBytes = 512;   // the largest "Data" the channel takes or gives
constexpr ULONG kCommandHeaderBytes = 4;   // address, unused, count (16-bit LE)
constexpr ULONG kCommandReadLimit = 500;   // bytes one command 5 reads at most
constexpr LONGLONG kCommandPollInterval = 2'000'000;  // 200 ms, 100-ns units

// What the channel works on, taken from the device when it is created.
struct CommandChannelTarget {
  DeviceExtension* extension;    // not owned
  RegisterChannel* registers;    // the camera's register request
  PCUNICODE_STRING settingsPath; // the device Settings key (terminated); the camera owns the buffer
  LONG sensorIndex;              // 0..6: selects the memory's bus mode
};

class RegistryCommandChannel {
 public:
  explicit RegistryCommandChannel(const CommandChannelTarget& target);
  RegistryCommandChannel(const RegistryCommandChannel&) = delete;
  RegistryCommandChannel& operator=(const RegistryCommandChannel&) = delete;

  // The "Data" buffer: length and type as last read or produced, then the bytes.
  struct DataBuffer {
    ULONG length;
    ULONG type;
    UCHAR bytes[kCommandDataBytes];
  };

  DeviceExtension* extension;  // not owned
  KEVENT wake;                 // notification event: set to run the next pass at once
  // One direct, required entry (name and destination set before each query), then the terminator.
  RTL_QUERY_REGISTRY_TABLE query[2];
  UNICODE_STRING settingsPath;  // over the camera's path buffer
  DataBuffer data;
  // Set by StopCommandChannel, read by the thread; the thread sets `exited` as its last touch of the
  // channel. Atomic loads and stores.
  LONG stopRequest;
  LONG exited;
  RegisterChannel* registers;
  LONG sensorIndex;
};

// Allocates the channel and starts its thread; null when the pool or the thread cannot be had, or
// the target is incomplete (nothing is left behind).
RegistryCommandChannel* CreateCommandChannel(const CommandChannelTarget& target);
// The device's channel: the camera's register request, Settings key and sensor. Null when the
// device has no camera.
RegistryCommandChannel* CreateCommandChannel(DeviceExtension* extension);

// Ends the channel's thread and waits for it (20 ms polls). The caller frees the channel after it
// returns (PoolDelete).
VOID StopCommandChannel(RegistryCommandChannel* channel);

// One command run to the end: reads "CMD" (and "Data"), runs it, writes "Data" for reads, then
// "CMDResult" and "CMDStatus" = 0. The channel's thread calls it when "CMDStatus" is 1.
VOID ExecuteChannelCommand(RegistryCommandChannel* channel);
