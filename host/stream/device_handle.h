// The client side of the host's stream class: one device of a loaded minidriver, and synchronous
// calls that build request blocks, deliver them on the calling thread and wait for completion.
//
// Like the platform's stream class it
//  - gives the device a zeroed extension of the registered size and a port configuration naming
//    the device the class attached to (PhysicalDeviceObject) and the bus's physical device object
//    (RealPhysicalDeviceObject);
//  - counts each delivered request's TimeoutCounter down once a second and calls the time-out
//    handler when it reaches 0;
//  - checks property requests against the item's MinProperty and MinData before the minidriver
//    sees them, and answers basic-support queries from the item's value lists;
//  - cancels the stream's requests before closing it, and completes (as cancelled) whatever the
//    minidriver still holds once the device is uninitialized, so no caller waits forever.
// Every wait goes through the host scheduler, so the auto-advancing test clock works. Calls may be
// made from several threads at once.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <vector>

#include "host/kernel/clock.h"
#include "host/stream/request.h"
#include "host/stream/stream_driver.h"

namespace host {
class HostThread;
}

namespace host::stream {

// Statuses the class itself answers with (not minidriver statuses).
constexpr NTSTATUS kStatusNotFound = static_cast<NTSTATUS>(0xC0000225L);           // STATUS_NOT_FOUND
constexpr NTSTATUS kStatusInvalidBufferSize = static_cast<NTSTATUS>(0xC0000206L);  // STATUS_INVALID_BUFFER_SIZE

// Seconds a request is given before the time-out handler runs, as the class gives them by default.
constexpr ULONG kDefaultTimeoutSeconds = 15;
// How long a synchronous call waits for its completion before cancelling (host time).
constexpr int64_t kDefaultCallWait = 60 * kSecond;

struct DeviceStack {
  PDEVICE_OBJECT lowerDevice = nullptr;     // the device the class attached to; requests go down here
  PDEVICE_OBJECT physicalDevice = nullptr;  // the bus's physical device object
};

struct Result {
  NTSTATUS status = STATUS_PENDING;
  ULONG bytes = 0;  // ActualBytesTransferred
};

// One stream instance opened on the device; owned by the device handle.
struct Stream {
  HW_STREAM_OBJECT object{};
  std::vector<uint8_t> extension;
  ULONG number = 0;
  bool open = false;
};

struct PropertyCall {
  GUID set{};
  ULONG id = 0;
  ULONG flags = KSPROPERTY_TYPE_GET;
  // Property input: starts with a KSPROPERTY (filled from set, id, flags). Empty sends a bare one.
  std::vector<uint8_t> property;
  // Property data: sent as is for sets, returned for gets; its size is the output size.
  std::vector<uint8_t> data;
};

class DeviceHandle {
 public:
  DeviceHandle(StreamDriver& driver, DeviceStack stack = {});
  // Uninitializes the device if it is still initialized, then frees everything.
  ~DeviceHandle();
  DeviceHandle(const DeviceHandle&) = delete;
  DeviceHandle& operator=(const DeviceHandle&) = delete;

  PVOID Extension() { return extension_.data(); }
  PORT_CONFIGURATION_INFORMATION& ConfigInfo() { return config_; }
  PDEVICE_OBJECT ClassDeviceObject() { return &classDevice_; }

  // ---- asynchronous core
  // A request block for `command`, addressed to `stream` (null: a device request), with the
  // class's defaults (Status pending, TimeoutCounter = TimeoutOriginal = kDefaultTimeoutSeconds).
  RequestPtr NewRequest(SRB_COMMAND command, Stream* stream = nullptr);
  // Hands the request to the minidriver on the calling thread; returns once the minidriver's
  // routine returns (the request may still be pending).
  void Deliver(const RequestPtr& request);
  // Calls the minidriver's cancel routine for a delivered, pending request.
  void Cancel(const RequestPtr& request);
  // Waits until done or `timeout` has passed; then cancels and waits as long again. A request the
  // minidriver still holds after that is reported as STATUS_IO_TIMEOUT and stays with the device.
  Result Wait(const RequestPtr& request, int64_t timeout = kDefaultCallWait);
  // Delivers and waits.
  Result Call(const RequestPtr& request, int64_t timeout = kDefaultCallWait);

