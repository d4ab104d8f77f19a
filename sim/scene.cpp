/*
 * Turns a chosen test scene into the picture a sensor and bridge would deliver. Init fills three
 * planes of reflectances, so it has to run before Render. Render works row by row: it computes the
 * light and gains for the row, and DrawRow turns the plane row into 8-bit RGB with noise and the
 * disc, then passes it through the pixel pipeline. Finished rows are kept per noise pattern with a
 * key of their inputs. The row sums that come back with them become the picture's measures.
 * Whatever else affects a row's content must enter the key or clear the kept rows.
 */
#include "sim/scene.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "sim/picture_file.h"

namespace sim {
namespace {

constexpr double kPi = 3.14159265358979323846;
// One host unit is 100 ns.
constexpr double kHostUnitsPerSecond = 10'000'000.0;

struct Rgb {
  float r, g, b;
};

// The bars of the chart's upper part: white, yellow, cyan, green, magenta, red, blue, black.
constexpr Rgb kBars[8] = {{0.90f, 0.90f, 0.90f}, {0.85f, 0.80f, 0.10f}, {0.10f, 0.75f, 0.80f},
                          {0.15f, 0.70f, 0.15f}, {0.70f, 0.15f, 0.65f}, {0.75f, 0.12f, 0.10f},
                          {0.10f, 0.15f, 0.70f}, {0.04f, 0.04f, 0.04f}};

// The moving disc.
constexpr int kDiscRadius = 44;
// Horizontal circuits per second, so 4 s each. The vertical motion runs 1.3 times as fast, and the
// whole path repeats after 40 s.
constexpr double kDiscHz = 0.25;

constexpr int kNoisePatterns = 5;

// The final OR keeps the result nonzero: the xorshift generator seeded with it in DrawRow would
// stay at zero forever.
inline uint32_t Mix(uint64_t a, uint64_t b) {
  uint64_t z = a * 0x9E3779B97F4A7C15ull + b + 0x632BE59BD9B4E019ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return static_cast<uint32_t>(z ^ (z >> 31)) | 1u;
}

inline int Clamp255(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

// The noise of one pixel from nine bits of the generator, three per channel (red lowest): two bits
// less one, less the third bit, -2..+2.
constexpr std::array<std::array<int8_t, 3>, 512> kNoiseOf = [] {
  std::array<std::array<int8_t, 3>, 512> table{};
  for (int bits = 0; bits < 512; ++bits) {
    for (int c = 0; c < 3; ++c) {
      const int own = bits >> (3 * c);
      // The eight values of three bits add up to zero, so the noise does not shift the brightness:
      // 4 gives 0 - 1 - 1 = -2, and 3 gives 3 - 1 - 0 = 2.
      table[bits][c] = static_cast<int8_t>((own & 3) - 1 - ((own >> 2) & 1));
    }
  }
  return table;
}();

}  // namespace

bool Scene::Init(const SceneConfig& config, uint64_t seed, std::string* error) {
  config_ = config;
  seed_ = seed;
  // The row keys do not identify the planes or the seed, so rows kept from an earlier scene could
  // match and show up in this one.
  ForgetRows();
  pipelineSettings_.reset();
  pipeline_.reset();
  std::vector<float> rgb;
  switch (config.kind) {
    case SceneKind::BuiltIn:
      BuildChart();
      return true;
    case SceneKind::Uniform:
      rgb.assign(static_cast<size_t>(kFrameWidth) * kFrameHeight * 3,
                 static_cast<float>(std::clamp(config.uniformLevel, 0.0, 1.0)));
      break;
    case SceneKind::Picture: {
      RgbImage image;
      if (!LoadPictureFile(config.picturePath, &image, error)) return false;
      rgb = ResizeImage(image, kFrameWidth, kFrameHeight).rgb;
      break;
    }
  }
  for (int c = 0; c < 3; ++c) {
    planes_[c].resize(static_cast<size_t>(kFrameWidth) * kFrameHeight);
    // From interleaved RGB to one plane per channel, which lets DrawRow handle a channel as one
    // contiguous row.
    for (size_t i = 0; i < planes_[c].size(); ++i) planes_[c][i] = rgb[i * 3 + c];
  }
  return true;
}

void Scene::BuildChart() {
  for (auto& plane : planes_) plane.resize(static_cast<size_t>(kFrameWidth) * kFrameHeight);
  for (int y = 0; y < kFrameHeight; ++y) {
    for (int x = 0; x < kFrameWidth; ++x) {
      Rgb c;
      if (y < 192) {
        c = kBars[x / (kFrameWidth / 8)];
      } else if (y < 288) {
        // A grey ramp from 0.04 at x = 0 to 0.96 at x = 639.
        const float v = 0.04f + 0.92f * x / (kFrameWidth - 1);
        c = {v, v, v};
      } else {
        const bool dark = ((x / 40) + (y / 40)) % 2 == 0;
        const float base = dark ? 0.22f : 0.62f;
        const float t = static_cast<float>(x) / kFrameWidth;
        // The squares drift from bluish at the left (red x 0.8, blue x 1.2) to reddish at the
        // right, and are neutral in the middle.
        c = {base * (0.8f + 0.4f * t), base, base * (1.2f - 0.4f * t)};
      }
      const size_t i = static_cast<size_t>(y) * kFrameWidth + x;
      planes_[0][i] = c.r;
      planes_[1][i] = c.g;
      planes_[2][i] = c.b;
    }
  }
}

void Scene::SetRowReuse(bool on) {
  reuse_ = on;
  ForgetRows();
}

// Only the keys are reset; the buffers keep their size. A default key has source row -1, which no
// real row matches, so the next use draws the row again.
void Scene::ForgetRows() {
  for (auto& kept : kept_) std::fill(kept.keys.begin(), kept.keys.end(), RowKey{});
}

// The light is 1 + depth x cos(wt) at twice the mains frequency, and its integral over the
// exposure gives the difference of sines. At 50 Hz an exposure of 0.01 s spans one full period, so
// the sines cancel and the result is 1.0.
double Scene::RowLight(double rowEnd, double exposure) const {
  if (config_.mainsHz <= 0 || exposure <= 0) return 1.0;
  const double w = 2.0 * kPi * 2.0 * config_.mainsHz;
  return 1.0 + kFlickerDepth * (std::sin(w * rowEnd) - std::sin(w * (rowEnd - exposure))) / (w * exposure);
}

void Scene::Render(int64_t captureTime, uint64_t frameNumber, const SensorImaging& imaging,
                   const std::array<double, 3>& bridgeGains, RenderedFrame* out) {
  BridgeImaging bridge;
  bridge.channelGains = bridgeGains;
  Render(captureTime, frameNumber, imaging, bridge, out);
}

void Scene::DrawRow(const PixelPipeline& pipeline, int y, int pattern, const RowKey& key, const DiscRow& disc,
                    uint8_t* outY, uint8_t* outCb, uint8_t* outCr, RowSums* sums) const {
  constexpr int W = kFrameWidth;
  // The sensor's noise, -2..+2 codes per channel.
  int8_t noise[3][W];
  if (!config_.noise || config_.kind == SceneKind::Uniform) {
    std::memset(noise, 0, sizeof noise);
  } else {
    // Seeded by the output row, not the scene row, so the noise stays in place on the sensor when
    // the picture is flipped. Equal seed, pattern and row give equal noise, which is what lets a
    // kept row stand in for a drawn one.
    uint32_t rng = Mix(seed_ ^ static_cast<uint64_t>(pattern), static_cast<uint64_t>(y));
    for (int x = 0; x < W; ++x) {
      rng ^= rng << 13;
      rng ^= rng >> 17;
      rng ^= rng << 5;
      const auto& n = kNoiseOf[rng & 511];
      noise[0][x] = n[0];
      noise[1][x] = n[1];
      noise[2][x] = n[2];
    }
  }
  uint8_t rgb[3][W];
  const size_t rowStart = static_cast<size_t>(key.sourceRow) * W;
  for (int c = 0; c < 3; ++c) {
    const float* p = &planes_[c][rowStart];
    float reversed[W];
    if (key.mirror) {
      for (int x = 0; x < W; ++x) reversed[x] = p[W - 1 - x];
      p = reversed;
    }
    const float m = key.scale[c];
    const int8_t* n = noise[c];
    uint8_t* o = rgb[c];
    // The scale already contains the 255, and adding 0.5 rounds: 0.5 x 255 + 0.5 gives 128.
    // Clamping after the noise keeps dark and overexposed pixels from wrapping around in 8 bits.
    for (int x = 0; x < W; ++x) o[x] = static_cast<uint8_t>(Clamp255(static_cast<int>(p[x] * m + 0.5f) + n[x]));
  }
  if (disc.crosses) {
    for (int sx = std::max(0, disc.x - kDiscRadius); sx <= std::min(W - 1, disc.x + kDiscRadius); ++sx) {
      const int dx = sx - disc.x;
      const int d2 = dx * dx + disc.dy * disc.dy;
      if (d2 >= kDiscRadius * kDiscRadius) continue;
      const bool core = d2 < 12 * 12;
      const float colour[3] = {core ? 0.05f : 0.95f, core ? 0.05f : 0.92f, core ? 0.05f : 0.88f};
      // The disc is placed in scene columns, while the row is already mirrored: scene column 100
      // lands in output column 539.
      const int x = key.mirror ? W - 1 - sx : sx;
      for (int c = 0; c < 3; ++c) {
        rgb[c][x] = static_cast<uint8_t>(Clamp255(static_cast<int>(colour[c] * key.scale[c] + 0.5f) + noise[c][x]));
      }
    }
  }
  *sums = RowSums{};
  // Summed after the disc is painted and before the pipeline, so the values are still linear.
  for (int c = 0; c < 3; ++c) {
    uint32_t sum = 0;
    for (int x = 0; x < W; ++x) sum += rgb[c][x];
    sums->rgb[c] = sum;
  }
  pipeline.Row(rgb[0], rgb[1], rgb[2], W, outY, outCb, outCr, sums->thirds.data(), sums->windows.data());
}

void Scene::Render(int64_t captureTime, uint64_t frameNumber, const SensorImaging& imaging,
                   const BridgeImaging& bridge, RenderedFrame* out) {
  constexpr int W = kFrameWidth;
  constexpr int H = kFrameHeight;
  constexpr int CW = W / 2;
  out->number = frameNumber;
  out->captureTime = captureTime;
  out->imaging = imaging;
  Picture& pic = out->picture;
  pic.y.resize(static_cast<size_t>(W) * H);
  pic.cb.resize(static_cast<size_t>(CW) * H);
  pic.cr.resize(static_cast<size_t>(CW) * H);

  // The pipeline's tables follow the bridge's settings; kept rows drawn with other settings go.
  std::unique_ptr<PixelPipeline> fresh;
  const PixelPipeline* pipeline = nullptr;
  if (reuse_) {
    // Kept rows are pipeline output, so new bridge settings make all of them stale along with the
    // tables.
    if (!pipelineSettings_ || !(*pipelineSettings_ == bridge)) {
      pipeline_ = std::make_unique<PixelPipeline>(bridge);
      pipelineSettings_ = bridge;
      ForgetRows();
    }
    pipeline = pipeline_.get();
  } else {
    fresh = std::make_unique<PixelPipeline>(bridge);
    pipeline = fresh.get();
  }

  const double t = captureTime / kHostUnitsPerSecond;
  // With light 1.0, 0.02 s at gain 1 gives a scale of 1.0. In standby the scale is 0 and only
  // noise remains.
  const double exposureScale =
      imaging.standby ? 0.0 : config_.light * imaging.exposureSeconds * imaging.gain / kFullScaleExposure;
  double channel[3];
  for (int c = 0; c < 3; ++c) channel[c] = config_.cast[c] * imaging.colourGain[c] * bridge.channelGains[c] * 255.0;

  // The disc moves on a Lissajous path over the chart.
  const bool disc = config_.kind == SceneKind::BuiltIn;
  const int discX = static_cast<int>(W / 2 + 230 * std::cos(2 * kPi * kDiscHz * t));
  const int discY = static_cast<int>(H / 2 + 170 * std::sin(2 * kPi * kDiscHz * 1.3 * t));
  // The sensor's noise cycles through a few fixed patterns: successive pictures differ, and the
  // rows of a still scene repeat every few pictures.
  const bool noise = config_.noise && config_.kind != SceneKind::Uniform;
  // Without noise all pictures share pattern 0, so an unchanged row can be reused from the very
  // next picture; with noise, only five pictures later.
  const int pattern = noise ? static_cast<int>(frameNumber % kNoisePatterns) : 0;
  KeptRows* kept = nullptr;
  if (reuse_) {
    if (kept_.empty()) kept_.resize(kNoisePatterns);
    kept = &kept_[pattern];
    if (kept->keys.empty()) {
      kept->y.resize(pic.y.size());
      kept->cb.resize(pic.cb.size());
      kept->cr.resize(pic.cr.size());
      kept->keys.resize(H);
      kept->sums.resize(H);
    }
  }

  RowSums total;
  uint64_t areaSum[9] = {};
  for (int y = 0; y < H; ++y) {
    RowKey key;
    key.sourceRow = imaging.flip ? H - 1 - y : y;
    key.mirror = imaging.mirror;
    // Rolling shutter: the last row ends its exposure at the capture time, row 0 ends 479 row
    // times earlier. Mains flicker therefore shows as horizontal bands.
    const double rowEnd = t - (H - 1 - y) * imaging.rowSeconds;
    const double rowScale = exposureScale * RowLight(rowEnd, imaging.exposureSeconds);
    for (int c = 0; c < 3; ++c) key.scale[c] = static_cast<float>(rowScale * channel[c]);
    DiscRow discRow;
    // Measured in scene rows, so a flipped picture shows the disc flipped too.
    discRow.dy = key.sourceRow - discY;
    discRow.x = discX;
    discRow.crosses = disc && discRow.dy > -kDiscRadius && discRow.dy < kDiscRadius;

    uint8_t* outY = &pic.y[static_cast<size_t>(y) * W];
    uint8_t* outCb = &pic.cb[static_cast<size_t>(y) * CW];
    uint8_t* outCr = &pic.cr[static_cast<size_t>(y) * CW];
    RowSums sums;
    // Rows under the disc are drawn straight into the output and leave the kept copy alone, so it
    // can be used again once the disc has moved on.
    if (kept && !discRow.crosses) {
      uint8_t* keptY = &kept->y[static_cast<size_t>(y) * W];
      uint8_t* keptCb = &kept->cb[static_cast<size_t>(y) * CW];
      uint8_t* keptCr = &kept->cr[static_cast<size_t>(y) * CW];
      // The scales are compared exactly, so the slightest change of light or gain redraws the row.
      if (kept->keys[y] == key) {
        ++counts_.rowsReused;
      } else {
        DrawRow(*pipeline, y, pattern, key, discRow, keptY, keptCb, keptCr, &kept->sums[y]);
        kept->keys[y] = key;
        ++counts_.rowsDrawn;
      }
      std::memcpy(outY, keptY, W);
      std::memcpy(outCb, keptCb, CW);
      std::memcpy(outCr, keptCr, CW);
      sums = kept->sums[y];
    } else {
      DrawRow(*pipeline, y, pattern, key, discRow, outY, outCb, outCr, &sums);
      ++counts_.rowsDrawn;
    }

    const int areaRow = (y * 3) / H;
    for (int k = 0; k < 3; ++k) areaSum[areaRow * 3 + k] += sums.thirds[k];
    for (int c = 0; c < 3; ++c) total.rgb[c] += sums.rgb[c];
    for (int w = 0; w < 2; ++w) {
      for (int c = 0; c < 3; ++c) total.windows[w].rgb[c] += sums.windows[w].rgb[c];
      total.windows[w].pixels += sums.windows[w].pixels;
    }
  }

  PictureMeasures& m = out->measures;
  uint64_t totalY = 0;
  for (int a = 0; a < 9; ++a) {
    // Pixel x belongs to column floor(3x / W): the columns are [ceil(kW/3), ceil((k+1)W/3)).
    auto firstOf = [](int k, int n) { return (k * n + 2) / 3; };
    // 640 does not divide by three: the columns are 214, 213 and 213 pixels wide, while the rows
    // are 160 each.
    const int cols = firstOf(a % 3 + 1, W) - firstOf(a % 3, W);
    const int rows = firstOf(a / 3 + 1, H) - firstOf(a / 3, H);
    m.areaMeanY[a] = static_cast<double>(areaSum[a]) / (static_cast<double>(cols) * rows);
    totalY += areaSum[a];
  }
  const double pixels = static_cast<double>(W) * H;
  // Taken from the raw sums, because averaging the nine means would weight the unequal areas
  // alike.
  m.meanY = totalY / pixels;
  for (int c = 0; c < 3; ++c) m.meanRgb[c] = total.rgb[c] / pixels;
  m.colourWindows = total.windows;
}

}  // namespace sim
