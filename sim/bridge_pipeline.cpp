#include "sim/bridge_pipeline.h"

#include <cstring>
#include <vector>

namespace sim {
namespace {

inline int Clamp255(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

// The tone curve interpolates linearly between its points: inputs 16k .. 16k + 15 lie between
// points k and k + 1, except the last stretch, 240 .. 255, which reaches point 16 at 255.
int ToneOf(const std::array<uint8_t, 17>& points, int v) {
  const int k = v >> 4;
  const int start = k * 16;
  const int length = k == 15 ? 15 : 16;
  const int rise = points[k + 1] - points[k];
  const int step = v - start;
  // Rounded to nearest, halves away from zero, for rising and falling stretches alike.
  const int scaled = rise * step;
  const int rounded = scaled >= 0 ? (scaled + length / 2) / length : -((-scaled + length / 2) / length);
  return Clamp255(points[k] + rounded);
}

inline bool Inside(const ChromaWindow& w, int cb, int cr) {
  return cb <= w.cbHigh && cb >= w.cbLow && cr <= w.crHigh && cr >= w.crLow;
}

}  // namespace

PixelPipeline::PixelPipeline(const BridgeImaging& imaging)
    : offsets_(imaging.offsets),
      edgeGain_(imaging.sharpness > 32 ? imaging.sharpness - 32 : 0),
      lumaLow_(imaging.lumaLow),
      lumaHigh_(imaging.lumaHigh),
      windows_(imaging.windows) {
  int tone[256];
  for (int v = 0; v < 256; ++v) tone[v] = ToneOf(imaging.tonePoints, v);
  for (int row = 0; row < 3; ++row) {
    for (int column = 0; column < 3; ++column) {
      const int k = imaging.matrix[row * 3 + column];
      for (int v = 0; v < 256; ++v) term_[row][column][v] = k * tone[v];
    }
  }
}

void PixelPipeline::Row(const uint8_t* r, const uint8_t* g, const uint8_t* b, int width, uint8_t* y, uint8_t* cb,
                        uint8_t* cr, uint64_t thirdSums[3], ColourWindowSums windows[2]) const {
  const int (*ty)[256] = term_[0];
  const int (*tb)[256] = term_[1];
  const int (*tr)[256] = term_[2];
  // Settings copied out, as the byte stores below could otherwise alias them.
  const int lumaOffset = offsets_[0];
  const int cbOffset = 128 + offsets_[1];
  const int crOffset = 128 + offsets_[2];
  const int lumaLow = lumaLow_, lumaHigh = lumaHigh_;
  const ChromaWindow bounds[2] = {windows_[0], windows_[1]};
  uint64_t windowRgb[2][3] = {};
  uint64_t windowPixels[2] = {};
  for (int x = 0; x < width; x += 2) {
    const int r0 = r[x], g0 = g[x], b0 = b[x];
    const int r1 = r[x + 1], g1 = g[x + 1], b1 = b[x + 1];
    // Luminance per pixel; the sums are in 64ths, rounded, then the offset is added.
    const int y0 = Clamp255(((ty[0][r0] + ty[1][g0] + ty[2][b0] + 32) >> 6) + lumaOffset);
    const int y1 = Clamp255(((ty[0][r1] + ty[1][g1] + ty[2][b1] + 32) >> 6) + lumaOffset);
    // Chrominance from the pair together: the sums of both pixels in 128ths.
    const int u = Clamp255(((tb[0][r0] + tb[0][r1] + tb[1][g0] + tb[1][g1] + tb[2][b0] + tb[2][b1] + 64) >> 7) + cbOffset);
    const int v = Clamp255(((tr[0][r0] + tr[0][r1] + tr[1][g0] + tr[1][g1] + tr[2][b0] + tr[2][b1] + 64) >> 7) + crOffset);
    y[x] = static_cast<uint8_t>(y0);
    y[x + 1] = static_cast<uint8_t>(y1);
    cb[x / 2] = static_cast<uint8_t>(u);
    cr[x / 2] = static_cast<uint8_t>(v);

    const int pairLuma = (y0 + y1) >> 1;
    if (pairLuma < lumaLow || pairLuma > lumaHigh) continue;
    for (int w = 0; w < 2; ++w) {
      if (!Inside(bounds[w], u - 128, v - 128)) continue;
      windowRgb[w][0] += static_cast<uint64_t>(r0 + r1);
      windowRgb[w][1] += static_cast<uint64_t>(g0 + g1);
      windowRgb[w][2] += static_cast<uint64_t>(b0 + b1);
      windowPixels[w] += 2;
    }
  }
  for (int w = 0; w < 2; ++w) {
    for (int c = 0; c < 3; ++c) windows[w].rgb[c] += windowRgb[w][c];
    windows[w].pixels += windowPixels[w];
  }

  // The area sums take the luminance before the edge enhancement. Pixel x lies in third
  // floor(3x / width): the thirds start at ceil(k width / 3).
  const int thirdStart[4] = {0, (width + 2) / 3, (2 * width + 2) / 3, width};
  for (int k = 0; k < 3; ++k) {
    uint32_t sum = 0;
    for (int x = thirdStart[k]; x < thirdStart[k + 1]; ++x) sum += y[x];
    thirdSums[k] += sum;
  }

  if (edgeGain_ == 0) return;
  // Edge enhancement: each luminance value moves away from the mean of its left and right
  // neighbours, by the gain in 32nds; the ends of the row repeat their own value.
  // The row as it was before, so that each value moves by its neighbours' values, not their results.
  uint8_t vga[640];
  std::vector<uint8_t> wider;
  uint8_t* line = vga;
  if (width > static_cast<int>(sizeof vga)) {
    wider.resize(static_cast<size_t>(width));
    line = wider.data();
  }
  std::memcpy(line, y, static_cast<size_t>(width));
  const int gain = edgeGain_;
  auto enhance = [gain](int left, int here, int right) {
    return static_cast<uint8_t>(Clamp255(here + (gain * (2 * here - left - right)) / 64));
  };
  y[0] = enhance(line[0], line[0], line[1]);
  for (int x = 1; x < width - 1; ++x) y[x] = enhance(line[x - 1], line[x], line[x + 1]);
  y[width - 1] = enhance(line[width - 2], line[width - 1], line[width - 1]);
}

}  // namespace sim
