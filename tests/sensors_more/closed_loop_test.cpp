// The engine in a closed loop with each of the four sensors on the simulated camera and the
// installation's tuning for it: the brightness settles within the exposure target's band from a
// dark and from a bright scene. The IGT99268 gets there by its own automatic exposure.
#include <gtest/gtest.h>

#include <cstdio>

#include "tests/sensors_more/sim_rig.h"

namespace more_sensors {
namespace {

constexpr int kFrames = 150;
constexpr int kPeriod = 5;  // frames per exposure cycle in the shipped tuning

struct Case {
  sim::SensorKind kind;
  const char* key;
};

void ExpectSettles(const Case& c, double light, const char* name) {
  SCOPED_TRACE(testing::Message() << c.key << " " << name);
  sim::SimConfig config;
  config.sensor = c.kind;
  config.scene.kind = sim::SceneKind::BuiltIn;
  config.scene.light = light;
  config.seed = 7;
  // A neutral light: the white balance has nothing to correct, so the exposure loop shows on its
  // own. (Correcting a warm light after the exposure has settled lowers the luminance by a few
  // percent, which the loop's hold band, twice its tolerance, rightly leaves alone.)
  config.scene.cast = {1.0, 1.0, 1.0};
  const auto tuning = ShippedTuning(c.key);
  const double target = tuning.ae[4] / 10000.0;
  const double upper = tuning.ae[5] / 10000.0;
  const double lower = tuning.ae[6] / 10000.0;
  imaging_test::LoopRig rig(config, tuning);
  std::string error;
  ASSERT_TRUE(rig.Start(7, 640, 480, &error)) << error;
  const auto frames = rig.Run(kFrames);
  ASSERT_EQ(frames.size(), static_cast<size_t>(kFrames));
  const int from = imaging_test::SettledFrom(frames, target, lower, upper);
  ASSERT_GE(from, 0) << "never settled; last " << frames.back().meanBrightness;
  EXPECT_LE(from, 15 * kPeriod);
  std::printf("[ loop     ] %-8s %-6s (light %.2f): first %.1f, in band %.0f..%.0f from frame %d, final %.1f at %.2f ms x %.2f\n",
              c.key, name, light, frames.front().meanBrightness, lower * target, upper * target, from, frames.back().meanBrightness,
              frames.back().exposureSeconds * 1000, frames.back().gain);
}

class MoreSensorsClosedLoop : public testing::TestWithParam<Case> {};

TEST_P(MoreSensorsClosedLoop, SettlesFromADarkScene) { ExpectSettles(GetParam(), 0.12, "dark"); }
TEST_P(MoreSensorsClosedLoop, SettlesFromABrightScene) { ExpectSettles(GetParam(), 6.0, "bright"); }

INSTANTIATE_TEST_SUITE_P(Sensors, MoreSensorsClosedLoop,
                         testing::Values(Case{sim::SensorKind::Hv7131r, "HV7131R"},
                                         Case{sim::SensorKind::Mi0360, "MI0360"},
                                         Case{sim::SensorKind::Pas202, "PAS202"},
                                         Case{sim::SensorKind::Igt99268, "IGT99268"}),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.key); });

}  // namespace
}  // namespace more_sensors
