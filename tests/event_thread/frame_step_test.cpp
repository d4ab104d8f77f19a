// The frame step: which frames are measured, what is copied into the slot, and what the read path
// is told.
#include <gtest/gtest.h>

#include <cstring>

#include "driver/imaging/image_control.h"
#include "driver/usb/event_thread.h"
#include "tests/event_thread/event_thread_fixture.h"

namespace event_thread {
namespace {

class FrameStepTest : public EventThreadTest {
 protected:
  void SetUp() override {
    EventThreadTest::SetUp();
    Plug();
    PretendStreaming();
  }
  FrameSlot& Slot(int index) { return Usb()->frameAssembly.ring.frameSlots[index]; }
  void Free(int index) { WriteLongRelease(&Slot(index).state, SlotFree); }
};

TEST_F(FrameStepTest, TheFirstTwoFramesAfterAStopStayCompleteTheThirdIsReady) {
  // Header byte 0x09: raw frame (bit 0) and skip frame (bit 3) in the trailing status header.
  const FrameSlotState expected[] = {SlotComplete, SlotComplete, SlotReady, SlotReady};
  for (int frame = 0; frame < 4; ++frame) {
    SCOPED_TRACE(frame);
    KeClearEvent(&Usb()->readWait);
    CompleteFrame(0, 300, 0x09);
    EXPECT_EQ(ReadSlotState(&Slot(0)), expected[frame]);
    EXPECT_EQ(KeReadStateEvent(&Usb()->readWait) != 0, expected[frame] == SlotReady);
    Free(0);
  }
  EXPECT_EQ(Usb()->controlStatus->values[FrameStatus::rawFrame], 1u);
  EXPECT_EQ(Usb()->controlStatus->values[FrameStatus::skipFrame], 1u);
  EXPECT_EQ(__atomic_load_n(&Usb()->framesSinceStop, __ATOMIC_ACQUIRE), 4u);
}

TEST_F(FrameStepTest, AFrameWithoutRoomForBothHeadersIsPassedOnUnmeasured) {
  __atomic_store_n(&Usb()->framesSinceStop, 2u, __ATOMIC_RELEASE);
  Usb()->controlStatus->values[FrameStatus::rawFrame] = 7;
  CompleteFrame(0, 111, 0xFF);
  EXPECT_EQ(ReadSlotState(&Slot(0)), SlotReady);
  EXPECT_EQ(Usb()->controlStatus->values[FrameStatus::rawFrame], 7u);
  Free(0);
  CompleteFrame(0, 112, 0xFF);
  EXPECT_EQ(Usb()->controlStatus->values[FrameStatus::rawFrame], 1u);
}

TEST_F(FrameStepTest, SlotZeroFirstAndTheEnginesParametersTravelWithTheFrame) {
  CreateEngine();
  __atomic_store_n(&Usb()->framesSinceStop, 2u, __ATOMIC_RELEASE);
  // Slot 1 completed earlier and was not announced yet: slot 0 is still taken first.
  ASSERT_TRUE(ChangeSlotState(&Slot(1), SlotFree, SlotComplete));
  Slot(1).length = 4000;
  CompleteFrame(0, 4000);
  EXPECT_EQ(ReadSlotState(&Slot(0)), SlotReady);
  EXPECT_EQ(ReadSlotState(&Slot(1)), SlotComplete);
  const FrameParameters& engine = Usb()->imageControl->parameters;
  EXPECT_EQ(std::memcmp(&Slot(0).parameters, &engine, sizeof(FrameParameters)), 0);
  EXPECT_NE(Slot(0).parameters.tables, nullptr) << "the read path needs the table pointers";
  // The pointers themselves travel too: the engine may switch its banks before the frame is read.
  for (int i = 0; i < FrameTablePointerCount; ++i) EXPECT_EQ(Slot(0).tables[i], engine.tables[i]) << i;

  // The next announcement takes slot 1.
  Usb()->frameAssembly.frameReady(Usb()->frameAssembly.frameReadyContext);
  ASSERT_TRUE(WaitFor([&] { return ReadSlotState(&Slot(1)) == SlotReady; }));
  // The frame step is counted in inFlight while it runs and gives the count back.
  ASSERT_TRUE(WaitFor([&] { return ReadLongAcquire(&Usb()->inFlight) == 1; }));
}

}  // namespace
}  // namespace event_thread
