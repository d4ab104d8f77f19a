// Each picture control, set with `orbcam controls set` and captured with `orbcam capture`, moves the
// delivered picture the way its name promises. Exposure and white balance are held (automatic
// control off, the scene's light fixed), so only the control under test changes the picture.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "host/kernel/clock.h"
#include "tests/apps/cli_test_support.h"

namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr int kFrames = 4;

// Measures of one I420 picture.
struct PictureFigures {
  double meanY = 0;
  double spreadY = 0;      // standard deviation of Y
  double chroma = 0;       // mean distance of (Cb, Cr) from neutral
  double edge = 0;         // mean absolute difference of horizontal neighbours in Y
  std::vector<double> cb;  // centred chroma of the picture, for comparing hues
  std::vector<double> cr;
};

PictureFigures Measure(const std::string& bytes) {
  PictureFigures f;
  const size_t luma = static_cast<size_t>(kWidth) * kHeight;
  const auto* y = reinterpret_cast<const uint8_t*>(bytes.data());
  const uint8_t* u = y + luma;
  const uint8_t* v = u + luma / 4;
  double sum = 0, squares = 0, edges = 0;
  for (int row = 0; row < kHeight; ++row) {
    for (int x = 0; x < kWidth; ++x) {
      const double value = y[row * kWidth + x];
      sum += value;
      squares += value * value;
      if (x > 0) edges += std::abs(value - y[row * kWidth + x - 1]);
    }
  }
  f.meanY = sum / luma;
  f.spreadY = std::sqrt(squares / luma - f.meanY * f.meanY);
  f.edge = edges / (kHeight * (kWidth - 1.0));
  double chroma = 0;
  for (size_t i = 0; i < luma / 4; ++i) {
    f.cb.push_back(u[i] - 128.0);
    f.cr.push_back(v[i] - 128.0);
    chroma += std::hypot(f.cb.back(), f.cr.back());
  }
  f.chroma = chroma / (luma / 4.0);
  return f;
}

// Cosine of the angle between two pictures' chroma, weighted by its strength.
double ChromaAlignment(const PictureFigures& a, const PictureFigures& b) {
  double dot = 0, na = 0, nb = 0;
  for (size_t i = 0; i < a.cb.size(); ++i) {
    dot += a.cb[i] * b.cb[i] + a.cr[i] * b.cr[i];
    na += a.cb[i] * a.cb[i] + a.cr[i] * a.cr[i];
    nb += b.cb[i] * b.cb[i] + b.cr[i] * b.cr[i];
  }
  return dot / std::sqrt(na * nb);
}

class PictureControlsCommandTest : public ::testing::Test, public orbcam_test::CliFixture {
 protected:
  void SetUp() override { host::SetClockMode(host::ClockMode::AutoAdvance); }
  void TearDown() override { host::SetClockMode(host::ClockMode::RealTime); }

  // The last picture of a short capture with the given controls set first (the others at their
  // defaults, exposure and white balance manual).
  PictureFigures CaptureWith(const std::vector<std::string>& controls) {
    std::vector<std::string> set = {"controls", "set", "reload-defaults", "exposure-auto=0", "white-balance-auto=0"};
    set.insert(set.end(), controls.begin(), controls.end());
    const orbcam_test::CliResult configured = Cli(set);
    EXPECT_EQ(configured.status, 0) << configured.err;
    const std::string pattern = folder_ / "picture-%d.yuv";
    const orbcam_test::CliResult captured =
        Cli({"capture", "--frames", std::to_string(kFrames), "--size", std::to_string(kWidth) + "x" +
             std::to_string(kHeight), "--format", "i420", "-o", pattern});
    EXPECT_EQ(captured.status, 0) << captured.err;
    std::ifstream file(folder_ / ("picture-" + std::to_string(kFrames - 1) + ".yuv"), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), {});
    EXPECT_EQ(bytes.size(), static_cast<size_t>(kWidth) * kHeight * 3 / 2);
    if (bytes.size() != static_cast<size_t>(kWidth) * kHeight * 3 / 2) return {};
    return Measure(bytes);
  }
};

TEST_F(PictureControlsCommandTest, EachControlMovesThePictureItsWay) {
  const PictureFigures base = CaptureWith({});
  ASSERT_GT(base.meanY, 40.0);
  ASSERT_LT(base.meanY, 200.0);
  ASSERT_GT(base.chroma, 8.0);
  std::printf("[ picture  ] default: mean %.1f spread %.1f chroma %.1f edge %.2f\n", base.meanY, base.spreadY,
              base.chroma, base.edge);

  // Brightness adds an offset to the luminance, up to 31 levels; above 31 adds no more.
  const PictureFigures bright = CaptureWith({"brightness=31"});
  EXPECT_GT(bright.meanY, base.meanY + 20) << "brightness 31";
  const PictureFigures brightest = CaptureWith({"brightness=63"});
  EXPECT_NEAR(brightest.meanY, bright.meanY, 1.5) << "brightness 63";

  // Contrast widens the luminance's spread.
  const PictureFigures contrasty = CaptureWith({"contrast=200"});
  EXPECT_GT(contrasty.spreadY, base.spreadY * 1.5) << "contrast 200";

  // Saturation 0 and black-and-white mode give neutral chroma; more saturation gives more.
  for (const char* neutral : {"saturation=0", "bw-mode=1"}) {
    EXPECT_LT(CaptureWith({neutral}).chroma, 1.5) << neutral;
  }
  EXPECT_GT(CaptureWith({"saturation=200"}).chroma, base.chroma * 1.6);

  // Hue turns the chroma: a quarter turn leaves the chroma's strength but not its direction. Two
  // captures need not end on the same frame of the camera, and the disc moves between frames, which
  // alone lowers the alignment of two untouched pictures to about 0.94; 0.9 still refuses a turn of
  // more than about 20 degrees.
  const PictureFigures turned = CaptureWith({"hue=270"});
  EXPECT_NEAR(turned.chroma, base.chroma, base.chroma * 0.15);
  EXPECT_LT(std::abs(ChromaAlignment(base, turned)), 0.3);
  EXPECT_GT(ChromaAlignment(base, CaptureWith({"hue=180"})), 0.9);

  // Sharpness raises the contrast of edges.
  EXPECT_GT(CaptureWith({"sharpness=400"}).edge, base.edge * 1.3);
}

}  // namespace
