// Spin lock, events, semaphores and waits. Every dispatcher object's state is guarded by the
// scheduler's mutex, so that waits, time-outs and the auto-advancing clock see one consistent view.
#include <thread>

#include "driver/platform/kernel.h"
#include "host/kernel/clock.h"

namespace {

// A relative time-out (negative) counts from now; an absolute one is a system time.
int64_t DeadlineOf(const PLARGE_INTEGER timeout) {
  if (timeout == nullptr) return host::kForever;
  const int64_t t = timeout->QuadPart;
  if (t < 0) {
    const int64_t now = host::Now();
    // Subtracting a negative adds its size: -10'000 at now 50'000 gives 60'000, one millisecond
    // later. A sum that would overflow becomes kForever, and INT64_MIN is tested first as it has
    // no positive counterpart.
    return (t == INT64_MIN || now > host::kForever + t) ? host::kForever : now - t;
  }
  // A time-out of zero lands here and gives a deadline long past, so the wait only polls the
  // object.
  return t - host::SystemTimeEpoch();
}

bool IsSignalledLocked(DISPATCHER_HEADER* header) { return header->SignalState > 0; }

// A satisfied wait consumes what it took: synchronization events reset, semaphores count down.
void ConsumeLocked(DISPATCHER_HEADER* header) {
  // A notification event matches neither line and stays signalled, releasing every waiter until it
  // is cleared.
  if (header->Type == ORB_EVENT_SYNCHRONIZATION_OBJECT) header->SignalState = 0;
  if (header->Type == ORB_SEMAPHORE_OBJECT) --header->SignalState;
}

}  // namespace

extern "C" VOID KeInitializeSpinLock(PKSPIN_LOCK SpinLock) { __atomic_store_n(SpinLock, 0, __ATOMIC_RELEASE); }

extern "C" KIRQL KeAcquireSpinLockRaiseToDpc(PKSPIN_LOCK SpinLock) {
  for (;;) {
    ULONG_PTR expected = 0;
    // Spins outside the scheduler, so a participant waiting here still counts as running and holds
    // virtual time still. A holder must therefore not wait for time to pass while another
    // participant contends for the lock.
    if (__atomic_compare_exchange_n(SpinLock, &expected, 1, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED))
      return PASSIVE_LEVEL;
    while (__atomic_load_n(SpinLock, __ATOMIC_RELAXED) != 0) std::this_thread::yield();
  }
}

extern "C" VOID KeReleaseSpinLock(PKSPIN_LOCK SpinLock, KIRQL NewIrql) {
  __atomic_store_n(SpinLock, 0, __ATOMIC_RELEASE);
}

extern "C" VOID KeInitializeEvent(PRKEVENT Event, EVENT_TYPE Type, BOOLEAN State) {
  std::lock_guard<std::mutex> lock(host::SchedulerMutex());
  Event->Header = DISPATCHER_HEADER{};
  Event->Header.Type = Type == SynchronizationEvent ? ORB_EVENT_SYNCHRONIZATION_OBJECT : ORB_EVENT_NOTIFICATION_OBJECT;
  Event->Header.Size = sizeof(KEVENT) / sizeof(LONG);
  Event->Header.SignalState = State ? 1 : 0;
}

extern "C" LONG KeSetEvent(PRKEVENT Event, KPRIORITY Increment, BOOLEAN Wait) {
  std::lock_guard<std::mutex> lock(host::SchedulerMutex());
  const LONG previous = Event->Header.SignalState;
  Event->Header.SignalState = 1;
  // Wakes all waiters, also for a synchronization event: the first to regain the mutex resets the
  // state to 0, and the rest find it unsignalled and block again.
  host::NotifyAll();
  return previous;
}

extern "C" VOID KeClearEvent(PRKEVENT Event) {
  std::lock_guard<std::mutex> lock(host::SchedulerMutex());
  Event->Header.SignalState = 0;
}

extern "C" LONG KeResetEvent(PRKEVENT Event) {
  std::lock_guard<std::mutex> lock(host::SchedulerMutex());
  const LONG previous = Event->Header.SignalState;
  Event->Header.SignalState = 0;
  return previous;
}

extern "C" LONG KeReadStateEvent(PRKEVENT Event) {
  std::lock_guard<std::mutex> lock(host::SchedulerMutex());
  return Event->Header.SignalState;
}

extern "C" VOID KeInitializeSemaphore(PRKSEMAPHORE Semaphore, LONG Count, LONG Limit) {
  std::lock_guard<std::mutex> lock(host::SchedulerMutex());
  Semaphore->Header = DISPATCHER_HEADER{};
  Semaphore->Header.Type = ORB_SEMAPHORE_OBJECT;
  Semaphore->Header.Size = sizeof(KSEMAPHORE) / sizeof(LONG);
  Semaphore->Header.SignalState = Count;
  Semaphore->Limit = Limit;
}

extern "C" LONG KeReleaseSemaphore(PRKSEMAPHORE Semaphore, KPRIORITY Increment, LONG Adjustment, BOOLEAN Wait) {
  std::lock_guard<std::mutex> lock(host::SchedulerMutex());
  const LONG previous = Semaphore->Header.SignalState;
  // Releasing past the limit is a bug check on the real kernel; here it saturates.
  const LONG room = Semaphore->Limit - previous;
  // With limit 5, count 4 and adjustment 3, room is 1 and the count becomes 5; the caller gets the
  // previous count, 4.
  Semaphore->Header.SignalState += Adjustment < room ? Adjustment : room;
  host::NotifyAll();
  return previous;
}

extern "C" LONG KeReadStateSemaphore(PRKSEMAPHORE Semaphore) {
  std::lock_guard<std::mutex> lock(host::SchedulerMutex());
  return Semaphore->Header.SignalState;
}

extern "C" NTSTATUS KeWaitForSingleObject(PVOID Object, KWAIT_REASON WaitReason, KPROCESSOR_MODE WaitMode,
                                          BOOLEAN Alertable, PLARGE_INTEGER Timeout) {
  // Events and semaphores share this path, which relies on the dispatcher header standing at the
  // very start of the object.
  auto* header = static_cast<DISPATCHER_HEADER*>(Object);
  const int64_t deadline = DeadlineOf(Timeout);
  std::unique_lock<std::mutex> lock(host::SchedulerMutex());
  // WaitUntil tests the object before the deadline, so a signalled object is taken even with an
  // expired time-out. It returns with the mutex still held, and consuming under that same hold
  // keeps two waiters from taking one signal.
  if (!host::WaitUntil(lock, deadline, [header] { return IsSignalledLocked(header); })) return STATUS_TIMEOUT;
  ConsumeLocked(header);
  return STATUS_SUCCESS;
}

extern "C" NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE WaitMode, BOOLEAN Alertable, PLARGE_INTEGER Interval) {
  // The condition behind SleepUntil is constantly false, so only the deadline ends the delay; a
  // null Interval means kForever and does not return.
  host::SleepUntil(DeadlineOf(Interval));
  return STATUS_SUCCESS;
}
