// The choice of the slot to fill and the ring reset.
#include <gtest/gtest.h>

#include "driver/usb/frame_ring.h"

namespace {

class FrameRingTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(AllocateFrameRing(&ring_), STATUS_SUCCESS); }
  void TearDown() override { FreeFrameRing(&ring_); }
  void Set(FrameSlotState s0, FrameSlotState s1) {
    ring_.frameSlots[0].state = s0;
    ring_.frameSlots[1].state = s1;
  }
  FrameRing ring_{};
};

// Free slots are taken first, then frames the event thread has not seen, then frames no reader has
// asked for, each from slot 0 on; slots the event thread or a reader holds are never taken.
struct AcquireCase {
  FrameSlotState slot0, slot1;
  int taken;  // -1: none
};

class AcquireFillSlotTest : public FrameRingTest, public ::testing::WithParamInterface<AcquireCase> {};

TEST_P(AcquireFillSlotTest, TakesTheRightSlot) {
  const AcquireCase c = GetParam();
  Set(c.slot0, c.slot1);
  FrameSlot* got = AcquireFillSlot(&ring_);
  const FrameSlotState before[2] = {c.slot0, c.slot1};
  if (c.taken < 0) {
    EXPECT_EQ(got, nullptr);
  } else {
    EXPECT_EQ(got, &ring_.frameSlots[c.taken]);
  }
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(ReadSlotState(&ring_.frameSlots[i]), i == c.taken ? SlotFilling : before[i]) << "slot " << i;
}

INSTANTIATE_TEST_SUITE_P(
    States, AcquireFillSlotTest,
    ::testing::Values(AcquireCase{SlotFree, SlotFree, 0}, AcquireCase{SlotComplete, SlotFree, 1},
                      AcquireCase{SlotReady, SlotFree, 1}, AcquireCase{SlotComplete, SlotComplete, 0},
                      AcquireCase{SlotReady, SlotComplete, 1}, AcquireCase{SlotReady, SlotReady, 0},
                      AcquireCase{SlotProcessing, SlotReady, 1}, AcquireCase{SlotReading, SlotComplete, 1},
                      AcquireCase{SlotProcessing, SlotReading, -1}, AcquireCase{SlotFilling, SlotReading, -1},
                      AcquireCase{SlotFilling, SlotFilling, -1}));

TEST_F(FrameRingTest, ResetFreesBothSlotsAndFillsSlotZero) {
  Set(SlotReady, SlotComplete);
  ring_.frameSlots[0].length = 1234;
  ResetFrameRing(&ring_);
  ASSERT_EQ(ring_.fillingSlot, &ring_.frameSlots[0]);
  EXPECT_EQ(ring_.frameSlots[0].length, 0u);
  EXPECT_EQ(ReadSlotState(&ring_.frameSlots[0]), SlotFilling);
  EXPECT_EQ(ReadSlotState(&ring_.frameSlots[1]), SlotFree);
}

// A recovery resets the ring while the read path may be copying a frame out: that slot stays the
// reader's (it frees it when done), and the next frame goes into the other one. Before, the reset
// freed it too, and assembly wrote the next frame into the picture being copied.
TEST_F(FrameRingTest, ResetLeavesTheSlotBeingReadToItsReader) {
  for (int reading : {0, 1}) {
    SCOPED_TRACE(reading);
    Set(reading == 0 ? SlotReading : SlotComplete, reading == 0 ? SlotReady : SlotReading);
    ring_.frameSlots[reading].length = 4321;
    ResetFrameRing(&ring_);
    EXPECT_EQ(ReadSlotState(&ring_.frameSlots[reading]), SlotReading);
    EXPECT_EQ(ring_.frameSlots[reading].length, 4321u);
    ASSERT_EQ(ring_.fillingSlot, &ring_.frameSlots[1 - reading]);
    EXPECT_EQ(ReadSlotState(&ring_.frameSlots[1 - reading]), SlotFilling);
  }
}

TEST(FrameRingWithoutBuffers, TakesNoSlot) {
  FrameRing ring{};
  EXPECT_EQ(AcquireFillSlot(&ring), nullptr);
  ResetFrameRing(&ring);
  EXPECT_EQ(ring.fillingSlot, nullptr);
  FreeFrameRing(&ring);
}

}  // namespace
