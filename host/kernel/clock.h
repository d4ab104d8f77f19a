// The one clock of the host: every wait, sleep, time-out and time stamp of the platform layer (and of
// the simulated camera) reads it and blocks through its scheduler.
//
// Real time by default. In auto-advancing mode (tests) time stands still while any participating
// thread runs, and jumps to the nearest deadline as soon as every participant is blocked in the
// scheduler: seconds of time-outs cost microseconds and results do not depend on machine load.
// Participants are the threads the layer starts, threads that block in the scheduler, and the
// thread that switched the mode on (the test itself). A participant must wait only through the
// scheduler; blocking elsewhere (a std::thread::join, a pipe read) stalls the clock.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

namespace host {

enum class ClockMode { RealTime, AutoAdvance };

constexpr int64_t kForever = INT64_MAX;
constexpr int64_t kMillisecond = 10'000;  // in 100-ns units
constexpr int64_t kSecond = 10'000'000;

// Switch the mode before any layer thread exists. AutoAdvance makes the calling thread a
// participant until the mode is switched back.
void SetClockMode(ClockMode mode);
ClockMode GetClockMode();

// 100-ns units since the host started; monotonic.
int64_t Now();
// System time (100-ns units since 1601-01-01) at Now() == 0.
int64_t SystemTimeEpoch();

// The scheduler's lock guards the state of every dispatcher object of the layer.
std::mutex& SchedulerMutex();

namespace detail {
// Blocks once, until a NotifyAll finds `ready(context)` true, the deadline, or a spurious wake-up.
// The lock is held on entry and on return.
void BlockOnce(std::unique_lock<std::mutex>& lock, int64_t deadline, bool (*ready)(const void*),
               const void* context);
}  // namespace detail

// Waits with the scheduler's lock held until `ready()` holds or the deadline (absolute, Now units)
// passes. Returns the last value of `ready()`. `ready` reads only state the scheduler's lock guards
// and has no side effects: in auto-advancing mode the thread that notifies evaluates it, so that a
// change wakes only the waiters it concerns.
template <class Ready>
bool WaitUntil(std::unique_lock<std::mutex>& lock, int64_t deadline, Ready ready) {
  for (;;) {
    if (ready()) return true;
    if (Now() >= deadline) return false;
    detail::BlockOnce(
        lock, deadline, [](const void* context) { return (*static_cast<const Ready*>(context))(); }, &ready);
  }
}

// Call with the scheduler's lock held after changing anything a waiter may be watching.
void NotifyAll();

// Convenience forms for code that does not hold the lock.
void SleepUntil(int64_t deadline);
void SleepFor(int64_t duration);

// Runs `body` on a new thread that counts as a participant from this call until it returns.
class HostThread {
 public:
  explicit HostThread(std::function<void()> body);
  ~HostThread();  // joins
  HostThread(const HostThread&) = delete;
  HostThread& operator=(const HostThread&) = delete;
  void Join();  // waits through the scheduler

 private:
  struct State;
  State* state_;
};

// Makes the calling thread a participant for the scope's life (for threads the layer did not start
// that must hold the clock while they work).
class ParticipantScope {
 public:
  ParticipantScope();
  ~ParticipantScope();
  ParticipantScope(const ParticipantScope&) = delete;
  ParticipantScope& operator=(const ParticipantScope&) = delete;

 private:
  bool counted_ = false;  // false when the thread already was a participant
};

}  // namespace host
