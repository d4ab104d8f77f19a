// The scene follows the light, the sensor's exposure, gains and mounting, and the bridge's gains.
#include <gtest/gtest.h>

#include <cmath>

#include "sim/scene.h"
#include "sim_test_rig.h"

namespace simtest {
namespace {

// Streams a few frames and returns the truth of the last one.
sim::SceneTruth Capture(Rig& rig) {
  rig.StartCapture();
  rig.StreamIso(200);
  rig.StopCapture();
  rig.StreamIso(200);
  return rig.camera->Truth();
}

std::unique_ptr<Rig> GreyRig(double light = 1.0) {
  sim::SimConfig config = Rig::Describe("sim:scene=grey:0.3");
  config.scene.light = light;
  auto rig = std::make_unique<Rig>(config);
  rig->BusWrite(0x21, 0x11, {0x03});
  rig->BusWrite(0x21, 0x10, {0x10});
  rig->SetInterface(8);
  return rig;
}

TEST(Scene, BrightnessFollowsExposureTimesGain) {
  auto owner = GreyRig();
  Rig& rig = *owner;
  const auto base = Capture(rig);
  EXPECT_NEAR(base.imaging.exposureSeconds, 64 * 764 / 6e6, 1e-9);
  EXPECT_DOUBLE_EQ(base.imaging.gain, 1.0);
  ASSERT_GT(base.meanLuminance, 10.0);

  rig.BusWrite(0x21, 0x10, {0x20});  // twice the exposure
  EXPECT_NEAR(Capture(rig).meanLuminance, 2 * base.meanLuminance, 0.03 * 2 * base.meanLuminance);
  rig.BusWrite(0x21, 0x10, {0x10});
  rig.BusWrite(0x21, 0x00, {0x10});  // one doubling step of the gain
  const auto doubled = Capture(rig);
  EXPECT_DOUBLE_EQ(doubled.imaging.gain, 2.0);
  EXPECT_NEAR(doubled.meanLuminance, 2 * base.meanLuminance, 0.03 * 2 * base.meanLuminance);
  rig.BusWrite(0x21, 0x00, {0x08});  // fine step: 1.5
  EXPECT_NEAR(Capture(rig).meanLuminance, 1.5 * base.meanLuminance, 0.03 * 1.5 * base.meanLuminance);

  auto dim = GreyRig(0.5);
  EXPECT_NEAR(Capture(*dim).meanLuminance, 0.5 * base.meanLuminance, 0.03 * 0.5 * base.meanLuminance);
}

TEST(Scene, ChannelsFollowSensorAndBridgeGains) {
  auto owner = GreyRig();
  Rig& rig = *owner;
  const auto base = Capture(rig);
  // Red sensor gain from code 16 (1.016) to code 31 (1.5).
  rig.BusWrite(0x21, 0x02, {31 << 3});
  const auto red = Capture(rig);
  EXPECT_NEAR(red.meanRgb[0] / base.meanRgb[0], 1.5 / (16 / 31.0 + 0.5), 0.03);
  EXPECT_NEAR(red.meanRgb[1] / base.meanRgb[1], 1.0, 0.01);
  // Bridge blue gain (register 0x06) from 1.0 to 1.5.
  rig.WriteRegister(0x06, 64);
  const auto blue = Capture(rig);
  EXPECT_NEAR(blue.meanRgb[2] / base.meanRgb[2], 1.5, 0.03);
  // Bridge green gain (register 0x07) to 0.75.
  rig.WriteRegister(0x07, 16);
  EXPECT_NEAR(Capture(rig).meanRgb[1] / base.meanRgb[1], 0.75, 0.02);
  // The light's colour cast shows: red stronger than green stronger than blue.
  EXPECT_GT(base.meanRgb[0], base.meanRgb[1]);
  EXPECT_GT(base.meanRgb[1], base.meanRgb[2]);
}

TEST(Scene, MainsFlickerModulatesBrightnessUnlessExposureIsWholePeriods) {
  sim::Scene scene;
  sim::SceneConfig config;
  config.kind = sim::SceneKind::Uniform;
  config.uniformLevel = 0.4;
  config.mainsHz = 50;
  std::string error;
  ASSERT_TRUE(scene.Init(config, 1, &error));
  sim::SensorImaging imaging;
  imaging.rowSeconds = 1.0 / (15 * 525);
  auto rowSpread = [&](double exposure, int64_t time) {
    imaging.exposureSeconds = exposure;
    imaging.gain = 0.02 / exposure;  // same mean brightness
    sim::RenderedFrame f;
    scene.Render(time, 1, imaging, {1, 1, 1}, &f);
    int lo = 255, hi = 0;
    for (int y = 0; y < sim::kFrameHeight; ++y) {
      lo = std::min<int>(lo, f.picture.y[static_cast<size_t>(y) * sim::kFrameWidth]);
      hi = std::max<int>(hi, f.picture.y[static_cast<size_t>(y) * sim::kFrameWidth]);
    }
    return hi - lo;
  };
  EXPECT_GT(rowSpread(0.003, 1'234'567), 20);  // bands across the picture
  EXPECT_LE(rowSpread(0.010, 1'234'567), 2);   // one whole period of 100 Hz: steady
  EXPECT_LE(rowSpread(0.020, 7'654'321), 2);
}

TEST(Scene, MirrorAndFlipFollowTheInvertedMounting) {
  sim::Scene scene;
  std::string error;
  sim::SceneConfig config;
  config.noise = false;
  ASSERT_TRUE(scene.Init(config, 1, &error));
  sim::SensorImaging imaging;
  imaging.exposureSeconds = 0.01;
  sim::RenderedFrame plain, mirrored, flipped;
  scene.Render(0, 1, imaging, {1, 1, 1}, &plain);
  imaging.mirror = true;
  scene.Render(0, 1, imaging, {1, 1, 1}, &mirrored);
  imaging.mirror = false;
  imaging.flip = true;
  scene.Render(0, 1, imaging, {1, 1, 1}, &flipped);
  const int W = sim::kFrameWidth, H = sim::kFrameHeight;
  for (int y : {10, 200, 400}) {
    for (int x : {0, 5, 321, 639}) {
      EXPECT_EQ(plain.picture.y[y * W + x], mirrored.picture.y[y * W + (W - 1 - x)]);
      EXPECT_EQ(plain.picture.y[y * W + x], flipped.picture.y[(H - 1 - y) * W + x]);
    }
  }
  // The OV7630's power-on bit 6 of register 0x12 is clear: the picture comes out mirrored until
  // the driver sets it.
  Rig rig;
  rig.SetInterface(8);
  EXPECT_TRUE(Capture(rig).imaging.mirror);
  rig.BusWrite(0x21, 0x12, {0x54});
  EXPECT_FALSE(Capture(rig).imaging.mirror);
}

TEST(Scene, FrameRateFollowsPrescalerDummyPixelsAndLineMode) {
  Rig rig;
  rig.SetInterface(8);
  rig.BusWrite(0x21, 0x11, {0x01});  // 48 MHz / 4 = 12 MHz pixel clock
  rig.BusWrite(0x21, 0x2A, {0x80 | (1 << 5)});
  rig.BusWrite(0x21, 0x2B, {0x10});  // 256 + 16 dummy pixels
  EXPECT_NEAR(Capture(rig).imaging.frameRate, 12e6 / ((764 + 272) * 525.0), 1e-6);
  rig.BusWrite(0x21, 0x14, {0x24});  // 262 lines
  EXPECT_NEAR(Capture(rig).imaging.frameRate, 12e6 / ((764 + 272) * 262.0), 1e-6);
  rig.WriteRegister(0x17, 2);        // bridge divider 2 with the 24 MHz clock: 12 MHz in
  EXPECT_NEAR(Capture(rig).imaging.frameRate, 3e6 / ((764 + 272) * 262.0), 1e-6);
  // Soft reset restores the power-on registers.
  rig.BusWrite(0x21, 0x12, {0x80});
  EXPECT_EQ(rig.camera->SensorRegister(0x11), 0);
  EXPECT_EQ(rig.camera->SensorRegister(0x2B), 0);
}

}  // namespace
}  // namespace simtest
