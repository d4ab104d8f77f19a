// Stopping the stream (both forms), the stop on surprise removal and the release at uninitialize:
// what stays armed, what the bridge is left at, and that nothing stays in flight or leaks.
#include <gtest/gtest.h>

#include <atomic>

#include "driver/core/control_values.h"
#include "driver/usb/event_thread.h"
#include "driver/usb/stream_control.h"
#include "host/kernel/clock.h"
#include "host/registry/process_registry.h"
#include "tests/streaming/streaming_fixture.h"

namespace streaming_test {
namespace {

using bring_up::DeviceSettingsKey;
using bring_up::RegisterWrites;

constexpr uint16_t kControlRegister = 0x01;
constexpr uint8_t kCaptureBit = 0x04;

class StopAndRelease : public StreamingTest {
 protected:
  void SetUp() override {
    StreamingTest::SetUp();
    ASSERT_EQ(Plug(), STATUS_SUCCESS);
    UsbCamera* camera = Camera();
    camera->settings[kUsbBandWidthAuto] = 1;  // nine settings: the start takes 7
    format_ = VideoFormat(640, 480, 24);
    StartStreaming(camera, &format_);
    ASSERT_EQ(Sim().AlternateSetting(), 7);
    Sim().ClearLogs();
  }

  // The last value written to bridge register 0x01 since the logs were cleared, or -1.
  int LastControlWrite() {
    int last = -1;
    for (const auto& [reg, value] : RegisterWrites(Sim()))
      if (reg == kControlRegister) last = value;
    return last;
  }

