// Every sensor the driver serves, through the whole driver on the simulated camera: the device
// starts, the stream starts, the sensor identifies itself, and the automatic exposure brings a
// capture's brightness onto the target from a dark and from a bright start.
#include <cstdio>

#include "driver/core/private_property_set.h"
#include "driver/imaging/image_control.h"
#include "driver/sensors/sensor.h"
#include "driver/usb/engine_lock.h"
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
  for (double light : {0.25, 4.0}) {
    SCOPED_TRACE(light);
    sim::SimConfig config = bring_up::SimFor(GetParam().sensor);
    // An even grey card: the metered brightness is the picture's mean.
    config.scene.kind = sim::SceneKind::Uniform;
    config.scene.uniformLevel = 0.5;
    config.scene.light = light;
    // A neutral light: the white balance has nothing to correct, so the exposure loop shows on its
    // own. (Correcting a warm light after the exposure has settled lowers the luminance by a few
    // percent, which the loop's hold band, twice its tolerance, rightly leaves alone.)
    config.scene.cast = {1.0, 1.0, 1.0};
    ASSERT_NE(Plug(config), nullptr);
    EXPECT_EQ(camera_->Camera()->sensorIndex, static_cast<LONG>(GetParam().sensor));
    orbcam::VideoCapture capture(*camera_->device);
    ASSERT_EQ(capture.Open(Format(160, 120, "I420")), STATUS_SUCCESS);
    ASSERT_EQ(capture.Run(), STATUS_SUCCESS);

    // The brightness as the driver meters it (from the header's statistics, which the simulated
    // bridge computes from its pixels), and the delivered picture's mean beside it.
    std::vector<double> metered, means;
    int inBand = 0;
    while (static_cast<int>(metered.size()) < kMaxFrames && inBand < kSettledFrames) {
      orbcam::CapturedFrame frame;
      // Every read delivers, also while a long exposure slows the sensor down in the dark.
      ASSERT_EQ(capture.Read(&frame), STATUS_SUCCESS) << "frame " << metered.size();
      means.push_back(Mean(GridOfImage(frame.data, 160, 120, true)));
      {
        EngineLock lock(camera_->Camera());
        metered.push_back(camera_->Camera()->imageControl->exposure.meanBrightness);
      }
      const bool within = metered.back() > kLower * kTarget && metered.back() < kUpper * kTarget;
      inBand = within ? inBand + 1 : 0;
    }
    std::printf("[ exposure ] %-8s light %.1f: metered %.1f first, %.1f last after %zu frames; picture mean %.1f\n",
                GetParam().name, light, metered.front(), metered.back(), metered.size(), means.back());
    // The picture the application gets agrees with the meter.
    EXPECT_NEAR(means.back(), metered.back(), 0.05 * kTarget);
    EXPECT_EQ(inBand, kSettledFrames) << GetParam().name << " never settled; last metered " << metered.back();
    EXPECT_EQ(capture.Close(), STATUS_SUCCESS);
    camera_.reset();
  }
}

// The rate the driver's sensor code reports is the rate at which the simulated chip emits pictures,
// measured in device time between the pictures it captured, for streams opened at 5, 15 and 30
// frames per second (the exposure routine may run the chip at another rate than the one asked for).
// Exposure is manual and the light fixed, so nothing changes the frame length meanwhile.
TEST_P(SensorCaptureTest, ReportedRateIsTheRateThePicturesLeaveTheChipAt) {
  std::printf("[ rate     ] %-8s", GetParam().name);
  for (int requested : {5, 15, 30}) {
    SCOPED_TRACE(requested);
    sim::SimConfig config = bring_up::SimFor(GetParam().sensor);
    config.scene.kind = sim::SceneKind::Uniform;
    config.scene.uniformLevel = 0.5;
    config.scene.light = 4.0;
    ASSERT_NE(Plug(config), nullptr);
    ASSERT_EQ(SetControl(PROPSETID_CAMERA_PRIVATE, 11, 0), STATUS_SUCCESS);
    orbcam::VideoCapture capture(*camera_->device);
    ASSERT_EQ(capture.Open(Format(160, 120, "I420"), 10'000'000 / requested), STATUS_SUCCESS);
    ASSERT_EQ(capture.Run(), STATUS_SUCCESS);
    orbcam::CapturedFrame frame;
    for (int k = 0; k < 4; ++k) ASSERT_EQ(capture.Read(&frame), STATUS_SUCCESS);
    const sim::SceneTruth first = camera_->sim->Truth();
    for (int k = 0; k < 8; ++k) ASSERT_EQ(capture.Read(&frame), STATUS_SUCCESS);
    const sim::SceneTruth last = camera_->sim->Truth();
    // The IGT99268 exposes on its own and its code reports no rate: the rate its set-up achieved stands.
    ImageControl* engine = camera_->Camera()->imageControl;
    const double reported =
        GetParam().sensor == sim::SensorKind::Igt99268 ? engine->frameRate : engine->sensor->GetFrameRate();
    ASSERT_GT(last.frameNumber, first.frameNumber + 4);
    const double emitted = static_cast<double>(last.frameNumber - first.frameNumber) * 10'000'000.0 /
                           static_cast<double>(last.captureTime - first.captureTime);
    std::printf("  %2d: reported %7.3f emitted %7.3f", requested, reported, emitted);
    EXPECT_NEAR(emitted, reported, reported * 0.002);
    EXPECT_EQ(capture.Close(), STATUS_SUCCESS);
    camera_.reset();
  }
  std::printf("\n");
}

INSTANTIATE_TEST_SUITE_P(EverySensor, SensorCaptureTest, ::testing::ValuesIn(kSensors),
                         [](const ::testing::TestParamInfo<SensorCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace capture_test
