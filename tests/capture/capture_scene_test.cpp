// Full captures through the whole driver on the simulated camera: every offered size in RGB24 and
// I420 shows the scene the camera looks at, and the frames carry picture numbers, drop counts and
// time stamps that follow the frame rate.
#include <algorithm>
#include <cstdio>

#include "apps/orbcam/control_access.h"
#include "host/registry/registry_value.h"
#include "tests/capture/capture_fixture.h"

namespace capture_test {
namespace {

// Reads `count` frames; a read the driver could not serve fails the test.
std::vector<orbcam::CapturedFrame> ReadFrames(orbcam::VideoCapture& capture, int count) {
  std::vector<orbcam::CapturedFrame> frames;
  for (int i = 0; i < count; ++i) {
    orbcam::CapturedFrame frame;
    const NTSTATUS status = capture.Read(&frame);
    EXPECT_EQ(status, STATUS_SUCCESS) << "read " << i;
    if (!NT_SUCCESS(status)) break;
    frames.push_back(std::move(frame));
  }
  return frames;
}

class SceneTest : public CaptureTest {};

TEST_F(SceneTest, EveryOfferedSizeShowsTheSceneInBothFormats) {
  // The installed catalogue (640x480 down to 160x120), then with 800x600 and with 1280x960 on top.
  const ULONG catalogues[] = {0x3E05, 0x7E05, 0xBE05};
  for (ULONG control : catalogues) {
    SCOPED_TRACE(control);
    ASSERT_EQ(Registry().SetDword(bring_up::SensorKey("OV7630"), "ImageFormatControl", control), STATUS_SUCCESS);
    ASSERT_NE(Plug(), nullptr);
    const std::vector<orbcam::OfferedFormat> offer = orbcam::OfferedFormats(*camera_->device);
    ASSERT_FALSE(offer.empty());
    for (const orbcam::OfferedFormat& format : offer) {
      // The large sizes appear only in their own catalogue; the regular ones once are enough.
      if (control != 0x3E05 && format.width <= 640) continue;
      SCOPED_TRACE(std::to_string(format.width) + "x" + std::to_string(format.height) + " " + format.subformat);
      const bool i420 = format.subformat == "I420";
      orbcam::VideoCapture capture(*camera_->device);
      ASSERT_EQ(capture.Open(format), STATUS_SUCCESS);
      ASSERT_EQ(capture.Run(), STATUS_SUCCESS);
      const std::vector<orbcam::CapturedFrame> frames = ReadFrames(capture, 3);
      ASSERT_EQ(frames.size(), 3u);
      for (const orbcam::CapturedFrame& frame : frames) EXPECT_EQ(frame.data.size(), format.imageSize);
      const LumaGrid grid = GridOfImage(frames.back().data, format.width, format.height, i420);
      const double match = BestSceneMatch(grid);
      // The chart's bars, ramp and checkers: a picture, not a flat or black frame...
      EXPECT_GT(Spread(grid), 20.0);
      // ...and the one the camera saw, the right way up.
      EXPECT_LT(match, 6.0);
      std::printf("[ scene    ] %4ldx%-4ld %-5s spread %5.1f, difference to the scene %5.2f\n",
                  static_cast<long>(format.width), static_cast<long>(format.height), format.subformat.c_str(),
                  Spread(grid), match);
      EXPECT_EQ(capture.Close(), STATUS_SUCCESS);
    }
    camera_.reset();
  }
}

TEST_F(SceneTest, TheFirstPictureAfterASizeChangeShowsTheSceneAtTheNewSize) {
  ASSERT_NE(Plug(), nullptr);
  struct Switch {
    int fromWidth, fromHeight, toWidth, toHeight;
  };
  const Switch switches[] = {{352, 288, 640, 480}, {160, 120, 640, 480}, {640, 480, 176, 144}, {176, 144, 352, 288}};
  for (const Switch& sw : switches) {
    SCOPED_TRACE(std::to_string(sw.fromWidth) + "x" + std::to_string(sw.fromHeight) + " to " +
                 std::to_string(sw.toWidth) + "x" + std::to_string(sw.toHeight));
    {
      orbcam::VideoCapture before(*camera_->device);
      ASSERT_EQ(before.Open(Format(sw.fromWidth, sw.fromHeight, "RGB24")), STATUS_SUCCESS);
      ASSERT_EQ(before.Run(), STATUS_SUCCESS);
      ASSERT_EQ(ReadFrames(before, 3).size(), 3u);
      EXPECT_EQ(before.Close(), STATUS_SUCCESS);
    }
    orbcam::VideoCapture after(*camera_->device);
    ASSERT_EQ(after.Open(Format(sw.toWidth, sw.toHeight, "RGB24")), STATUS_SUCCESS);
    ASSERT_EQ(after.Run(), STATUS_SUCCESS);
    const std::vector<orbcam::CapturedFrame> frames = ReadFrames(after, 2);
    ASSERT_EQ(frames.size(), 2u);
    for (size_t i = 0; i < frames.size(); ++i)
      EXPECT_LT(BestSceneMatch(GridOfImage(frames[i].data, sw.toWidth, sw.toHeight, false)), 6.0) << "picture " << i;
    EXPECT_EQ(after.Close(), STATUS_SUCCESS);
  }
}

struct RateCase {
  int fps;  // 0: none set, the saved rate of the capture before (30)
  LONGLONG interval;
};

TEST_F(SceneTest, PictureNumbersDropsAndTimeStampsFollowTheRate) {
  // The first on a fresh store, where the first stream start forces 30 frames per second: the rate
  // set once the stream runs must hold all the same.
  const RateCase cases[] = {{15, 666'666}, {30, 333'333}, {0, 333'333}};
  for (const RateCase& c : cases) {
    SCOPED_TRACE(c.fps);
    ASSERT_NE(Plug(), nullptr);
    orbcam::VideoCapture capture(*camera_->device);
    ASSERT_EQ(capture.Open(Format(160, 120, "I420")), STATUS_SUCCESS);
    ASSERT_EQ(capture.Run(), STATUS_SUCCESS);
    const orbcam::Control frameRate = *orbcam::FindControl("frame-rate");
    if (c.fps != 0) {
      ASSERT_EQ(orbcam::SetControl(*camera_->device, frameRate, c.fps), STATUS_SUCCESS);
    }
    LONG rate = 0;
    EXPECT_EQ(orbcam::GetControl(*camera_->device, frameRate, &rate), STATUS_SUCCESS);
    EXPECT_EQ(rate, c.fps == 0 ? 30 : c.fps);

    const std::vector<orbcam::CapturedFrame> frames = ReadFrames(capture, 10);
    ASSERT_EQ(frames.size(), 10u);
    EXPECT_EQ(frames[0].picture, 0);
    EXPECT_EQ(frames[0].drops, 0);
    // The sensor runs at the rate its clock dividers allow nearest the request (the OV7630 makes 28
    // of 30); the numbering counts against the format's interval, so a slower sensor shows as the
    // occasional drop.
    const double actual = camera_->sim->Truth().imaging.frameRate;
    const double nominal = c.fps == 0 ? 30.0 : c.fps;
    EXPECT_NEAR(actual, nominal, 0.1 * nominal);
    for (size_t k = 1; k < frames.size(); ++k) {
      SCOPED_TRACE(k);
      const LONGLONG step = frames[k].picture - frames[k - 1].picture;
      EXPECT_GE(step, 1);
      // Every picture number skipped is a drop.
      EXPECT_EQ(frames[k].drops - frames[k - 1].drops, step - 1);
      // The stamps advance by about one frame interval per picture (early frames are stamped with
      // their due time, late ones with their arrival).
      const LONGLONG delta = frames[k].time - frames[k - 1].time;
      EXPECT_GT(delta, step * c.interval / 2);
      EXPECT_LT(delta, step * c.interval * 2);
      EXPECT_NE(frames[k].options & KSSTREAM_HEADER_OPTIONSF_TIMEVALID, 0u);
    }
    // No more drops than the sensor's shortfall from the nominal rate explains.
    const double shortfall = std::max(0.0, nominal / actual - 1.0);
    EXPECT_LE(frames.back().drops, 1 + static_cast<LONGLONG>(shortfall * frames.back().picture + 0.5));
    std::printf("[ rate     ] %2.0f fps requested: sensor %.2f fps, pictures 0..%lld, %lld dropped\n", nominal, actual,
                static_cast<long long>(frames.back().picture), static_cast<long long>(frames.back().drops));
    EXPECT_EQ(capture.Close(), STATUS_SUCCESS);
    camera_.reset();
  }
}

}  // namespace
}  // namespace capture_test
