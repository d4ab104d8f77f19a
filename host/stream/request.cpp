// Request records and the completion notifications of the class.
#include "host/stream/request.h"

#include <atomic>
#include <cstdarg>
#include <mutex>
#include <unordered_map>

#include "host/kernel/clock.h"

namespace host::stream {
namespace {

// Every live request by the address of its block. Guarded by the scheduler's mutex.
std::unordered_map<const HW_STREAM_REQUEST_BLOCK*, Request*>& LiveRequests() {
  // Never freed, so a Request destroyed during static teardown still finds the map.
  static auto* map = new std::unordered_map<const HW_STREAM_REQUEST_BLOCK*, Request*>;
  return *map;
}

// No request, and so no device book, can be charged with these completions, so they are counted
// for the whole process.
std::atomic<int> gUnknownCompletions{0};

// Scheduler lock held. The status and byte count are copied out of the block here, so later writes
// to the block do not change what callers read.
void MarkDoneLocked(Request& request, NTSTATUS status) {
  request.done = true;
  request.finalStatus = status;
  request.finalBytes = request.Srb().ActualBytesTransferred;
  request.order = ++request.book->completionCount;
  auto& outstanding = request.book->outstanding;
  // The list holds shared pointers, so the entry is found by address. A request that was never
  // delivered has none, and the loop then changes nothing.
  for (auto it = outstanding.begin(); it != outstanding.end(); ++it) {
    if (it->get() == &request) {
      outstanding.erase(it);
      break;
    }
  }
  host::NotifyAll();
}

// A completion notification from the minidriver.
void CompleteFromDriver(PHW_STREAM_REQUEST_BLOCK srb) {
  std::lock_guard<std::mutex> lock(host::SchedulerMutex());
  // The block is not dereferenced until its address matches a live request, so a pointer that
  // matches none is counted and otherwise ignored.
  auto it = LiveRequests().find(srb);
  if (it == LiveRequests().end()) {
    ++gUnknownCompletions;
    return;
  }
  Request& request = *it->second;
  // Counted before the done check, so repeated and late notifications show up in Completions()
  // too.
  ++request.completions;
  if (request.done) {
    // A second completion, or one for a request the host already gave up on.
    if (!request.completedByHost) ++request.book->protocolErrors;
    return;
  }
  // The acquire load comes before MarkDoneLocked reads ActualBytesTransferred; if the minidriver
  // stores Status with release order, the byte count it wrote earlier is visible.
  MarkDoneLocked(request, __atomic_load_n(&srb->Status, __ATOMIC_ACQUIRE));
}

}  // namespace

// Registers the block's address, which is all a completion brings back. The block is a member and
// the class cannot be copied, so the address holds for the object's whole life.
Request::Request(DeviceBook* deviceBook, SRB_COMMAND command) : book(deviceBook) {
  srb_.SizeOfThisPacket = sizeof(HW_STREAM_REQUEST_BLOCK);
  srb_.Command = command;
  srb_.Status = STATUS_PENDING;
  std::lock_guard<std::mutex> lock(host::SchedulerMutex());
  LiveRequests()[&srb_] = this;
}

// Takes the scheduler's mutex, so the last reference must not be dropped by a thread that already
// holds it.
Request::~Request() {
  std::lock_guard<std::mutex> lock(host::SchedulerMutex());
  LiveRequests().erase(&srb_);
}

bool Request::Done() const {
  std::lock_guard<std::mutex> lock(host::SchedulerMutex());
  return done;
}

NTSTATUS Request::Status() const {
  std::lock_guard<std::mutex> lock(host::SchedulerMutex());
  return finalStatus;
}

ULONG Request::BytesTransferred() const {
  std::lock_guard<std::mutex> lock(host::SchedulerMutex());
  return finalBytes;
}

uint64_t Request::CompletionOrder() const {
  std::lock_guard<std::mutex> lock(host::SchedulerMutex());
  return order;
}

int Request::Completions() const {
  std::lock_guard<std::mutex> lock(host::SchedulerMutex());
  return completions;
}

bool Request::CompletedByHost() const {
  std::lock_guard<std::mutex> lock(host::SchedulerMutex());
  return completedByHost;
}

bool Request::WaitUntil(int64_t deadline) const {
  std::unique_lock<std::mutex> lock(host::SchedulerMutex());
  return host::WaitUntil(lock, deadline, [this] { return done; });
}

// Headers lie headerStride bytes apart, not sizeof(KSSTREAM_HEADER): with a stride of 128, index 2
// starts at byte 256.
PKSSTREAM_HEADER Request::Header(ULONG index) {
  if (index >= srb_.NumberOfBuffers || headers.empty()) return nullptr;
  return reinterpret_cast<PKSSTREAM_HEADER>(headers.data() + static_cast<size_t>(index) * headerStride);
}

// The media-specific part directly follows the header. Without the stride check, the pointer could
// reach into the next buffer's header.
PKS_FRAME_INFO Request::FrameInfo(ULONG index) {
  if (headerStride < sizeof(KSSTREAM_HEADER) + sizeof(KS_FRAME_INFO)) return nullptr;
  PKSSTREAM_HEADER header = Header(index);
  return header == nullptr ? nullptr : reinterpret_cast<PKS_FRAME_INFO>(header + 1);
}

uint8_t* Request::Data(ULONG index) { return index < frames.size() ? frames[index].data() : nullptr; }

// Must come before the minidriver's routine is called, since that may complete the request at
// once: the completion would find no entry to remove, and the later push would leave a finished
// request outstanding. The list's reference also keeps the block alive while the minidriver holds
// it.
void TrackDelivery(const RequestPtr& request) {
  std::lock_guard<std::mutex> lock(host::SchedulerMutex());
  request->delivered = true;
  request->book->outstanding.push_back(request);
}

// Setting completedByHost keeps a late notification from the minidriver from counting as a
// protocol error.
bool CompleteByHostLocked(Request& request, NTSTATUS status) {
  if (request.done) return false;
  request.completedByHost = true;
  MarkDoneLocked(request, status);
  return true;
}

int UnknownCompletions() { return gUnknownCompletions.load(); }

}  // namespace host::stream

extern "C" VOID StreamClassDeviceNotification(STREAM_MINIDRIVER_DEVICE_NOTIFICATION_TYPE NotificationType,
                                              PVOID HwDeviceExtension, PHW_STREAM_REQUEST_BLOCK pSrb,
                                              PKSEVENT_ENTRY EventEntry, GUID* EventSet, ULONG EventId) {
  if (NotificationType != DeviceRequestComplete) return;  // ready-for-next and events: nothing to do
  host::stream::CompleteFromDriver(pSrb);
}

// The block is the first variable argument and is read only for StreamRequestComplete, because
// other notification types need not pass one.
extern "C" VOID StreamClassStreamNotification(STREAM_MINIDRIVER_STREAM_NOTIFICATION_TYPE NotificationType,
                                              PHW_STREAM_OBJECT StreamObject, ...) {
  if (NotificationType != StreamRequestComplete) return;
  va_list args;
  va_start(args, StreamObject);
  auto srb = va_arg(args, PHW_STREAM_REQUEST_BLOCK);
  va_end(args);
  host::stream::CompleteFromDriver(srb);
}
