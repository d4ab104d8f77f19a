// The order in which the event thread serves what is pending, and one event per wake-up.
#include <gtest/gtest.h>

#include "driver/usb/event_steps.h"
#include "driver/usb/event_thread.h"
#include "tests/event_thread/event_thread_fixture.h"

namespace event_thread {
namespace {

TEST(EventOrder, FrameThenRearmThenRecoveryThenSnapshotMachine) {
  const ULONG all = EventFrameReady | EventButtonRearm | EventTransferError | EventControlsChanged | EventButtonPressed;
  struct Case {
    ULONG pending;
    EventStep served;
  } cases[] = {
      {all, EventStep::Frame},
      {all & ~EventFrameReady, EventStep::Rearm},
      {EventTransferError | EventControlsChanged | EventButtonPressed, EventStep::Recover},
      // A control change waits for the next frame; meanwhile the snapshot machine does not run.
      {EventControlsChanged | EventButtonPressed, EventStep::None},
      {EventButtonPressed, EventStep::Snapshot},
      // A bare release (a repeat of the machine, a stream start) runs the machine.
      {0, EventStep::Snapshot},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ChooseEventStep(static_cast<LONG>(c.pending)), c.served) << "pending 0x" << std::hex << c.pending;
}

class EventThreadLoop : public EventThreadTest {};

TEST_F(EventThreadLoop, ServesOnePendingEventPerWakeUpInOrder) {
  Camera& device = Plug(/*start=*/false);
  UsbCamera* camera = Usb();
  PretendStreaming(/*wake=*/false);
  // Before the thread exists: a frame (its third since the stop, so it is processed), a re-arm
  // request and a button press are all pending at once.
  __atomic_store_n(&camera->framesSinceStop, 2u, __ATOMIC_RELEASE);
  FrameSlot& slot = camera->frameAssembly.ring.frameSlots[0];
  ASSERT_TRUE(ChangeSlotState(&slot, SlotFree, SlotComplete));
  slot.length = 200;
  InterlockedOr(&camera->eventFlags, static_cast<LONG>(EventFrameReady | EventButtonRearm | EventButtonPressed));

  // One release only: the thread serves the frame and nothing else.
  KeReleaseSemaphore(&camera->eventSemaphore, 0, 1, FALSE);
  ASSERT_EQ(device.device->InitializationComplete(), STATUS_SUCCESS);
  ASSERT_TRUE(WaitFor([&] { return ReadSlotState(&slot) == SlotReady; }));
  Idle(100 * host::kMillisecond);
  EXPECT_EQ(static_cast<ULONG>(ReadLongAcquire(&camera->eventFlags)), EventButtonRearm | EventButtonPressed);

  // The next wake-up re-arms the button; the press waits for another.
  KeReleaseSemaphore(&camera->eventSemaphore, 0, 1, FALSE);
  ASSERT_TRUE(WaitFor([&] { return (ReadLongAcquire(&camera->eventFlags) & EventButtonRearm) == 0; }));
  Idle(100 * host::kMillisecond);
  EXPECT_EQ(static_cast<ULONG>(ReadLongAcquire(&camera->eventFlags)), EventButtonPressed);
  EXPECT_EQ(SnapShotState(), 0u) << "the snapshot machine has not run yet";
  EXPECT_EQ(device.button->ButtonReads(), 1) << "the read armed at device start was still out";

  // Then the machine: the stream moves it to 2 and the press asks for a snapshot.
  KeReleaseSemaphore(&camera->eventSemaphore, 0, 1, FALSE);
  ASSERT_TRUE(WaitFor([&] { return ReadLongAcquire(&camera->snapshotRequested) == 1; }));
  EXPECT_EQ(SnapShotState(), 2u);
  EXPECT_EQ(ReadLongAcquire(&camera->eventFlags), 0);
}

}  // namespace
}  // namespace event_thread
