// The header statistics: bit positions, the brightness meter's scale and the colour sums.
#include <gtest/gtest.h>

#include "jpeg_check.h"
#include "sim/bridge_registers.h"
#include "sim/frame_header.h"
#include "sim_test_rig.h"

namespace simtest {
namespace {

TEST(FrameHeader, EveryFieldLandsWhereTheHostDecodesIt) {
  sim::FrameStatusFields f;
  f.rawFrame = true;
  f.quantSelect = true;
  f.skipFrame = true;
  f.qualityRaise = 5;
  for (int k = 0; k < 9; ++k) f.areaSums[k] = 0x3FFFF - 0x1111 * k - k;  // low bits vary
  for (int k = 0; k < 6; ++k) f.colourSums[k] = 0x1FFFF - 0x0777 * k - (k & 1);
  const auto packed = sim::PackFrameHeader(f);
  const Status s = DecodeHeader(packed);
  EXPECT_EQ(s.v[0], 1u);
  EXPECT_EQ(s.v[1], 1u);
  EXPECT_EQ(s.v[2], 1u);
  EXPECT_EQ(s.v[10], 5u);
  for (int k = 0; k < 9; ++k) EXPECT_EQ(s.v[20 + k], f.areaSums[k]) << "value " << 20 + k;
  for (int k = 0; k < 6; ++k) EXPECT_EQ(s.v[35 + k], f.colourSums[k]) << "value " << 35 + k;

  // Each flag alone.
  sim::FrameStatusFields only;
  only.quantSelect = true;
  EXPECT_EQ(sim::PackFrameHeader(only)[0], 0x02);
  only = {};
  only.skipFrame = true;
  EXPECT_EQ(sim::PackFrameHeader(only)[0], 0x08);
  only = {};
  only.qualityRaise = 1;
  EXPECT_EQ(sim::PackFrameHeader(only)[1], 0x20);
  // Oversized values saturate instead of spilling into neighbours.
  only = {};
  only.areaSums[0] = 1u << 20;
  EXPECT_EQ(DecodeHeader(sim::PackFrameHeader(only)).v[20], sim::kAreaSumMax);
  EXPECT_EQ(DecodeHeader(sim::PackFrameHeader(only)).v[21], 0u);
}

TEST(FrameHeader, UniformGreyMetersAsItsLuminance) {
  const double weights[][4] = {{1, 1, 1, 1}, {4, 2, 1, 0.5}, {8, 0, 0, 0}, {0.3, 1.7, 2.2, 0.9}};
  for (double level : {1.0, 10.0, 50.0, 100.0, 128.0, 170.0, 200.0}) {
    sim::PictureMeasures m;
    m.areaMeanY.fill(level);
    for (uint32_t window : {640u * 480u, 320u * 240u}) {
      sim::FrameStatusFields f;
      sim::MeasureStatistics(m, window, &f);
      const Status s = DecodeHeader(sim::PackFrameHeader(f));
      for (const auto& w : weights) {
        EXPECT_NEAR(Meter(s, w[0], w[1], w[2], w[3], window), level, level * 0.01)
            << "L " << level << " window " << window;
      }
    }
  }
  // The 18-bit sums saturate near white.
  sim::PictureMeasures white;
  white.areaMeanY.fill(255);
  sim::FrameStatusFields f;
  sim::MeasureStatistics(white, 640 * 480, &f);
  const double metered = Meter(DecodeHeader(sim::PackFrameHeader(f)), 1, 1, 1, 1, 640 * 480);
  EXPECT_LT(metered, 250.0);
  EXPECT_GT(metered, 240.0);
}

TEST(FrameHeader, StreamedGreySceneMetersAsTheDecodedPicture) {
  for (double reflectance : {0.1, 0.3, 0.6}) {
    sim::SimConfig config = Rig::Describe("sim:scene=grey:" + std::to_string(reflectance));
    Rig rig(config);
    rig.BusWrite(0x21, 0x11, {0x03});
    rig.BusWrite(0x21, 0x10, {0x28});  // 160 lines: about 20 ms
    rig.SetInterface(8);
    rig.StartCapture();
    const auto frames = SplitFrames(rig.StreamIso(300));
    ASSERT_GE(frames.size(), 3u);
    const Status s = DecodeHeader(frames[2].header);
    std::vector<uint8_t> jpeg = BuildJpegHeader(Table(sim::AnnexKLumaTable().begin(), sim::AnnexKLumaTable().end()),
                                                Table(sim::AnnexKChromaTable().begin(), sim::AnnexKChromaTable().end()),
                                                640, 480);
    jpeg.insert(jpeg.end(), frames[1].payload.begin(), frames[1].payload.end());
    const Decoded d = DecodeJpeg(jpeg);
    ASSERT_TRUE(d.ok);
    double sum = 0;
    for (size_t i = 0; i < d.ycc.size(); i += 3) sum += d.ycc[i];
    const double mean = sum / (640.0 * 480.0);
    // Every picture of a still, noiseless grey scene is the same: the truth of the last one holds.
    const double truth = rig.camera->Truth().meanLuminance;
    EXPECT_NEAR(Meter(s, 1, 1, 1, 1, 640 * 480), truth, truth * 0.01) << reflectance;
    // And the payload the header describes decodes to that level within JPEG's DC step.
    EXPECT_NEAR(Meter(s, 1, 1, 1, 1, 640 * 480), mean, 1.5) << reflectance;
    // The colour sums carry the light's cast: red over green and blue over green.
    const auto& cast = config.scene.cast;
    EXPECT_NEAR(static_cast<double>(s.v[35]) / s.v[36], cast[0] / cast[1], 0.03);
    EXPECT_NEAR(static_cast<double>(s.v[37]) / s.v[36], cast[2] / cast[1], 0.03);
    EXPECT_NEAR(static_cast<double>(s.v[38]) / s.v[39], cast[0] / cast[1], 0.03);
  }
}

}  // namespace
}  // namespace simtest
