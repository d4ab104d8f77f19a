// A stream closed while it runs, as the class closes a stream whose application went away, and
// opened again on another format: the frames delivered after are made for the new format and fit
// its buffers.
#include "driver/core/camera_settings.h"
#include "driver/core/control_values.h"
#include "driver/core/private_property_set.h"
#include "driver/usb/usb_camera.h"
#include "tests/capture/capture_fixture.h"

namespace capture_test {
namespace {

TEST_F(CaptureTest, AStreamClosedWhileRunningAndOpenedOnAnotherFormatDeliversThatFormat) {
  ASSERT_NE(Plug(), nullptr);
  host::stream::DeviceHandle& device = *camera_->device;
  struct Pass {
    const char* subformat;
    ULONG rgbOutput;
  };
  const Pass passes[] = {{"RGB24", 1}, {"I420", 0}, {"RGB24", 1}};
  for (const Pass& pass : passes) {
    SCOPED_TRACE(pass.subformat);
    orbcam::VideoCapture capture(device);
    ASSERT_EQ(capture.Open(Format(352, 288, pass.subformat)), STATUS_SUCCESS);
    ASSERT_EQ(capture.Run(), STATUS_SUCCESS);
    orbcam::CapturedFrame frame;
    ASSERT_EQ(capture.Read(&frame), STATUS_SUCCESS);
    EXPECT_EQ(frame.data.size(), capture.Format().imageSize);
    EXPECT_EQ(camera_->Camera()->tuning.shell[ControlTuningWord::kShellRgbOutput], pass.rgbOutput)
        << "the decoder writes the format the stream was opened on";
    // Closed as it runs, with no stop first.
    ASSERT_EQ(device.CloseStream(capture.StreamObject()), STATUS_SUCCESS);
    capture.Abandon();
  }
}

}  // namespace
}  // namespace capture_test

namespace capture_test {
namespace {

// A restarting control set before any stream is open leaves the camera running the built-in
// format; a stream opened next on another size and type gets pictures of its own.
TEST_F(CaptureTest, AStreamOpenedAfterARestartWithNoStreamOpenGetsItsOwnFormat) {
  ASSERT_NE(Plug(), nullptr);
  host::stream::DeviceHandle& device = *camera_->device;
  // The frame rate is one of the controls that restart a running stream.
  ASSERT_EQ(SetControl(PROPSETID_CAMERA_PRIVATE, kFrameRate, 15), STATUS_SUCCESS);
  orbcam::VideoCapture capture(device);
  ASSERT_EQ(capture.Open(Format(352, 288, "I420")), STATUS_SUCCESS);
  ASSERT_EQ(capture.Run(), STATUS_SUCCESS);
  orbcam::CapturedFrame frame;
  ASSERT_EQ(capture.Read(&frame), STATUS_SUCCESS);
  EXPECT_EQ(camera_->Camera()->tuning.shell[ControlTuningWord::kShellRgbOutput], 0u);
  EXPECT_EQ(capture.Close(), STATUS_SUCCESS);
}

}  // namespace
}  // namespace capture_test
