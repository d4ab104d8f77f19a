// The scene keeps the rows nothing moves across and reuses them while what they are made of holds.
// Pictures drawn that way must be the pictures drawn from scratch, bit for bit, in every plane and
// every measure, through a change of each setting a row depends on.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "sim/scene.h"

namespace simtest {
namespace {

constexpr int64_t kFramePeriod = 666'666;  // host units, 15 fps

// Everything a picture is drawn from besides the scene's reflectances.
struct Settings {
  double light = 1.0;
  int mainsHz = 0;
  std::array<double, 3> cast = {1.15, 1.0, 0.82};
  sim::SensorImaging imaging;
  sim::BridgeImaging bridge;
};

struct Change {
  const char* what;
  std::function<void(Settings&)> apply;
};

// Each change alters the rows that are kept (the disc's rows are drawn every time anyway); a few
// go back to settings seen before, whose rows may be reused.
const Change kChanges[] = {
    {"held", [](Settings&) {}},
    {"light", [](Settings& s) { s.light = 1.3; }},
    {"exposure", [](Settings& s) { s.imaging.exposureSeconds = 0.021; }},
    {"sensor gain", [](Settings& s) { s.imaging.gain = 1.5; }},
    {"sensor colour gains", [](Settings& s) { s.imaging.colourGain = {1.2, 1.0, 0.9}; }},
    {"light colour", [](Settings& s) { s.cast = {1.0, 1.0, 1.0}; }},
    {"mirror", [](Settings& s) { s.imaging.mirror = true; }},
    {"flip", [](Settings& s) { s.imaging.flip = true; }},
    {"mirror back", [](Settings& s) { s.imaging.mirror = false; }},
    {"bridge channel gains", [](Settings& s) { s.bridge.channelGains = {1.25, 1.0, 1.4}; }},
    {"tone curve", [](Settings& s) {
       s.bridge.tonePoints = {0, 35, 55, 72, 86, 99, 111, 122, 133, 143, 153, 162, 171, 180, 189, 197, 205};
     }},
    {"colour matrix", [](Settings& s) { s.bridge.matrix = {19, 38, 7, -14, -27, 41, 41, -34, -7}; }},
    {"offsets", [](Settings& s) { s.bridge.offsets = {6, -2, 3}; }},
    {"sharpness", [](Settings& s) { s.bridge.sharpness = 48; }},
    {"colour windows", [](Settings& s) {
       s.bridge.windows[0] = {20, -20, 20, -20};
       s.bridge.windows[1] = {60, -10, 40, -60};
     }},
    {"luminance bounds of the windows", [](Settings& s) {
       s.bridge.lumaLow = 40;
       s.bridge.lumaHigh = 180;
     }},
    {"mains flicker", [](Settings& s) { s.mainsHz = 50; }},
    {"steady light", [](Settings& s) { s.mainsHz = 0; }},
    {"standby", [](Settings& s) { s.imaging.standby = true; }},
    {"awake", [](Settings& s) { s.imaging.standby = false; }},
    {"bridge at power-on", [](Settings& s) { s.bridge = sim::BridgeImaging(); }},
    {"first settings", [](Settings& s) { s = Settings(); }},
};

void Apply(const Settings& s, sim::Scene& scene) {
  scene.SetLight(s.light);
  scene.SetMainsHz(s.mainsHz);
  scene.SetCast(s.cast);
}

template <typename T>
std::string FirstDifference(const std::vector<T>& a, const std::vector<T>& b) {
  if (a.size() != b.size()) return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size());
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) {
      return "at " + std::to_string(i) + ": " + std::to_string(a[i]) + " against " + std::to_string(b[i]);
    }
  }
  return "";
}

