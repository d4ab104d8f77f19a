// Controls changed through the property sets while the event thread processes frames: the worker and
// the event thread share the image control engine, its bridge shadow registers and the sensor bus.
// Run under ThreadSanitizer, this shows that they never work on them at the same time; in every build,
// that a picture value set while streaming is applied even when a get and a save come first.
#include "driver/core/camera_settings.h"
#include "driver/core/control_values.h"
#include "driver/core/private_property_set.h"
#include "driver/platform/ks.h"
#include "driver/usb/usb_camera.h"
#include "tests/capture/capture_fixture.h"

namespace capture_test {
namespace {

TEST_F(CaptureTest, ExposureAndWhiteBalanceControlsChangeWhileFramesAreProcessed) {
  ASSERT_NE(Plug(), nullptr);
  host::stream::DeviceHandle& device = *camera_->device;
  orbcam::VideoCapture capture(device);
  ASSERT_EQ(capture.Open(Format(160, 120, "I420")), STATUS_SUCCESS);
  ASSERT_EQ(capture.Run(), STATUS_SUCCESS);
  orbcam::CapturedFrame frame;
  ASSERT_EQ(capture.Read(&frame), STATUS_SUCCESS);

  struct Change {
    ULONG id;
    LONG values[2];
  };
  const Change changes[] = {
      {kExposureAuto, {0, 1}}, {kWhiteBalanceAuto, {0, 1}}, {kRGain, {8000, 12000}},
      {kBGain, {12000, 9000}}, {kExposureCtrl, {40, 80}},    {kWbCtrl, {1, 2}},
  };
  for (int round = 0; round < 4; ++round) {
    for (const Change& change : changes) {
      SCOPED_TRACE(testing::Message() << "round " << round << ", id " << change.id);
      ASSERT_EQ(SetControl(PROPSETID_CAMERA_PRIVATE, change.id, change.values[round % 2]), STATUS_SUCCESS);
      ASSERT_EQ(capture.Read(&frame), STATUS_SUCCESS);
    }
  }

  // A picture value, then a get and a save at once: the frames after apply it.
  ASSERT_EQ(SetControl(PROPSETID_VIDCAP_VIDEOPROCAMP, KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS, 29), STATUS_SUCCESS);
  EXPECT_EQ(GetControl(PROPSETID_CAMERA_PRIVATE, kBrightness), 29);
  ASSERT_EQ(SetControl(PROPSETID_CAMERA_PRIVATE, kSaveSettings, 0), STATUS_SUCCESS);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(capture.Read(&frame), STATUS_SUCCESS);
  EXPECT_EQ(camera_->Camera()->tuning.asic[ControlTuningWord::kAsicBrightness], 29u) << "applied by a frame";
  EXPECT_EQ(GetControl(PROPSETID_VIDCAP_VIDEOPROCAMP, KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS), 29);
  EXPECT_EQ(capture.Close(), STATUS_SUCCESS);
}

}  // namespace
}  // namespace capture_test