  KS_VIDEOINFOHEADER format_{};
};

TEST_F(StopAndRelease, StopReturnsTheBridgeToIdleAndArmsTheButton) {
  UsbCamera* camera = Camera();
  Registry().SetDword(DeviceSettingsKey(0), "SnapShotState", 2);
  EXPECT_EQ(StopStreaming(camera, false), STATUS_SUCCESS);
  EXPECT_EQ(ReadLongAcquire(&camera->runState), 0);
  EXPECT_EQ(Sim().AlternateSetting(), 0);
  EXPECT_EQ(LastControlWrite(), 0x0E);
  EXPECT_EQ(ReadLongAcquire(&camera->inFlight), 1) << "only the button read";
  EXPECT_EQ(Bus().PendingRequests(), 1);
  EXPECT_EQ(ReadLongAcquire(&camera->buttonHold), 0);
  EXPECT_EQ(Dword(DeviceSettingsKey(0), "SnapShotState"), 0u);
  EXPECT_EQ(camera->isoMode, 1);
}

// The event thread arms the snapshot machine when it finds the stream running. A stop that runs
// between that check and the arming's write must still leave the state idle, in the registry as in
// the driver: a stopped camera whose state reads "armed" ignores its button.
TEST_F(StopAndRelease, AStopWhileTheSnapshotMachineArmsLeavesTheStateIdle) {
  UsbCamera* camera = Camera();
  // The arming's write waits on the event thread while the test stops the stream.
  std::atomic<bool> arming{false};
  host::SetRegistryWriteObserver([&](std::string_view, const host::RegistryValue& value) {
    if (value.name != "SnapShotState" || value.data != std::vector<uint8_t>{2, 0, 0, 0} || arming.exchange(true)) return;
    host::SleepFor(500 * host::kMillisecond);
  });
  WriteLongRelease(&camera->snapshotState, 0);  // idle while streaming: the machine arms again
  KeReleaseSemaphore(&camera->eventSemaphore, 0, 1, FALSE);
  for (int ms = 0; ms < 5000 && !arming; ++ms) host::SleepFor(host::kMillisecond);
  ASSERT_TRUE(arming) << "the machine did not arm";
  EXPECT_EQ(StopStreaming(camera, false), STATUS_SUCCESS);
  host::SleepFor(host::kSecond);  // past the arming's wait
  host::SetRegistryWriteObserver(nullptr);
  EXPECT_EQ(Dword(DeviceSettingsKey(0), "SnapShotState"), 0u);
  EXPECT_EQ(ReadLongAcquire(&camera->snapshotState), 0);
}

TEST_F(StopAndRelease, SuspendOnlyStopLeavesTheButtonDisarmedAndTheSettingUnchanged) {
  UsbCamera* camera = Camera();
  EXPECT_EQ(StopStreaming(camera, true), STATUS_SUCCESS);
  EXPECT_EQ(ReadLongAcquire(&camera->runState), 0);
  EXPECT_EQ(Sim().AlternateSetting(), 7);
  EXPECT_EQ(ReadLongAcquire(&camera->inFlight), 0);
  EXPECT_EQ(Bus().PendingRequests(), 0);
  EXPECT_EQ(ReadLongAcquire(&camera->buttonHold), 1);
  EXPECT_NE(LastControlWrite(), 0x0E) << "the bridge is not parked";
  EXPECT_EQ(Sim().BridgeRegister(kControlRegister) & kCaptureBit, 0) << "capture is off";

  // A press now reaches nobody.
  Sim().PressButton();
  host::SleepFor(200 * host::kMillisecond);
  EXPECT_EQ(ReadLongAcquire(&camera->eventFlags) & EventButtonPressed, 0);
}

// One video read left, and the device never answers it: the stop aborts the video pipe for it too,
// not only when both reads are out.
TEST_F(StopAndRelease, StopWithOneVideoReadHungReturns) {
  UsbCamera* camera = Camera();
  Sim().FailTransfers(sim::Pipe::Isochronous, 5);  // drops one read; the other goes on
  auto until = [](auto done) {
    for (int ms = 0; ms < 5000 && !done(); ++ms) host::SleepFor(host::kMillisecond);
    return done();
  };
  ASSERT_TRUE(until([&] { return ReadLongAcquire(&camera->videoReadsOut) == 1; }));
  Sim().HangTransfers(sim::Pipe::Isochronous, 1);
  host::SleepFor(100 * host::kMillisecond);
  ASSERT_EQ(ReadLongAcquire(&camera->videoReadsOut), 1);
  ASSERT_EQ(Bus().PendingRequests(), 2) << "the hung read and the button read";

  std::atomic<bool> stopped{false};
  host::HostThread stop([&] {
    EXPECT_EQ(StopStreaming(camera, false), STATUS_SUCCESS);
    stopped = true;
  });
  const bool returned = until([&] { return stopped.load(); });
  if (!returned) camera->AbortPipe(0, VideoIsoPipe);  // lets the test end
  stop.Join();
  EXPECT_TRUE(returned) << "the stop waits for the hung read";
  EXPECT_EQ(ReadLongAcquire(&camera->videoReadsOut), 0);
  EXPECT_EQ(ReadLongAcquire(&camera->inFlight), 1) << "only the button read";
}

// A frame announced just before the stop, served by the event thread only after the stop's drain:
// the stop then owns the bridge and the sensor, and the step's control work must not run.
TEST_F(StopAndRelease, AFrameStepServedAfterTheStopTouchesNothing) {
  UsbCamera* camera = Camera();
  EXPECT_EQ(StopStreaming(camera, false), STATUS_SUCCESS);
  const ULONG applied = camera->tuning.asic[ControlTuningWord::kAsicContrast];
  camera->settings[kContrast] = static_cast<LONG>(applied) + 5000;
  Sim().ClearLogs();
  PostEvent(camera, EventControlsChanged);
  PostEvent(camera, EventFrameReady);
  host::SleepFor(100 * host::kMillisecond);
  EXPECT_EQ(ReadLongAcquire(&camera->eventFlags) & EventFrameReady, 0) << "the event was served";
  EXPECT_EQ(camera->tuning.asic[ControlTuningWord::kAsicContrast], applied);
  // Only the idle power-saving pulses (register 0xF1) may reach the bridge now.
  for (const auto& [reg, value] : RegisterWrites(Sim())) EXPECT_EQ(reg, 0xF1) << "value " << int(value);
  EXPECT_TRUE(Sim().SensorBusLog().empty());
}

TEST_F(StopAndRelease, StopOnRemovalDrainsWithoutTalkingToTheDevice) {
  UsbCamera* camera = Camera();
  Bus().Disconnect();
  // A request the bus was already handing to the device as it went still reaches it; the sleep lets
  // the bus finish that before the logs are cleared.
  host::SleepFor(host::kMillisecond);
  Sim().ClearLogs();
  StopOnRemoval(camera);
  EXPECT_EQ(ReadLongAcquire(&camera->runState), 0);
  EXPECT_EQ(ReadLongAcquire(&camera->inFlight), 0);
  EXPECT_EQ(Bus().PendingRequests(), 0);
  EXPECT_EQ(ReadLongAcquire(&camera->snapshotState), 0);
  EXPECT_TRUE(Sim().ControlLog().empty());
}

TEST_F(StopAndRelease, StartAfterStopReusesEverythingAndReleaseFreesIt) {
  UsbCamera* camera = Camera();
  ASSERT_EQ(StopStreaming(camera, false), STATUS_SUCCESS);
  StartStreaming(camera, &format_);
  ASSERT_EQ(StopStreaming(camera, true), STATUS_SUCCESS);
  StartStreaming(camera, &format_);
  ASSERT_EQ(StopStreaming(camera, false), STATUS_SUCCESS);
  EXPECT_EQ(ReadLongAcquire(&camera->inFlight), 1);
  Unplug();  // the pool balance is checked when the test ends
}

// Once the event thread has ended nobody serves the event flags; start and release must not wait
// for them.
class WithoutEventThread : public StreamingTest {};

TEST_F(WithoutEventThread, StartAndReleaseDoNotWaitForFlagsNobodyServes) {
  ASSERT_EQ(Plug(), STATUS_SUCCESS);
  UsbCamera* camera = Camera();
  WriteLongRelease(&camera->threadEndRequest, 1);
  KeReleaseSemaphore(&camera->eventSemaphore, 0, 1, FALSE);
  while (ReadLongAcquire(&camera->threadRunning) != 0) host::SleepFor(host::kMillisecond);

  InterlockedOr(&camera->eventFlags, EventButtonRearm | EventControlsChanged);
  KS_VIDEOINFOHEADER format = VideoFormat(640, 480, 24);
  EXPECT_EQ(StartStreaming(camera, &format), STATUS_SUCCESS);
  ASSERT_NE(camera->imageControl, nullptr);
  EXPECT_EQ(StopStreaming(camera, false), STATUS_SUCCESS);
  Unplug();
}

}  // namespace
}  // namespace streaming_test
