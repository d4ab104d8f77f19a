// The snapshot button's interrupt read and its register poll.
#include <gtest/gtest.h>

#include "driver/usb/event_thread.h"
#include "host/kernel/pool_stats.h"
#include "tests/event_thread/event_thread_fixture.h"

namespace event_thread {
namespace {

class ButtonTest : public EventThreadTest {
 protected:
  // Reads of bridge register 0x01 (vendor request 0x00) the camera answered.
  int ButtonLevelReads() {
    int reads = 0;
    for (const sim::ControlRecord& record : Device().sim->ControlLog())
      if (record.IsIn() && (record.bmRequestType & 0x60) == 0x40 && record.bRequest == 0x00 && record.wValue == 0x01)
        ++reads;
    return reads;
  }
  bool Pending(ULONG flag) { return (static_cast<ULONG>(ReadLongAcquire(&Usb()->eventFlags)) & flag) != 0; }
};

TEST_F(ButtonTest, TwoPressesBeforeTheThreadRunsGiveOneButtonPressed) {
  Camera& device = Plug(/*start=*/false);  // the button read is armed, the thread not yet started
  device.sim->PressButton();
  device.sim->PressButton();
  // Each press completes the read, which is submitted again.
  ASSERT_TRUE(WaitFor([&] { return device.button->ButtonReads() == 3; }));
  Idle(10 * host::kMillisecond);
  EXPECT_EQ(static_cast<ULONG>(ReadLongAcquire(&Usb()->eventFlags)), static_cast<ULONG>(EventButtonPressed));
  EXPECT_EQ(KeReadStateSemaphore(&Usb()->eventSemaphore), 1);
  EXPECT_EQ(ReadLongAcquire(&Usb()->inFlight), 1);

  ASSERT_EQ(device.device->InitializationComplete(), STATUS_SUCCESS);
  ASSERT_TRUE(WaitFor([&] { return SnapShotState() == 1u; }));
  EXPECT_FALSE(Pending(EventButtonPressed));
}

TEST_F(ButtonTest, AByteOtherThanOneDisarmsTheReadUntilItIsArmedAgain) {
  Camera& device = Plug();
  device.button->ReplaceButtonByte(2);
  device.sim->PressButton();
  ASSERT_TRUE(WaitFor([&] { return ReadLongAcquire(&Usb()->inFlight) == 0; }));
  EXPECT_EQ(ReadLongAcquire(&Usb()->buttonArmed), 0);
  EXPECT_FALSE(Pending(EventButtonPressed));

  // Nothing listens to the pipe now: a real press goes unnoticed.
  device.button->ReplaceButtonByte(-1);
  device.sim->PressButton();
  Idle(host::kSecond);
  EXPECT_EQ(device.button->ButtonReads(), 1);
  EXPECT_EQ(SnapShotState(), 0u);

  // Power returning to D0 re-arms it from the event thread; the press the camera kept arrives. The
  // completion posts the press before it submits the read again, so the event thread may record
  // the press before the third read reaches the camera.
  RequestButtonRearm(Usb());
  ASSERT_TRUE(WaitFor([&] { return SnapShotState() == 1u && device.button->ButtonReads() == 3; }));
  EXPECT_EQ(ReadLongAcquire(&Usb()->buttonArmed), 1);
}

TEST_F(ButtonTest, ARearmWhileTheReadIsOutSubmitsNothing) {
  Camera& device = Plug();
  ASSERT_EQ(ReadLongAcquire(&Usb()->inFlight), 1);
  RequestButtonRearm(Usb());
  ASSERT_TRUE(WaitFor([&] { return !Pending(EventButtonRearm); }));
  Idle(10 * host::kMillisecond);
  EXPECT_EQ(device.button->ButtonReads(), 1) << "the one request packet would have gone down twice";
  EXPECT_EQ(ReadLongAcquire(&Usb()->inFlight), 1);
  // And it still works.
  device.sim->PressButton();
  ASSERT_TRUE(WaitFor([&] { return SnapShotState() == 1u; }));
}

TEST_F(ButtonTest, ARearmRacingTheDevicesReleaseLeavesNothingOut) {
  for (int round = 0; round < 3; ++round) {
    Camera& device = Plug();
    device.button->ReplaceButtonByte(2);
    device.sim->PressButton();
    ASSERT_TRUE(WaitFor([&] { return ReadLongAcquire(&Usb()->inFlight) == 0; }));
    // Power returns just before the device goes: the re-arm may run after release's drain.
    RequestButtonRearm(Usb());
    EXPECT_EQ(device.device->Uninitialize(), STATUS_SUCCESS);
    // The bus fails whatever is still out when it goes; nothing may be.
    EXPECT_EQ(host::GetPoolCounts(ORB_POOL_TAG).outstandingBlocks, poolBaseline());
  }
}

TEST_F(ButtonTest, WhileStreamingTheRegisterPollSeesAPressTheInterruptMissed) {
  Camera& device = Plug();
  device.button->ReplaceButtonByte(0);
  device.sim->ClearLogs();
  // Idle: the thread leaves register 0x01 alone.
  KeReleaseSemaphore(&Usb()->eventSemaphore, 0, 1, FALSE);
  Idle(100 * host::kMillisecond);
  EXPECT_EQ(ButtonLevelReads(), 0);

  PretendStreaming();
  ASSERT_TRUE(WaitFor([&] { return SnapShotState() == 2u; }));
  device.sim->PressButton();  // the interrupt read returns 0 and is not armed again
  ASSERT_TRUE(WaitFor([&] { return ReadLongAcquire(&Usb()->inFlight) == 0; }));
  // The next wake-up polls the register and finds the button's level raised. (A wake-up still
  // counted in the semaphore from the start may come first and find it already.)
  KeReleaseSemaphore(&Usb()->eventSemaphore, 0, 1, FALSE);
  ASSERT_TRUE(WaitFor([&] { return ReadLongAcquire(&Usb()->snapshotRequested) == 1; }));
  EXPECT_GT(ButtonLevelReads(), 0);

  // The level stays high for a while: one press, one request.
  WriteLongRelease(&Usb()->snapshotRequested, 0);
  for (int i = 0; i < 5; ++i) KeReleaseSemaphore(&Usb()->eventSemaphore, 0, 1, FALSE);
  Idle(50 * host::kMillisecond);
  EXPECT_EQ(ReadLongAcquire(&Usb()->snapshotRequested), 0);
  PretendStopped();
}

}  // namespace
}  // namespace event_thread
