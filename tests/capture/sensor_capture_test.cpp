// Every sensor the driver serves, through the whole driver on the simulated camera: the device
// starts, the stream starts, the sensor identifies itself, and the automatic exposure brings a
// capture's brightness onto the target from a dark and from a bright start.
#include <cstdio>

#include "driver/usb/usb_camera.h"
#include "tests/capture/capture_fixture.h"

namespace capture_test {
namespace {

// The shipped exposure target ("AE0004" = 118) and its tolerance band ("AE0005", "AE0006").
constexpr double kTarget = 118.0;
constexpr double kUpper = 1.1, kLower = 0.9;
constexpr int kMaxFrames = 240;  // 8 s at 30 frames per second
constexpr int kSettledFrames = 10;

struct SensorCase {
  sim::SensorKind sensor;
  const char* name;
};
const SensorCase kSensors[] = {
    {sim::SensorKind::Hv7131r, "hv7131r"}, {sim::SensorKind::Mi0360, "mi0360"},     {sim::SensorKind::Ov7648, "ov7648"},
    {sim::SensorKind::Ov7630, "ov7630"},   {sim::SensorKind::Igt99268, "igt99268"}, {sim::SensorKind::Ov7660, "ov7660"},
    {sim::SensorKind::Pas202, "pas202"},
};

class SensorCaptureTest : public CaptureTest, public ::testing::WithParamInterface<SensorCase> {};

TEST_P(SensorCaptureTest, BrightnessSettlesOnTheTargetFromDarkAndBright) {
  for (double light : {0.1, 8.0}) {
    SCOPED_TRACE(light);
    sim::SimConfig config = bring_up::SimFor(GetParam().sensor);
    // An even grey card: the metered brightness is the picture's mean.
    config.scene.kind = sim::SceneKind::Uniform;
    config.scene.uniformLevel = 0.5;
    config.scene.light = light;
    ASSERT_NE(Plug(config), nullptr);
    EXPECT_EQ(camera_->Camera()->sensorIndex, static_cast<LONG>(GetParam().sensor));
    orbcam::VideoCapture capture(*camera_->device);
    ASSERT_EQ(capture.Open(Format(160, 120, "I420")), STATUS_SUCCESS);
    ASSERT_EQ(capture.Run(), STATUS_SUCCESS);

    std::vector<double> means;
    int inBand = 0;
    while (static_cast<int>(means.size()) < kMaxFrames && inBand < kSettledFrames) {
      orbcam::CapturedFrame frame;
      // Every read delivers, also while a long exposure slows the sensor down in the dark.
      ASSERT_EQ(capture.Read(&frame), STATUS_SUCCESS) << "frame " << means.size();
      means.push_back(Mean(GridOfImage(frame.data, 160, 120, true)));
      const bool within = means.back() > kLower * kTarget && means.back() < kUpper * kTarget;
      inBand = within ? inBand + 1 : 0;
    }
    std::printf("[ exposure ] %-8s light %.1f: first %.1f, last %.1f after %zu frames\n", GetParam().name, light,
                means.front(), means.back(), means.size());
    EXPECT_EQ(inBand, kSettledFrames) << GetParam().name << " never settled; last mean " << means.back();
    EXPECT_EQ(capture.Close(), STATUS_SUCCESS);
    camera_.reset();
  }
}

INSTANTIATE_TEST_SUITE_P(EverySensor, SensorCaptureTest, ::testing::ValuesIn(kSensors),
                         [](const ::testing::TestParamInfo<SensorCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace capture_test
