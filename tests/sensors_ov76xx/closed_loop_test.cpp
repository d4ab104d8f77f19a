// The engine in a closed loop with the simulated OV7648 and OV7660 and the shipped tuning of each:
// the stream starts, the sensor identifies, and the exposure settles on the brightness target from
// a dark and from a bright scene.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/imaging/install_data.h"
#include "tests/imaging/loop_rig.h"

namespace ov76xx_test {
namespace {

using imaging_test::LoopFrame;
using imaging_test::LoopRig;

constexpr double kUpper = 1.1, kLower = 0.9;  // the shipped tolerance band (AE words 5 and 6)
constexpr int kPeriod = 5;                    // frames per exposure cycle (ASC word 0)

// The installation's tuning of a sensor (AE words 1 and 2 come from the user's settings and read 0).
LoopRig::Tuning ShippedTuning(const std::string& key) {
  const auto values = imaging_test::ShippedValues(key);
  LoopRig::Tuning t;
  for (ULONG i = 0; i < kAscWordCount; ++i) t.asc[i] = imaging_test::Word(values, "ASC", i);
  for (ULONG i = 0; i < kAeWordCount; ++i) t.ae[i] = imaging_test::Word(values, "AE", i);
  for (ULONG i = 0; i < kAwbWordCount; ++i) t.awb[i] = imaging_test::Word(values, "AWB", i);
  for (ULONG i = 0; i < kAsicWordCount; ++i) t.asic[i] = imaging_test::Word(values, "ASIC", i);
  for (ULONG i = 0; i < kSensorTuningWords; ++i) t.sensor[i] = imaging_test::Word(values, "Sensor", i);
  return t;
}

struct Sensor {
  sim::SensorKind kind;
  const char* key;
};

class ClosedLoop : public testing::TestWithParam<Sensor> {};

void ExpectSettles(const Sensor& s, double light, const char* name) {
  const LoopRig::Tuning tuning = ShippedTuning(s.key);
  ASSERT_NE(tuning.ae[4], 0u) << "no shipped tuning for " << s.key;
  const double target = tuning.ae[4] / 10000.0;
  sim::SimConfig config;
  config.sensor = s.kind;
  config.scene.kind = sim::SceneKind::BuiltIn;
  config.scene.light = light;
  config.seed = 7;
  // A neutral light: the white balance has nothing to correct, so the exposure loop shows on its
  // own. (Correcting a warm light after the exposure has settled lowers the luminance by a few
  // percent, which the loop's hold band, twice its tolerance, rightly leaves alone.)
  config.scene.cast = {1.0, 1.0, 1.0};
  LoopRig rig(config, tuning);
  std::string error;
  ASSERT_TRUE(rig.Start(7, 640, 480, &error)) << error;
  ASSERT_NE(rig.Engine().sensor, nullptr);
  EXPECT_TRUE(rig.Engine().sensor->Identify()) << s.key;

  const auto frames = rig.Run(150);
  ASSERT_EQ(frames.size(), 150u);
  const int from = imaging_test::SettledFrom(frames, target, kLower, kUpper);
  ASSERT_GE(from, 0) << s.key << " " << name << ": never settled; last " << frames.back().meanBrightness;
  EXPECT_LE(from, 12 * kPeriod) << s.key << " " << name;
  std::printf("[ loop     ] %s %s (light %.2f): first %.1f, in band from frame %d, final %.1f at %.2f ms x %.2f, "
              "%.2f fps\n",
              s.key, name, light, frames.front().meanBrightness, from, frames.back().meanBrightness,
              frames.back().exposureSeconds * 1000, frames.back().gain, rig.Engine().sensor->GetFrameRate());
}

TEST_P(ClosedLoop, ExposureSettlesFromADarkScene) { ExpectSettles(GetParam(), 0.12, "dark"); }

TEST_P(ClosedLoop, ExposureSettlesFromABrightScene) { ExpectSettles(GetParam(), 6.0, "bright"); }

INSTANTIATE_TEST_SUITE_P(Ov76xx, ClosedLoop,
                         testing::Values(Sensor{sim::SensorKind::Ov7648, "OV7648"},
                                         Sensor{sim::SensorKind::Ov7660, "OV7660"}),
                         [](const testing::TestParamInfo<Sensor>& info) { return std::string(info.param.key); });

}  // namespace
}  // namespace ov76xx_test
