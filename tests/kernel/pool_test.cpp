/*
 * Checks the pool's per-tag accounting and its injected allocation failures, first through the raw
 * allocation calls and then through PoolNew.
 */
#include <gtest/gtest.h>

#include "driver/platform/kernel.h"
#include "host/kernel/pool_stats.h"

namespace {

constexpr ULONG kTestTag = 0x74736554;  // "Test"

struct Tracked {
  explicit Tracked(int v) : value(v) {}
  int value;
};

TEST(Pool, CountsPerTagAndFailureInjection) {
  // Counts are compared with this baseline, so blocks already allocated under the tag do not
  // matter.
  const host::PoolCounts before = host::GetPoolCounts(kTestTag);
  void* a = ExAllocatePoolWithTag(NonPagedPool, 100, kTestTag);
  ASSERT_NE(a, nullptr);
  host::PoolCounts during = host::GetPoolCounts(kTestTag);
  EXPECT_EQ(during.outstandingBlocks, before.outstandingBlocks + 1);
  EXPECT_EQ(during.outstandingBytes, before.outstandingBytes + 100);
  ExFreePool(a);
  EXPECT_EQ(host::GetPoolCounts(kTestTag).outstandingBlocks, before.outstandingBlocks);
  EXPECT_EQ(host::GetPoolCounts(kTestTag).totalAllocations, before.totalAllocations + 1);

  // Returning true makes the allocation fail. Matching both the tag and the exact size leaves
  // other allocations alone.
  host::SetPoolFailureFilter([](size_t size, uint32_t tag) { return tag == ORB_POOL_TAG && size == sizeof(Tracked); });
  EXPECT_EQ(PoolNew<Tracked>(7), nullptr);
  host::ClearPoolFailureFilter();
  Tracked* t = PoolNew<Tracked>(7);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->value, 7);
  PoolDelete(t);
}

}  // namespace
