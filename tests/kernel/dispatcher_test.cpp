/*
 * Runs the driver's kernel calls for events, semaphores, spin locks and system threads against the
 * host's implementation. The fixture puts the clock in auto-advance mode before each test, so a
 * wait that must time out costs virtual time, and WaitMs turns milliseconds into the time-out
 * those waits take. Return values are checked as well as effects, because several of these calls
 * report the state before the call.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "driver/platform/kernel.h"
#include "host/kernel/clock.h"
#include "host/kernel/threads.h"

namespace {

class Dispatcher : public ::testing::Test {
 protected:
  void SetUp() override { host::SetClockMode(host::ClockMode::AutoAdvance); }
  static NTSTATUS WaitMs(PVOID object, int64_t ms) {
    LARGE_INTEGER t;
    // A negative value is a time-out relative to now; a positive one would mean an absolute system
    // time. With ms = 0 the wait only polls.
    t.QuadPart = -ms * host::kMillisecond;
    return KeWaitForSingleObject(object, Executive, KernelMode, FALSE, &t);
  }
};

TEST_F(Dispatcher, NotificationEventStaysSetSynchronizationEventResets) {
  KEVENT notification, synchronization;
  KeInitializeEvent(&notification, NotificationEvent, TRUE);
  KeInitializeEvent(&synchronization, SynchronizationEvent, TRUE);
  EXPECT_EQ(WaitMs(&notification, 1), STATUS_SUCCESS);
  EXPECT_EQ(WaitMs(&notification, 1), STATUS_SUCCESS);
  EXPECT_EQ(WaitMs(&synchronization, 1), STATUS_SUCCESS);
  EXPECT_EQ(WaitMs(&synchronization, 1), STATUS_TIMEOUT);
  KeClearEvent(&notification);
  EXPECT_EQ(KeReadStateEvent(&notification), 0);
  // Set and reset both return the previous state: 0 after the clear, then 1 after this set.
  EXPECT_EQ(KeSetEvent(&notification, 0, FALSE), 0);
  EXPECT_EQ(KeResetEvent(&notification), 1);
}

TEST_F(Dispatcher, SemaphoreCountsAndLimit) {
  KSEMAPHORE semaphore;
  KeInitializeSemaphore(&semaphore, 0, 2);
  EXPECT_EQ(KeReleaseSemaphore(&semaphore, 0, 1, FALSE), 0);
  EXPECT_EQ(KeReleaseSemaphore(&semaphore, 0, 5, FALSE), 1);  // saturates at the limit
  EXPECT_EQ(KeReadStateSemaphore(&semaphore), 2);
  // The saturated count of 2 satisfies two polls; the third wait finds 0 and must time out.
  EXPECT_EQ(WaitMs(&semaphore, 0), STATUS_SUCCESS);
  EXPECT_EQ(WaitMs(&semaphore, 0), STATUS_SUCCESS);
  EXPECT_EQ(WaitMs(&semaphore, 10), STATUS_TIMEOUT);
}

TEST_F(Dispatcher, SpinLockExcludesConcurrentIncrements) {
  KSPIN_LOCK lock;
  KeInitializeSpinLock(&lock);
  long counter = 0;  // guarded by lock
  auto body = [&] {
    for (int i = 0; i < 20000; ++i) {
      KIRQL irql = KeAcquireSpinLockRaiseToDpc(&lock);
      ++counter;
      KeReleaseSpinLock(&lock, irql);
    }
  };
  {
    // The block ends before counter is read without the lock, so the check relies on the
    // HostThread destructors waiting for both bodies.
    host::HostThread a(body), b(body);
  }
  EXPECT_EQ(counter, 40000);
}

void CountAndExit(PVOID context) {
  InterlockedIncrement(static_cast<LONG*>(context));
  PsTerminateSystemThread(STATUS_SUCCESS);
}

TEST_F(Dispatcher, SystemThreadsRunAndCanBeMadeToFail) {
  LONG ran = 0;
  HANDLE handle = nullptr;
  ASSERT_EQ(PsCreateSystemThread(&handle, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr, CountAndExit, &ran),
            STATUS_SUCCESS);
  ZwClose(handle);
  // Closing the handle does not wait for the thread, so ran may be read only after this.
  host::WaitForSystemThreads();
  EXPECT_EQ(ran, 1);
  host::SetSystemThreadCreationFails(true);
  EXPECT_EQ(PsCreateSystemThread(&handle, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr, CountAndExit, &ran),
            STATUS_INSUFFICIENT_RESOURCES);
  host::SetSystemThreadCreationFails(false);
  EXPECT_EQ(host::LiveSystemThreads(), 0);
}

}  // namespace
