/*
 * Keeps one table for the whole process that maps each clock handle to its origin, the host time
 * at which that clock's stream time was zero. Creating or moving a clock stores an origin, and a
 * query subtracts it from the current host time, so running clocks need no updates. One mutex
 * guards the table.
 */
#include "host/stream/master_clock.h"

#include <mutex>
#include <unordered_map>

#include "driver/platform/stream.h"
#include "host/kernel/clock.h"

namespace host::stream {
namespace {

struct ClockBook {
  std::mutex mutex;
  std::unordered_map<HANDLE, int64_t> origins;  // stream time = host::Now() - origin
};

ClockBook& Clocks() {
  static ClockBook* book = new ClockBook;
  return *book;
}

// Handles are addresses of one-byte tokens: unique while the clock lives.
struct ClockToken {
  char unused;
};

}  // namespace

HANDLE CreateMasterClock(int64_t streamTimeNow) {
  HANDLE handle = new ClockToken;
  std::lock_guard<std::mutex> lock(Clocks().mutex);
  // With host::Now() at 500 and streamTimeNow 200 the origin is 300; a query at 650 then reads
  // 350.
  Clocks().origins[handle] = host::Now() - streamTimeNow;
  return handle;
}

void SetMasterClockTime(HANDLE clock, int64_t streamTimeNow) {
  std::lock_guard<std::mutex> lock(Clocks().mutex);
  auto it = Clocks().origins.find(clock);
  if (it != Clocks().origins.end()) it->second = host::Now() - streamTimeNow;
}

void DestroyMasterClock(HANDLE clock) {
  {
    std::lock_guard<std::mutex> lock(Clocks().mutex);
    // Whoever removes the entry deletes the token, so a null or already destroyed handle ends here
    // without a second delete.
    if (Clocks().origins.erase(clock) == 0) return;
  }
  delete static_cast<ClockToken*>(clock);
}

}  // namespace host::stream

extern "C" VOID StreamClassQueryMasterClockSync(HANDLE MasterClockHandle, PHW_TIME_CONTEXT TimeContext) {
  if (TimeContext == nullptr) return;
  const int64_t now = host::Now();
  int64_t origin = 0;  // an unknown handle reads as a clock started with the host
  {
    auto& book = host::stream::Clocks();
    std::lock_guard<std::mutex> lock(book.mutex);
    auto it = book.origins.find(MasterClockHandle);
    if (it != book.origins.end()) origin = it->second;
  }
  TimeContext->Time = static_cast<ULONGLONG>(now - origin);
  TimeContext->SystemTime = static_cast<ULONGLONG>(host::SystemTimeEpoch() + now);
}
