#include "host/kernel/clock.h"

#include <atomic>
#include <chrono>
#include <ctime>
#include <thread>

namespace host {
namespace {

// 2026-01-01 00:00 UTC in 100-ns units since 1601-01-01: the auto-advancing clock's fixed origin.
constexpr int64_t kAutoEpoch = 134'116'128'000'000'000LL;
// Seconds between 1601-01-01 and 1970-01-01.
constexpr int64_t kUnixToNtSeconds = 11'644'473'600LL;

// A thread blocked in auto-advancing mode. Each has its own condition variable: a notification
// wakes only the waiters whose condition it made true, not every thread of the layer.
struct Waiter {
  Waiter(int64_t deadline, bool (*ready)(const void*), const void* context)
      : deadline(deadline), ready(ready), context(context) {}
  int64_t deadline;
  bool (*ready)(const void*);
  const void* context;
  bool blocked = true;
  Waiter* next = nullptr;
  std::condition_variable wake;
};

// Heap-allocated and never destroyed: threads may still touch it while the process exits.
struct Scheduler {
  std::mutex mutex;
  std::condition_variable wake;
  // The time fields are atomic because Now() reads them both under the mutex (from WaitUntil) and
  // without it (from SleepFor).
  std::atomic<ClockMode> mode{ClockMode::RealTime};
  std::atomic<int64_t> virtualNow{0};
  const std::chrono::steady_clock::time_point realStart = std::chrono::steady_clock::now();
  std::atomic<int64_t> realOffset{0};  // added to the real elapsed time, after a return from auto mode
  int64_t realEpoch = 0;
  // Guarded by mutex:
  int participants = 0;
  int blockedCount = 0;
  Waiter* waiters = nullptr;
  bool modeOwnerCounted = false;
};

Scheduler& S() {
  static Scheduler* scheduler = [] {
    auto* s = new Scheduler;
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    s->realEpoch = (static_cast<int64_t>(ts.tv_sec) + kUnixToNtSeconds) * kSecond + ts.tv_nsec / 100;
    return s;
  }();
  return *scheduler;
}

// Whether the calling thread is already counted among the participants.
thread_local bool tCounted = false;

// Unregisters a thread that joined the participants implicitly by blocking, when it exits.
struct ImplicitParticipant {
  bool active = false;
  ~ImplicitParticipant();
};
thread_local ImplicitParticipant tImplicit;

void UnblockLocked(Waiter* w) {
  if (w->blocked) {
    w->blocked = false;
    --S().blockedCount;
    w->wake.notify_one();
  }
}

// With the lock held: when every participant is blocked, jump to the nearest deadline.
void MaybeAdvanceLocked() {
  Scheduler& s = S();
  if (s.mode.load(std::memory_order_relaxed) != ClockMode::AutoAdvance) return;
  if (s.participants <= 0 || s.blockedCount < s.participants) return;
  int64_t nearest = kForever;
  for (Waiter* w = s.waiters; w != nullptr; w = w->next)
    if (w->blocked && w->deadline < nearest) nearest = w->deadline;
  if (nearest == kForever) return;  // everyone waits for something only another thread can do
  if (nearest > s.virtualNow.load(std::memory_order_relaxed)) s.virtualNow.store(nearest);
  const int64_t now = s.virtualNow.load();
  for (Waiter* w = s.waiters; w != nullptr; w = w->next)
    if (w->deadline <= now) UnblockLocked(w);
}

int64_t RealElapsed() {
  auto elapsed = std::chrono::steady_clock::now() - S().realStart;
  return std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count() / 100;
}

void AddParticipantLocked() { ++S().participants; }

void RemoveParticipantLocked() {
  --S().participants;
  // One participant fewer can leave all the others blocked: with two of three blocked, a running
  // thread's departure makes it two of two and the clock may jump.
  MaybeAdvanceLocked();
}

ImplicitParticipant::~ImplicitParticipant() {
  if (!active) return;
  std::lock_guard<std::mutex> lock(S().mutex);
  RemoveParticipantLocked();
}

void EnsureParticipantLocked() {
  if (tCounted) return;
  tCounted = true;
  tImplicit.active = true;
  AddParticipantLocked();
}

}  // namespace

void SetClockMode(ClockMode mode) {
  Scheduler& s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (mode == ClockMode::AutoAdvance && s.mode.load() != ClockMode::AutoAdvance) {
    // Time continues from where real time stood, so Now() stays monotonic.
    s.virtualNow.store(Now());
    s.mode.store(mode);
    if (!tCounted) {
      tCounted = true;
      s.modeOwnerCounted = true;
      AddParticipantLocked();
    }
  } else if (mode == ClockMode::RealTime && s.mode.load() != ClockMode::RealTime) {
    // Real time resumes from the virtual time reached, so Now() stays monotonic.
    s.realOffset.store(s.virtualNow.load() - RealElapsed());
    s.mode.store(mode);
    if (s.modeOwnerCounted) {
      s.modeOwnerCounted = false;
      tCounted = false;
      --s.participants;
    }
    for (Waiter* w = s.waiters; w != nullptr; w = w->next) UnblockLocked(w);
    s.wake.notify_all();
  }
}

ClockMode GetClockMode() { return S().mode.load(); }

int64_t Now() {
  Scheduler& s = S();
  if (s.mode.load(std::memory_order_acquire) == ClockMode::AutoAdvance) return s.virtualNow.load();
  return RealElapsed() + s.realOffset.load();
}

int64_t SystemTimeEpoch() {
  return S().mode.load() == ClockMode::AutoAdvance ? kAutoEpoch : S().realEpoch;
}

std::mutex& SchedulerMutex() { return S().mutex; }

void NotifyAll() {
  Scheduler& s = S();
  for (Waiter* w = s.waiters; w != nullptr; w = w->next)
    if (w->blocked && w->ready(w->context)) UnblockLocked(w);
  s.wake.notify_all();  // waiters in real-time mode
}

namespace detail {

void BlockOnce(std::unique_lock<std::mutex>& lock, int64_t deadline, bool (*ready)(const void*),
               const void* context) {
  Scheduler& s = S();
  if (s.mode.load() == ClockMode::RealTime) {
    if (deadline == kForever) {
      s.wake.wait(lock);
    } else {
      auto until = s.realStart + std::chrono::nanoseconds((deadline - s.realOffset.load()) * 100);
      s.wake.wait_until(lock, until);
    }
    return;
  }
  EnsureParticipantLocked();
  Waiter self(deadline, ready, context);
  self.next = s.waiters;
  s.waiters = &self;
  ++s.blockedCount;
  MaybeAdvanceLocked();
  while (self.blocked && s.mode.load() == ClockMode::AutoAdvance) self.wake.wait(lock);
  UnblockLocked(&self);
  for (Waiter** link = &s.waiters; *link != nullptr; link = &(*link)->next) {
    if (*link == &self) {
      *link = self.next;
      break;
    }
  }
}

}  // namespace detail

void SleepUntil(int64_t deadline) {
  std::unique_lock<std::mutex> lock(SchedulerMutex());
  WaitUntil(lock, deadline, [] { return false; });
}

void SleepFor(int64_t duration) { SleepUntil(Now() + duration); }

struct HostThread::State {
  std::thread thread;
  bool finished = false;  // guarded by the scheduler's mutex
  bool joined = false;
};

HostThread::HostThread(std::function<void()> body) : state_(new State) {
  {
    std::lock_guard<std::mutex> lock(SchedulerMutex());
    // The creator counts the new thread before it starts, so the clock cannot jump in the gap
    // before the body runs.
    AddParticipantLocked();
  }
  State* state = state_;
  state_->thread = std::thread([state, body = std::move(body)] {
    tCounted = true;
    body();
    std::lock_guard<std::mutex> lock(SchedulerMutex());
    state->finished = true;
    // The notification comes before the removal: a joiner still marked as blocked would otherwise
    // let the clock jump to some other sleeper's deadline before it saw `finished`.
    NotifyAll();
    RemoveParticipantLocked();
  });
}

HostThread::~HostThread() {
  Join();
  delete state_;
}

void HostThread::Join() {
  if (state_->joined) return;
  {
    std::unique_lock<std::mutex> lock(SchedulerMutex());
    // Waiting here first marks the joiner as blocked, so virtual time can go on; the std::thread
    // join below then waits only for the thread's last steps.
    WaitUntil(lock, kForever, [this] { return state_->finished; });
  }
  state_->thread.join();
  state_->joined = true;
}

ParticipantScope::ParticipantScope() {
  std::lock_guard<std::mutex> lock(SchedulerMutex());
  counted_ = !tCounted;
  if (counted_) {
    tCounted = true;
    AddParticipantLocked();
  }
}

ParticipantScope::~ParticipantScope() {
  if (!counted_) return;
  std::lock_guard<std::mutex> lock(SchedulerMutex());
  tCounted = false;
  RemoveParticipantLocked();
}

}  // namespace host
