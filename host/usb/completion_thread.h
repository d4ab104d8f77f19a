// The USB stack's completion context on the host: one thread that runs posted work in order and
// timed work once the host clock reaches its time. Request completions, device timers and the bus's
// handling of request blocks all run here, one at a time.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>

#include "host/kernel/clock.h"

namespace host::usb {

class CompletionThread {
 public:
  CompletionThread();
  ~CompletionThread();  // Stop()
  CompletionThread(const CompletionThread&) = delete;
  CompletionThread& operator=(const CompletionThread&) = delete;

  // Both may be called from any thread, including this one. Work posted after Stop() is dropped.
  void Post(std::function<void()> work);
  void PostAt(int64_t time, std::function<void()> work);

  // Runs the work already posted, drops the timed work and ends the thread. Not from this thread.
  void Stop();

 private:
  void Run();

  // Guarded by the scheduler's mutex (the thread blocks through the scheduler):
  std::deque<std::function<void()>> queue_;
  std::multimap<int64_t, std::function<void()>> timers_;  // equal times run in posting order
  bool stopping_ = false;
  bool stopped_ = false;

  std::unique_ptr<HostThread> thread_;
};

}  // namespace host::usb
