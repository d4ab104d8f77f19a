// The bridge's pixel pipeline as its registers program it: the register encodings, and what each
// stage does to a row of pixels (tone curve, matrix and offsets, edge enhancement, colour detection).
#include <gtest/gtest.h>

#include <vector>

#include "sim/bridge_pipeline.h"
#include "sim/bridge_registers.h"
#include "sim/sensor_bus.h"

namespace simtest {
namespace {

constexpr int kWidth = 8;

struct RowOut {
  std::vector<uint8_t> y = std::vector<uint8_t>(kWidth);
  std::vector<uint8_t> cb = std::vector<uint8_t>(kWidth / 2);
  std::vector<uint8_t> cr = std::vector<uint8_t>(kWidth / 2);
  uint64_t thirds[3] = {};
  sim::ColourWindowSums windows[2];
};

// Runs one row whose pixels are given as (r, g, b) triples.
RowOut RunRow(const sim::BridgeImaging& imaging, const std::vector<std::array<int, 3>>& pixels) {
  std::vector<uint8_t> r, g, b;
  for (const auto& p : pixels) {
    r.push_back(static_cast<uint8_t>(p[0]));
    g.push_back(static_cast<uint8_t>(p[1]));
    b.push_back(static_cast<uint8_t>(p[2]));
  }
  RowOut out;
  sim::PixelPipeline(imaging).Row(r.data(), g.data(), b.data(), kWidth, out.y.data(), out.cb.data(), out.cr.data(),
                                  out.thirds, out.windows);
  return out;
}

std::vector<std::array<int, 3>> Uniform(int r, int g, int b) { return std::vector<std::array<int, 3>>(kWidth, {r, g, b}); }

TEST(BridgePipeline, RegistersDecodeAsTheChipReadsThem) {
  sim::SensorBus bus;
  sim::BridgeRegisters regs(4, &bus);
  const sim::BridgeImaging on = regs.Imaging();
  EXPECT_EQ(on.matrix, (std::array<int, 9>{19, 38, 7, -11, -21, 32, 32, -27, -5}));
  EXPECT_EQ(on.tonePoints[16], 255);
  EXPECT_EQ(on.windows[0].cbLow, -128);
  EXPECT_EQ(on.lumaHigh, 255);

  // Coefficient -21 is 0xFEB in twelve bits: low byte first, the high nibble alone in the odd register
  // (its upper bits are not part of the coefficient).
  const std::vector<uint8_t> matrix = {0x13, 0xF0, 0xEB, 0x0F, 0x00, 0x08, 0xFF, 0x07};
  regs.Write(0x84, matrix.data(), matrix.size(), 0);
  const std::vector<uint8_t> offsets = {0x1F, 0x3B, 0x20, 40};  // +31, -5, -32, then sharpness 40
  regs.Write(0x96, offsets.data(), offsets.size(), 0);
  const std::vector<uint8_t> windows = {0x18, 0xE8, 0x10, 0xF0, 0x40, 0xC0, 0x40, 0xC0};
  regs.Write(0xCA, windows.data(), windows.size(), 0);
  const std::vector<uint8_t> gate = {56, 8};
  regs.Write(0xC2, gate.data(), gate.size(), 0);
  const sim::BridgeImaging im = regs.Imaging();
  EXPECT_EQ(im.matrix[0], 19);
  EXPECT_EQ(im.matrix[1], -21);
  EXPECT_EQ(im.matrix[2], -2048);
  EXPECT_EQ(im.matrix[3], 2047);
  EXPECT_EQ(im.offsets, (std::array<int, 3>{31, -5, -32}));
  EXPECT_EQ(im.sharpness, 40);
  EXPECT_EQ(im.windows[0].cbHigh, 24);
  EXPECT_EQ(im.windows[0].cbLow, -24);
  EXPECT_EQ(im.windows[0].crHigh, 16);
  EXPECT_EQ(im.windows[0].crLow, -16);
  EXPECT_EQ(im.windows[1].cbLow, -64);
  EXPECT_EQ(im.lumaHigh, 227);
  EXPECT_EQ(im.lumaLow, 32);
}

TEST(BridgePipeline, StagesChangeTheRowAsProgrammed) {
  const sim::BridgeImaging plain;
  RowOut grey = RunRow(plain, Uniform(100, 100, 100));
  EXPECT_EQ(grey.y[3], 100);
  EXPECT_EQ(grey.cb[1], 128);
  EXPECT_EQ(grey.cr[1], 128);
  RowOut red = RunRow(plain, Uniform(200, 40, 40));
  EXPECT_LT(red.cb[1], 118);
  EXPECT_GT(red.cr[1], 170);

  sim::BridgeImaging lifted = plain;
  lifted.offsets = {20, 0, 0};
  EXPECT_EQ(RunRow(lifted, Uniform(100, 100, 100)).y[3], 120);

  sim::BridgeImaging grey_only = plain;
  for (int k = 3; k < 9; ++k) grey_only.matrix[k] = 0;
  RowOut mono = RunRow(grey_only, Uniform(200, 40, 40));
  EXPECT_EQ(mono.cb[1], 128);
  EXPECT_EQ(mono.cr[1], 128);
  EXPECT_EQ(mono.y[1], red.y[1]);

  // A falling tone curve inverts the levels; a rising one through the same points keeps them.
  sim::BridgeImaging inverted = plain;
  for (int k = 0; k < 17; ++k) inverted.tonePoints[k] = static_cast<uint8_t>(k == 16 ? 0 : 255 - 16 * k);
  EXPECT_NEAR(RunRow(inverted, Uniform(100, 100, 100)).y[3], 155, 1);
  EXPECT_EQ(RunRow(plain, Uniform(255, 255, 255)).y[0], 255);
}

TEST(BridgePipeline, EdgeEnhancementRaisesOnlyAboveItsNeutralCode) {
  std::vector<std::array<int, 3>> step;
  for (int x = 0; x < kWidth; ++x) step.push_back(x < kWidth / 2 ? std::array<int, 3>{80, 80, 80} : std::array<int, 3>{160, 160, 160});
  sim::BridgeImaging im;
  for (int code : {0, 32}) {
    im.sharpness = code;
    const RowOut out = RunRow(im, step);
    EXPECT_EQ(out.y[3], 80) << code;
    EXPECT_EQ(out.y[4], 160) << code;
  }
  im.sharpness = 96;  // gain 2: each side of the edge moves by its difference to the neighbour mean
  const RowOut sharp = RunRow(im, step);
  EXPECT_EQ(sharp.y[3], 80 - 80);
  EXPECT_EQ(sharp.y[4], 160 + 80);
  EXPECT_EQ(sharp.y[0], 80);  // flat parts stay
}

TEST(BridgePipeline, ColourDetectionCountsOnlyPairsInsideItsWindowsAndLumaRange) {
  // Two grey pairs, one red pair, one dark grey pair.
  const std::vector<std::array<int, 3>> row = {{120, 120, 120}, {120, 120, 120}, {100, 100, 100}, {100, 100, 100},
                                               {200, 40, 40},   {200, 40, 40},   {10, 10, 10},    {10, 10, 10}};
  sim::BridgeImaging im;
  im.windows[0] = {24, -24, 24, -24};  // near neutral
  im.lumaLow = 32;
  const RowOut out = RunRow(im, row);
  EXPECT_EQ(out.windows[0].pixels, 4u);
  EXPECT_EQ(out.windows[0].rgb[0], 440u);
  EXPECT_EQ(out.windows[0].rgb[2], 440u);
  EXPECT_EQ(out.windows[1].pixels, 6u);  // open window: only the dark pair is left out
  EXPECT_EQ(out.windows[1].rgb[0], 840u);
  // The luminance of every pixel reaches the thirds of the row.
  EXPECT_EQ(out.thirds[0] + out.thirds[1] + out.thirds[2], 2u * (120 + 100 + 10) + 2u * out.y[4]);
}

}  // namespace
}  // namespace simtest
