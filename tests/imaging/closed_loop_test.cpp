// The engine in a closed loop with the simulated OV7630 and the shipped tuning: the exposure
// settles on the brightness target from a dark and from a bright scene, flicker lock keeps the
// exposure at whole mains periods, the white balance removes the light's colour cast, and the rate
// control keeps frames within the budget of the lowest-bandwidth alternate setting.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>

#include "tests/imaging/loop_rig.h"

namespace imaging_test {
namespace {

constexpr double kTarget = 118.0;
constexpr double kUpper = 1.1, kLower = 0.9;  // the shipped tolerance band
constexpr int kPeriod = 5;                    // frames per exposure cycle

sim::SimConfig Scene(double light, int mainsHz = 0) {
  sim::SimConfig config;
  config.sensor = sim::SensorKind::Ov7630;
  config.scene.kind = sim::SceneKind::BuiltIn;
  config.scene.light = light;
  config.scene.mainsHz = mainsHz;
  config.seed = 7;
  // A neutral light: the white balance has nothing to correct, so the exposure loop shows on its
  // own. (Correcting a warm light after the exposure has settled lowers the luminance by a few
  // percent, which the loop's hold band, twice its tolerance, rightly leaves alone.)
  config.scene.cast = {1.0, 1.0, 1.0};
  return config;
}

// The shipped tuning, with the indoor/outdoor word (AE word 1, from the InOutDoor control) set
// as the control application would set it.
LoopRig::Tuning Tuning(bool flickerLock) {
  LoopRig::Tuning t = LoopRig::ShippedOv7630Tuning();
  t.ae[1] = flickerLock;
  return t;
}

struct Loop {
  explicit Loop(const sim::SimConfig& config, int alternateSetting = 7, LONG width = 640, LONG height = 480,
                bool flickerLock = false)
      : rig(config, Tuning(flickerLock)) {
    std::string error;
    started = rig.Start(alternateSetting, width, height, &error);
    EXPECT_TRUE(started) << error;
  }
  LoopRig rig;
  bool started = false;
};

bool InBand(double brightness) { return brightness > kLower * kTarget && brightness < kUpper * kTarget; }

void ExpectSettles(double light, const char* name) {
  Loop loop(Scene(light));
  ASSERT_TRUE(loop.started);
  const auto frames = loop.rig.Run(150);
  ASSERT_EQ(frames.size(), 150u);
  const int from = imaging_test::SettledFrom(frames, kTarget, kLower, kUpper);
  ASSERT_GE(from, 0) << name << ": the brightness never settled; last " << frames.back().meanBrightness;
  // Within twelve exposure cycles, then stays for the rest of the 5 s run.
  EXPECT_LE(from, 12 * kPeriod) << name;
  std::printf(
      "[ loop     ] %s (light %.2f): first %.1f, in band from frame %d (cycle %d), final %.1f at %.1f ms x %.2f\n",
      name, light, frames.front().meanBrightness, from, from / kPeriod, frames.back().meanBrightness,
      frames.back().exposureSeconds * 1000, frames.back().gain);
}

TEST(ClosedLoop, ExposureSettlesFromADarkScene) { ExpectSettles(0.12, "dark"); }

TEST(ClosedLoop, ExposureSettlesFromABrightScene) { ExpectSettles(6.0, "bright"); }

// Mean and largest of a per-frame measure over frames [from, end).
template <class F>
std::pair<double, double> MeanAndMax(const std::vector<LoopFrame>& frames, size_t from, F measure) {
  double sum = 0, largest = 0;
  for (size_t i = from; i < frames.size(); ++i) {
    sum += measure(frames[i]);
    largest = std::max(largest, measure(frames[i]));
  }
  return {sum / (frames.size() - from), largest};
}

// Frame-to-frame spread of the pictures' mean brightness, relative to its mean.
double FrameSpread(const std::vector<LoopFrame>& frames, size_t from) {
  std::vector<double> y;
  for (size_t i = from; i < frames.size(); ++i) y.push_back(frames[i].truthLuminance);
  const double mean = std::accumulate(y.begin(), y.end(), 0.0) / y.size();
  double var = 0;
  for (double v : y) var += (v - mean) * (v - mean);
  return std::sqrt(var / y.size()) / mean;
}

TEST(ClosedLoop, FlickerLockKeepsWholeMainsPeriodsAndNoBanding) {
  // 50 Hz mains: the light flickers at 100 Hz. The level asks for about two periods of exposure.
  sim::SimConfig config = Scene(0.4, 50);
  config.scene.kind = sim::SceneKind::Uniform;
  Loop locked(config, 7, 640, 480, true);
  ASSERT_TRUE(locked.started);
  EXPECT_EQ(locked.rig.Engine().exposure.flickerHz, 100);  // AE word 2 is 0 in the installation
  const auto frames = locked.rig.Run(120);
  ASSERT_EQ(frames.size(), 120u);
  Sensor& sensor = *locked.rig.Engine().sensor;
  const double line = sensor.GetLineLength() / (double)sensor.GetPixelClock();
  // Every exposure chosen after the first cycle is a whole number of 10 ms periods, within the
  // sensor's exposure step of four lines.
  for (size_t i = 2 * kPeriod; i < frames.size(); ++i) {
    const double periods = frames[i].exposureSeconds / 0.01;
    EXPECT_NEAR(periods * 0.01, std::round(periods) * 0.01, 4 * line + 1e-6) << "frame " << i;
    EXPECT_GE(std::round(periods), 1.0);
  }
  const auto lockedBands = MeanAndMax(frames, 40, [](const LoopFrame& f) { return f.rowSpread; });

  // The same light without the lock: the exposure ends wherever the brightness asks, and rows
  // catch different parts of the mains cycle.
  Loop free(config, 7, 640, 480, false);
  ASSERT_TRUE(free.started);
  const auto freeFrames = free.rig.Run(120);
  ASSERT_EQ(freeFrames.size(), 120u);
  const auto freeBands = MeanAndMax(freeFrames, 40, [](const LoopFrame& f) { return f.rowSpread; });
  std::printf(
      "[ loop     ] flicker 100 Hz, locked: exposure %.2f ms, banding %.2f %% (max %.2f %%), frame-to-frame %.2f %%;"
      " unlocked: %.2f ms, banding %.2f %%, frame-to-frame %.2f %%\n",
      frames.back().exposureSeconds * 1000, lockedBands.first * 100, lockedBands.second * 100,
      FrameSpread(frames, 40) * 100, freeFrames.back().exposureSeconds * 1000, freeBands.first * 100,
      FrameSpread(freeFrames, 40) * 100);
  EXPECT_LT(lockedBands.second, 0.01);
  EXPECT_GT(freeBands.first, 3 * lockedBands.first);
  EXPECT_LT(FrameSpread(frames, 40), 0.01);
  EXPECT_TRUE(InBand(frames.back().meanBrightness)) << frames.back().meanBrightness;
}

TEST(ClosedLoop, WhiteBalanceMovesTheCastTowardGrey) {
  sim::SimConfig config = Scene(1.0);
  config.scene.kind = sim::SceneKind::Uniform;  // a grey card under coloured light
  config.scene.cast = {1.25, 1.0, 0.75};
  Loop loop(config);
  ASSERT_TRUE(loop.started);
  const auto frames = loop.rig.Run(150);
  ASSERT_EQ(frames.size(), 150u);
  auto cast = [](const LoopFrame& f) {
    return std::max(std::fabs(f.truthRgb[0] / f.truthRgb[1] - 1), std::fabs(f.truthRgb[2] / f.truthRgb[1] - 1));
  };
  const double before = cast(frames[2]);
  const double after = cast(frames.back());
  const ImageControl& e = loop.rig.Engine();
  std::printf(
      "[ loop     ] colour cast 1.25/1/0.75: R/G %.3f B/G %.3f at start, %.3f %.3f at the end; gains %.3f %.3f %.3f\n",
      frames[2].truthRgb[0] / frames[2].truthRgb[1], frames[2].truthRgb[2] / frames[2].truthRgb[1],
      frames.back().truthRgb[0] / frames.back().truthRgb[1], frames.back().truthRgb[2] / frames.back().truthRgb[1],
      e.parameters.appliedGains[0], e.parameters.appliedGains[1], e.parameters.appliedGains[2]);
  EXPECT_GT(before, 0.15);
  EXPECT_LT(after, before / 2);
  EXPECT_LT(after, 0.12);
  EXPECT_LT(e.parameters.appliedGains[0], 1.0);
  EXPECT_GT(e.parameters.appliedGains[2], 1.0);
}

TEST(ClosedLoop, RateControlKeepsFramesWithinTheLowestBandwidth) {
  Loop loop(Scene(1.0), 1);  // 128-byte packets
  ASSERT_TRUE(loop.started);
  const auto frames = loop.rig.Run(120);
  ASSERT_EQ(frames.size(), 120u);
  size_t sent = 0, within = 0;
  for (size_t i = frames.size() / 2; i < frames.size(); ++i) {
    if (frames[i].skipped) continue;
    ++sent;
    if (static_cast<LONG>(frames[i].bytes) <= frames[i].frameBudget) ++within;
  }
  const LoopFrame& last = frames.back();
  std::printf(
      "[ loop     ] 128-byte packets: budget %d bytes, step %d, slow-down %d, %zu of %zu frames in the second half "
      "sent, %zu within budget\n",
      last.frameBudget, last.qualityStep, last.slowDownSteps, sent, frames.size() - frames.size() / 2, within);
  EXPECT_GT(sent, (frames.size() - frames.size() / 2) * 8 / 10);
  EXPECT_EQ(within, sent);
}

}  // namespace
}  // namespace imaging_test
