// A small stream-class minidriver for testing the host's class: it describes one stream and one
// device property set, answers most requests at once, and holds reads until they are cancelled.
#pragma once

#include <mutex>
#include <vector>

#include "driver/platform/stream.h"

namespace fake {

// {0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}
inline constexpr GUID kTestSet = {0x0F1E2D3C, 0x4B5A, 0x6978, {0x87, 0x96, 0xA5, 0xB4, 0xC3, 0xD2, 0xE1, 0xF0}};
constexpr ULONG kReadWriteId = 0;  // get and set, 40 / 40, values: range 0..63 step 1, default 50
constexpr ULONG kGetOnlyId = 1;    // get only, 24 / 8
constexpr LONG kRangeMinimum = 0;
constexpr LONG kRangeMaximum = 63;
constexpr LONG kRangeDefault = 50;

struct Behaviour {
  bool registerWithSynchronization = false;  // leave the class's serialisation on
  bool completeCancelledReads = true;         // a cancel completes a held read at once
  bool completeTwice = false;                 // complete device requests twice (a fault)
};

struct Call {
  SRB_COMMAND command;
  NTSTATUS statusOnArrival;
};

struct State {
  std::mutex mutex;
  Behaviour behaviour;
  std::vector<Call> calls;                           // every request, in arrival order
  std::vector<PHW_STREAM_REQUEST_BLOCK> heldReads;   // reads not yet completed
  std::vector<PHW_STREAM_REQUEST_BLOCK> timedOut;    // blocks the time-out handler saw
  ULONG lastPropertySetIndex = 0xFFFFFFFF;
  ULONG lastPropertyInputSize = 0;
  ULONG lastPropertyOutputSize = 0;
};

State& Fake();
void Reset(const Behaviour& behaviour = {});
NTSTATUS DriverEntry(PDRIVER_OBJECT driverObject, PUNICODE_STRING registryPath);
size_t CallCount(SRB_COMMAND command);

}  // namespace fake