void ExpectSamePicture(const sim::RenderedFrame& reused, const sim::RenderedFrame& drawn, const std::string& where) {
  EXPECT_EQ(FirstDifference(reused.picture.y, drawn.picture.y), "") << where << ", Y";
  EXPECT_EQ(FirstDifference(reused.picture.cb, drawn.picture.cb), "") << where << ", Cb";
  EXPECT_EQ(FirstDifference(reused.picture.cr, drawn.picture.cr), "") << where << ", Cr";
  const sim::PictureMeasures& a = reused.measures;
  const sim::PictureMeasures& b = drawn.measures;
  EXPECT_EQ(a.areaMeanY, b.areaMeanY) << where;
  EXPECT_EQ(a.meanY, b.meanY) << where;
  EXPECT_EQ(a.meanRgb, b.meanRgb) << where;
  for (int w = 0; w < 2; ++w) {
    EXPECT_EQ(a.colourWindows[w].rgb, b.colourWindows[w].rgb) << where << ", window " << w;
    EXPECT_EQ(a.colourWindows[w].pixels, b.colourWindows[w].pixels) << where << ", window " << w;
  }
}

struct SceneCase {
  const char* name;
  sim::SceneConfig config;
};

sim::SceneConfig Noiseless() {
  sim::SceneConfig c;
  c.noise = false;
  return c;
}

sim::SceneConfig Grey() {
  sim::SceneConfig c;
  c.kind = sim::SceneKind::Uniform;
  c.uniformLevel = 0.3;
  return c;
}

class RowReuse : public ::testing::TestWithParam<SceneCase> {};

TEST_P(RowReuse, PicturesEqualThoseDrawnFromScratchThroughEveryChange) {
  sim::Scene reusing, fresh;
  std::string error;
  ASSERT_TRUE(reusing.Init(GetParam().config, 7, &error)) << error;
  ASSERT_TRUE(fresh.Init(GetParam().config, 7, &error)) << error;
  fresh.SetRowReuse(false);

  Settings settings;
  settings.imaging.exposureSeconds = 0.015;
  uint64_t number = 0;
  sim::RenderedFrame a, b;
  for (const Change& change : kChanges) {
    change.apply(settings);
    Apply(settings, reusing);
    Apply(settings, fresh);
    const uint64_t reusedBefore = reusing.Counts().rowsReused;
    // One picture more than there are noise patterns: the last reuses rows whatever the pattern.
    for (int i = 0; i < 6; ++i) {
      ++number;
      const int64_t time = static_cast<int64_t>(number) * kFramePeriod;
      reusing.Render(time, number, settings.imaging, settings.bridge, &a);
      fresh.Render(time, number, settings.imaging, settings.bridge, &b);
      ExpectSamePicture(a, b, std::string(change.what) + ", picture " + std::to_string(number));
    }
    // Under flicker each row's light differs from picture to picture: nothing to reuse.
    if (settings.mainsHz == 0) {
      EXPECT_GT(reusing.Counts().rowsReused, reusedBefore) << change.what;
    }
  }
  EXPECT_EQ(fresh.Counts().rowsReused, 0u);
}

INSTANTIATE_TEST_SUITE_P(Scenes, RowReuse,
                         ::testing::Values(SceneCase{"chart", sim::SceneConfig{}},
                                           SceneCase{"noiseless_chart", Noiseless()}, SceneCase{"grey", Grey()}),
                         [](const auto& info) { return std::string(info.param.name); });

// The noise: a still scene differs from one picture to the next by a few codes, not more, and
// not the same way each time.
TEST(SceneNoise, VariesFromPictureToPictureByAFewCodes) {
  sim::Scene scene;
  std::string error;
  ASSERT_TRUE(scene.Init(sim::SceneConfig{}, 7, &error));
  sim::SensorImaging imaging;
  imaging.exposureSeconds = 0.012;
  std::vector<sim::RenderedFrame> frames(9);
  // The same moment each time, so that the disc stands still.
  for (uint64_t n = 0; n < frames.size(); ++n) scene.Render(1'000'000, n + 1, imaging, {1, 1, 1}, &frames[n]);
  for (size_t n = 1; n < frames.size(); ++n) {
    const auto& now = frames[n].picture.y;
    const auto& before = frames[n - 1].picture.y;
    int differing = 0, largest = 0;
    for (size_t i = 0; i < now.size(); ++i) {
      const int d = std::abs(now[i] - before[i]);
      differing += d != 0;
      largest = std::max(largest, d);
    }
    EXPECT_GT(differing, static_cast<int>(now.size() / 2)) << "picture " << n;
    EXPECT_LE(largest, 8) << "picture " << n;
  }
}

}  // namespace
}  // namespace simtest