  // ---- device requests
  NTSTATUS InitializeDevice();
  // GET_STREAM_INFO with a buffer of `bufferSize` bytes (0: the StreamDescriptorSize the minidriver
  // set at initialization). On success the descriptor is kept and its property tables are used.
  NTSTATUS GetStreamInfo(ULONG bufferSize = 0);
  NTSTATUS InitializationComplete();
  // What the class does when the device starts: initialize, read the stream information when the
  // minidriver announced a descriptor, then initialization-complete.
  NTSTATUS Start();
  NTSTATUS Uninitialize();
  NTSTATUS SurpriseRemoval();
  NTSTATUS ChangePowerState(DEVICE_POWER_STATE state);
  NTSTATUS SimpleDeviceRequest(SRB_COMMAND command);  // any request without command data
  Result DeviceProperty(PropertyCall& call);
  // GET_DATA_INTERSECTION for `range` (FormatSize bytes taken from the range itself);
  // `output` is resized to `outputSize` and holds what the minidriver wrote.
  Result DataIntersection(ULONG streamNumber, const void* range, ULONG rangeSize, std::vector<uint8_t>& output,
                          ULONG outputSize);

  const HW_STREAM_HEADER& StreamHeader() const { return streamHeader_; }
  const HW_STREAM_INFORMATION* StreamInfo(ULONG number) const;

  // ---- streams
  // OPEN_STREAM with a copy of `format` (size bytes). On success *stream is the open stream.
  NTSTATUS OpenStream(ULONG number, const void* format, ULONG size, Stream** stream);
  // Cancels the stream's pending requests, waits for them, then CLOSE_STREAM.
  NTSTATUS CloseStream(Stream* stream);
  NTSTATUS SetState(Stream* stream, KSSTATE state);
  Result GetState(Stream* stream, KSSTATE* state);
  Result StreamProperty(Stream* stream, PropertyCall& call);
  NTSTATUS SimpleStreamRequest(Stream* stream, SRB_COMMAND command);
  // A read of `bufferCount` frames of `frameExtent` bytes each, not yet delivered.
  RequestPtr NewRead(Stream* stream, ULONG frameExtent, ULONG bufferCount = 1);
  // Delivers a read and waits at most `timeout`; then cancels it and waits for its completion.
  Result Read(Stream* stream, const RequestPtr& read, int64_t timeout);

  // ---- master clock (answered by StreamClassQueryMasterClockSync from the host clock)
  // A clock whose stream time is `streamTimeNow` at this moment and advances with host::Now().
  HANDLE CreateMasterClock(int64_t streamTimeNow = 0);
  // OPEN_MASTER_CLOCK or INDICATE_MASTER_CLOCK with `clock` (null is allowed).
  NTSTATUS SetMasterClock(Stream* stream, HANDLE clock, SRB_COMMAND command = SRB_OPEN_MASTER_CLOCK);
  NTSTATUS CloseMasterClock(Stream* stream);

  // ---- observation
  int ProtocolErrors() const;  // double completions
  size_t OutstandingRequests() const;

 private:
  Result PropertyRequest(Stream* stream, PropertyCall& call);
  void CancelStreamRequests(Stream* stream);
  void CompleteLeftoversLocked();
  void TimerLoop();

  const HW_INITIALIZATION_DATA registration_;
  std::vector<uint8_t> extension_;
  DEVICE_OBJECT classDevice_{};
  PORT_CONFIGURATION_INFORMATION config_{};
  HW_STREAM_HEADER streamHeader_{};
  std::vector<HW_STREAM_INFORMATION> streamInfo_;
  bool haveStreamInfo_ = false;
  bool initializeSent_ = false;
  bool uninitialized_ = false;

  // Guarded by the scheduler's mutex.
  DeviceBook book_;
  std::list<RequestPtr> orphans_;  // completed by the host while the minidriver may still hold them
  std::list<std::unique_ptr<Stream>> streams_;
  std::vector<HANDLE> clocks_;
  bool stopTimer_ = false;
  std::unique_ptr<host::HostThread> timer_;
};

}  // namespace host::stream
