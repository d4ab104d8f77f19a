// Manual exposure through the whole driver on the simulated OV7630: with automatic exposure off,
// "ExposureCTRL" decides how bright the picture is, from the first frames of a stream on.
#include <cstdio>

#include "driver/core/camera_settings.h"
#include "driver/core/private_property_set.h"
#include "driver/platform/ks.h"
#include "driver/usb/usb_camera.h"
#include "tests/capture/capture_fixture.h"

namespace capture_test {
namespace {

class ManualExposureTest : public CaptureTest {
 protected:
  // Mean luma of a capture's twelfth frame with automatic exposure off and this "ExposureCTRL", both
  // set before the stream starts: stored values take effect with the stream.
  double MeanAt(LONG exposureCtrl) {
    sim::SimConfig config = bring_up::SimFor(sim::SensorKind::Ov7630);
    config.scene.kind = sim::SceneKind::Uniform;
    config.scene.uniformLevel = 0.5;
    if (Plug(config) == nullptr) return -1.0;
    EXPECT_EQ(SetControl(PROPSETID_CAMERA_PRIVATE, kExposureAuto, 0), STATUS_SUCCESS);
    EXPECT_EQ(SetControl(PROPSETID_CAMERA_PRIVATE, kExposureCtrl, exposureCtrl), STATUS_SUCCESS);
    orbcam::VideoCapture capture(*camera_->device);
    EXPECT_EQ(capture.Open(Format(160, 120, "I420")), STATUS_SUCCESS);
    EXPECT_EQ(capture.Run(), STATUS_SUCCESS);
    double mean = -1.0;
    for (int i = 0; i < 12; ++i) {
      orbcam::CapturedFrame frame;
      if (capture.Read(&frame) != STATUS_SUCCESS) {
        ADD_FAILURE() << "frame " << i;
        break;
      }
      mean = Mean(GridOfImage(frame.data, 160, 120, true));
    }
    EXPECT_EQ(capture.Close(), STATUS_SUCCESS);
    camera_.reset();
    return mean;
  }
};

// -5, 0 and +4 EV: before, the exposure stayed where the sensor started, whatever was stored.
TEST_F(ManualExposureTest, StoredManualExposureGoesFromDarkerToBrighter) {
  const double dark = MeanAt(10);
  const double middle = MeanAt(60);
  const double bright = MeanAt(100);
  std::printf("[ manual   ] -5 EV %.1f, 0 EV %.1f, +4 EV %.1f\n", dark, middle, bright);
  EXPECT_LT(dark + 10.0, middle);
  EXPECT_LT(middle + 10.0, bright);
}

}  // namespace
}  // namespace capture_test
