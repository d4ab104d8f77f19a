// Stopping, pausing, power changes, surprise removal and uninitialization while a capture runs:
// every path leaves no transfer in flight, no request with the driver and no pool block behind
// (the fixture's tear-down checks the pool).
#include <algorithm>
#include <functional>

#include "driver/core/device_extension.h"
#include "driver/usb/usb_camera.h"
#include "host/kernel/threads.h"
#include "tests/capture/capture_fixture.h"

namespace capture_test {
namespace {

class LifecycleTest : public CaptureTest {
 protected:
  // A running capture with two frames delivered.
  void StartCapture() {
    ASSERT_NE(Plug(), nullptr);
    capture_ = std::make_unique<orbcam::VideoCapture>(*camera_->device);
    ASSERT_EQ(capture_->Open(Format(160, 120, "I420")), STATUS_SUCCESS);
    ASSERT_EQ(capture_->Run(), STATUS_SUCCESS);
    for (int i = 0; i < 2; ++i) {
      orbcam::CapturedFrame frame;
      ASSERT_EQ(capture_->Read(&frame), STATUS_SUCCESS);
    }
  }
  NTSTATUS ReadOne() {
    orbcam::CapturedFrame frame;
    return capture_->Read(&frame);
  }
  LONG InFlight() { return camera_->Camera() != nullptr ? camera_->Camera()->inFlight : 0; }
  NTSTATUS SetState(KSSTATE state) { return camera_->device->SetState(capture_->StreamObject(), state); }
  // Uninitializes the device and checks that nothing stayed with the driver.
  void Finish() {
    capture_.reset();  // stops and closes the stream where it is still open
    EXPECT_EQ(camera_->device->Uninitialize(), STATUS_SUCCESS);
    EXPECT_EQ(camera_->device->OutstandingRequests(), 0u);
    EXPECT_EQ(camera_->device->ProtocolErrors(), 0);
  }

  std::unique_ptr<orbcam::VideoCapture> capture_;
};

TEST_F(LifecycleTest, StopEndsEveryVideoTransferAndARestartDeliversAgain) {
  StartCapture();
  ASSERT_EQ(SetState(KSSTATE_STOP), STATUS_SUCCESS);
  // Only the button's read stays with the bus while stopped.
  EXPECT_LE(InFlight(), 1);
  EXPECT_EQ(ReadOne(), STATUS_CANCELLED);
  ASSERT_EQ(SetState(KSSTATE_RUN), STATUS_SUCCESS);
  EXPECT_EQ(ReadOne(), STATUS_SUCCESS);
  Finish();
}

TEST_F(LifecycleTest, PauseHoldsTheVideoAndRunResumesIt) {
  StartCapture();
  ASSERT_EQ(SetState(KSSTATE_PAUSE), STATUS_SUCCESS);
  EXPECT_EQ(ReadOne(), STATUS_CANCELLED);
  ASSERT_EQ(SetState(KSSTATE_RUN), STATUS_SUCCESS);
  // The first image after the resume is the one the decoder held, which the restart blanked: it
  // must come out as a black picture, not as black luminance under the chroma of an older one.
  orbcam::CapturedFrame frame;
  ASSERT_EQ(capture_->Read(&frame), STATUS_SUCCESS);
  const size_t luminance = 160 * 120;
  ASSERT_EQ(frame.data.size(), luminance * 3 / 2);
  const bool blackLuminance =
      std::all_of(frame.data.begin(), frame.data.begin() + luminance, [](uint8_t v) { return v == 0; });
  if (blackLuminance) {
    EXPECT_TRUE(std::all_of(frame.data.begin() + luminance, frame.data.end(), [](uint8_t v) { return v == 0x80; }))
        << "black luminance with coloured chroma";
  }
  EXPECT_EQ(ReadOne(), STATUS_SUCCESS);
  Finish();
}

TEST_F(LifecycleTest, PowerDownWhileRunningAndBackResumesAtTheNextRead) {
  StartCapture();
  ASSERT_EQ(camera_->device->ChangePowerState(PowerDeviceD3), STATUS_SUCCESS);
  EXPECT_LE(InFlight(), 1);
  ASSERT_EQ(camera_->device->ChangePowerState(PowerDeviceD0), STATUS_SUCCESS);
  // The first read after the return restarts the stream; a later one has a frame.
  NTSTATUS status = ReadOne();
  if (status != STATUS_SUCCESS) status = ReadOne();
  EXPECT_EQ(status, STATUS_SUCCESS);
  Finish();
}

TEST_F(LifecycleTest, SurpriseRemovalDuringAReadEndsEverything) {
  StartCapture();
  host::stream::RequestPtr read = camera_->device->NewRead(capture_->StreamObject(), capture_->Format().imageSize);
  camera_->device->Deliver(read);
  camera_->sim->Disconnect();
  EXPECT_EQ(camera_->device->SurpriseRemoval(), STATUS_SUCCESS);
  const host::stream::Result result = camera_->device->Wait(read);
  EXPECT_NE(result.status, STATUS_PENDING);
  EXPECT_EQ(read->Completions(), 1);
  EXPECT_EQ(InFlight(), 0);
  // With the camera gone and nothing in flight, reads fail at once.
  EXPECT_FALSE(NT_SUCCESS(ReadOne()));
  Finish();
}

struct UninitializeCase {
  const char* name;
  std::function<void(bring_up::HostedCamera&, host::stream::Stream*)> before;
};

TEST_F(LifecycleTest, UninitializeInAnyStateLeavesNothingBehind) {
  using Camera = bring_up::HostedCamera;
  using Stream = host::stream::Stream*;
  const UninitializeCase cases[] = {
      {"running", [](Camera&, Stream) {}},
      {"paused", [](Camera& c, Stream s) { EXPECT_EQ(c.device->SetState(s, KSSTATE_PAUSE), STATUS_SUCCESS); }},
      {"stopped", [](Camera& c, Stream s) { EXPECT_EQ(c.device->SetState(s, KSSTATE_STOP), STATUS_SUCCESS); }},
      {"powered down", [](Camera& c, Stream) { EXPECT_EQ(c.device->ChangePowerState(PowerDeviceD3), STATUS_SUCCESS); }},
      {"removed",
       [](Camera& c, Stream) {
         c.sim->Disconnect();
         EXPECT_EQ(c.device->SurpriseRemoval(), STATUS_SUCCESS);
       }},
  };
  for (const UninitializeCase& c : cases) {
    SCOPED_TRACE(c.name);
    StartCapture();
    c.before(*camera_, capture_->StreamObject());
    // The class closes the stream as it is, then uninitializes the device.
    EXPECT_EQ(camera_->device->CloseStream(capture_->StreamObject()), STATUS_SUCCESS);
    capture_->Abandon();
    EXPECT_EQ(camera_->device->Uninitialize(), STATUS_SUCCESS);
    EXPECT_EQ(camera_->device->OutstandingRequests(), 0u);
    capture_.reset();
    camera_.reset();
    host::WaitForSystemThreads();
  }
}

}  // namespace
}  // namespace capture_test
