// One request block the host hands to the driver, with every buffer it points to. The host owns
// it; the driver borrows it from delivery until its completion notification.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <vector>

#include "driver/platform/stream.h"

namespace host::stream {

class Request;
using RequestPtr = std::shared_ptr<Request>;

// Per-device bookkeeping shared by the device's requests and the class calls. Guarded by the
// scheduler's mutex.
struct DeviceBook {
  uint64_t completionCount = 0;           // completions so far; numbers each one
  std::list<RequestPtr> outstanding;      // delivered, not yet completed
  int protocolErrors = 0;                 // completions of a request that was already complete
};

class Request {
 public:
  Request(DeviceBook* book, SRB_COMMAND command);
  ~Request();
  Request(const Request&) = delete;
  Request& operator=(const Request&) = delete;

  // The block itself. Fill it before delivery; read it after completion.
  HW_STREAM_REQUEST_BLOCK& Srb() { return srb_; }

  // State, each read under the scheduler's lock.
  bool Done() const;
  NTSTATUS Status() const;           // the status at completion (later cancels do not change it)
  ULONG BytesTransferred() const;    // ActualBytesTransferred at completion
  uint64_t CompletionOrder() const;  // 1 for the device's first completion, 0 while pending
  int Completions() const;           // notifications received for it (exactly 1 is correct)
  bool CompletedByHost() const;      // completed by the host because the driver let it go

  // Waits (through the scheduler) until done or until `deadline` (host::Now units).
  bool WaitUntil(int64_t deadline) const;

  // Read requests: the stream headers, their frame info and data buffers.
  ULONG BufferCount() const { return srb_.NumberOfBuffers; }
  PKSSTREAM_HEADER Header(ULONG index);
  PKS_FRAME_INFO FrameInfo(ULONG index);  // null when the stream announced no media-specific part
  uint8_t* Data(ULONG index);

  // Storage the block points into (filled by the device handle).
  std::vector<uint8_t> srbExtension;
  std::vector<uint8_t> payload;        // stream descriptor, open format, property data, intersection output
  std::vector<uint8_t> propertyInput;  // the KSPROPERTY and what follows it
  std::vector<uint8_t> dataRange;      // intersection input
  STREAM_PROPERTY_DESCRIPTOR propertyDescriptor{};
  STREAM_DATA_INTERSECT_INFO intersectInfo{};
  std::vector<uint8_t> headers;  // KSSTREAM_HEADER + media-specific part, one per buffer
  ULONG headerStride = 0;
  std::vector<std::vector<uint8_t>> frames;

  // Bookkeeping of the class side, guarded by the scheduler's mutex.
  DeviceBook* book;
  bool delivered = false;
  bool done = false;
  bool completedByHost = false;
  NTSTATUS finalStatus = STATUS_PENDING;
  ULONG finalBytes = 0;
  uint64_t order = 0;
  int completions = 0;

 private:
  HW_STREAM_REQUEST_BLOCK srb_{};
};

// Registers a request as delivered (outstanding) before the driver sees it. Lock not held.
void TrackDelivery(const RequestPtr& request);
// Completes a request on behalf of the driver (for a request the driver can no longer complete).
// Lock held. Returns false when it was already complete.
bool CompleteByHostLocked(Request& request, NTSTATUS status);
// Completions that named a block the host never delivered (or already forgot).
int UnknownCompletions();

}  // namespace host::stream
