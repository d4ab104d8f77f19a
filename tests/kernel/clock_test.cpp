#include "host/kernel/clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "driver/platform/kernel.h"

namespace {

class AutoClock : public ::testing::Test {
 protected:
  void SetUp() override { host::SetClockMode(host::ClockMode::AutoAdvance); }
};

int64_t RealMs(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count();
}

TEST_F(AutoClock, LongTimeOutsCostNoRealTime) {
  const auto realStart = std::chrono::steady_clock::now();
  const int64_t start = host::Now();

  // A 2 s USB time-out on an event nobody sets, then a 10 s snapshot fallback sleep.
  KEVENT never;
  KeInitializeEvent(&never, NotificationEvent, FALSE);
  LARGE_INTEGER twoSeconds;
  twoSeconds.QuadPart = -2 * host::kSecond;
  EXPECT_EQ(KeWaitForSingleObject(&never, Executive, KernelMode, FALSE, &twoSeconds), STATUS_TIMEOUT);
  EXPECT_EQ(host::Now() - start, 2 * host::kSecond);

  LARGE_INTEGER tenSeconds;
  tenSeconds.QuadPart = -10 * host::kSecond;
  KeDelayExecutionThread(KernelMode, FALSE, &tenSeconds);
  EXPECT_EQ(host::Now() - start, 12 * host::kSecond);
  EXPECT_LT(RealMs(realStart), 500);
}

TEST_F(AutoClock, TimeStandsStillWhileAParticipantRuns) {
  // The worker sleeps 5 ms at a time until the flag is set; the test thread runs meanwhile, so
  // the worker's sleeps cannot expire before the test blocks.
  std::atomic<int> wakeUps{0};
  std::atomic<bool> stop{false};
  const int64_t start = host::Now();
  host::HostThread worker([&] {
    while (!stop.load()) {
      host::SleepFor(5 * host::kMillisecond);
      ++wakeUps;
    }
  });
  const int64_t busyUntil = host::Now();
  EXPECT_EQ(busyUntil, start);  // no time passed while this thread kept running
  host::SleepFor(50 * host::kMillisecond);
  stop.store(true);
  worker.Join();
  EXPECT_GE(wakeUps.load(), 10);
  EXPECT_LE(wakeUps.load(), 11);
}

TEST_F(AutoClock, ThreadsWaitingOnEachOtherAndOnTime) {
  // Ping-pong through two synchronization events with a 1 s time-out that must never fire.
  KEVENT ping, pong;
  KeInitializeEvent(&ping, SynchronizationEvent, FALSE);
  KeInitializeEvent(&pong, SynchronizationEvent, FALSE);
  std::atomic<int> timeouts{0};
  host::HostThread peer([&] {
    LARGE_INTEGER second;
    for (int i = 0; i < 100; ++i) {
      second.QuadPart = -host::kSecond;
      if (KeWaitForSingleObject(&ping, Executive, KernelMode, FALSE, &second) != STATUS_SUCCESS) ++timeouts;
      KeSetEvent(&pong, 0, FALSE);
    }
  });
  const int64_t start = host::Now();
  LARGE_INTEGER second;
  for (int i = 0; i < 100; ++i) {
    KeSetEvent(&ping, 0, FALSE);
    second.QuadPart = -host::kSecond;
    if (KeWaitForSingleObject(&pong, Executive, KernelMode, FALSE, &second) != STATUS_SUCCESS) ++timeouts;
  }
  peer.Join();
  EXPECT_EQ(timeouts.load(), 0);
  EXPECT_EQ(host::Now(), start);
}

TEST_F(AutoClock, SystemTimeFollowsTheClock) {
  LARGE_INTEGER a, b;
  KeQuerySystemTime(&a);
  host::SleepFor(3 * host::kSecond);
  KeQuerySystemTime(&b);
  EXPECT_EQ(b.QuadPart - a.QuadPart, 3 * host::kSecond);
  LARGE_INTEGER absolute;
  absolute.QuadPart = b.QuadPart + host::kSecond;  // positive: an absolute system time
  KeDelayExecutionThread(KernelMode, FALSE, &absolute);
  KeQuerySystemTime(&a);
  EXPECT_EQ(a.QuadPart, absolute.QuadPart);
}

}  // namespace
