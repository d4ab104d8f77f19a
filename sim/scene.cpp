#include "sim/scene.h"

#include <algorithm>
#include <cmath>

#include "sim/picture_file.h"

namespace sim {
namespace {

constexpr double kPi = 3.14159265358979323846;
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
constexpr double kDiscHz = 0.25;

inline uint32_t Mix(uint64_t a, uint64_t b) {
  uint64_t z = a * 0x9E3779B97F4A7C15ull + b + 0x632BE59BD9B4E019ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return static_cast<uint32_t>(z ^ (z >> 31)) | 1u;
}

inline int Clamp255(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

}  // namespace

bool Scene::Init(const SceneConfig& config, uint64_t seed, std::string* error) {
  config_ = config;
  seed_ = seed;
  base_.assign(static_cast<size_t>(kFrameWidth) * kFrameHeight * 3, 0.5f);
  switch (config.kind) {
    case SceneKind::BuiltIn:
      BuildChart();
      return true;
    case SceneKind::Uniform:
      std::fill(base_.begin(), base_.end(), static_cast<float>(std::clamp(config.uniformLevel, 0.0, 1.0)));
      return true;
    case SceneKind::Picture: {
      RgbImage image;
      if (!LoadPictureFile(config.picturePath, &image, error)) return false;
      base_ = ResizeImage(image, kFrameWidth, kFrameHeight).rgb;
      return true;
    }
  }
  return true;
}

void Scene::BuildChart() {
  for (int y = 0; y < kFrameHeight; ++y) {
    for (int x = 0; x < kFrameWidth; ++x) {
      Rgb c;
      if (y < 192) {
        c = kBars[x / (kFrameWidth / 8)];
      } else if (y < 288) {
        const float v = 0.04f + 0.92f * x / (kFrameWidth - 1);
        c = {v, v, v};
      } else {
        const bool dark = ((x / 40) + (y / 40)) % 2 == 0;
        const float base = dark ? 0.22f : 0.62f;
        const float t = static_cast<float>(x) / kFrameWidth;
        c = {base * (0.8f + 0.4f * t), base, base * (1.2f - 0.4f * t)};
      }
      float* p = &base_[(static_cast<size_t>(y) * kFrameWidth + x) * 3];
      p[0] = c.r;
      p[1] = c.g;
      p[2] = c.b;
    }
  }
}

double Scene::RowLight(double rowEnd, double exposure) const {
  if (config_.mainsHz <= 0 || exposure <= 0) return 1.0;
  const double w = 2.0 * kPi * 2.0 * config_.mainsHz;
  return 1.0 + kFlickerDepth * (std::sin(w * rowEnd) - std::sin(w * (rowEnd - exposure))) / (w * exposure);
}

void Scene::Render(int64_t captureTime, uint64_t frameNumber, const SensorImaging& imaging,
                   const std::array<double, 3>& bridgeGains, RenderedFrame* out) const {
  BridgeImaging bridge;
  bridge.channelGains = bridgeGains;
  Render(captureTime, frameNumber, imaging, bridge, out);
}

void Scene::Render(int64_t captureTime, uint64_t frameNumber, const SensorImaging& imaging,
                   const BridgeImaging& bridge, RenderedFrame* out) const {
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
  const PixelPipeline pipeline(bridge);

  const double t = captureTime / kHostUnitsPerSecond;
  const double exposureScale =
      imaging.standby ? 0.0 : config_.light * imaging.exposureSeconds * imaging.gain / kFullScaleExposure;
  double channel[3];
  for (int c = 0; c < 3; ++c) channel[c] = config_.cast[c] * imaging.colourGain[c] * bridge.channelGains[c] * 255.0;

  // The disc moves on a Lissajous path over the chart.
  const bool disc = config_.kind == SceneKind::BuiltIn;
  const int discX = static_cast<int>(W / 2 + 230 * std::cos(2 * kPi * kDiscHz * t));
  const int discY = static_cast<int>(H / 2 + 170 * std::sin(2 * kPi * kDiscHz * 1.3 * t));
  const bool noise = config_.noise && config_.kind != SceneKind::Uniform;

  uint64_t areaSum[9] = {};
  uint64_t rgbSum[3] = {};
  PictureMeasures& m = out->measures;
  m.colourWindows = {};
  int rowR[W], rowG[W], rowB[W];
  for (int y = 0; y < H; ++y) {
    const int sy = imaging.flip ? H - 1 - y : y;
    const double rowEnd = t - (H - 1 - y) * imaging.rowSeconds;
    const double rowScale = exposureScale * RowLight(rowEnd, imaging.exposureSeconds);
    const float mr = static_cast<float>(rowScale * channel[0]);
    const float mg = static_cast<float>(rowScale * channel[1]);
    const float mb = static_cast<float>(rowScale * channel[2]);
    uint32_t rng = Mix(seed_ ^ frameNumber, static_cast<uint64_t>(y));
    const int dy = sy - discY;
    const bool discRow = disc && dy > -kDiscRadius && dy < kDiscRadius;
    uint64_t rowRgb[3] = {};
    for (int x = 0; x < W; ++x) {
      const int sx = imaging.mirror ? W - 1 - x : x;
      const float* p = &base_[(static_cast<size_t>(sy) * W + sx) * 3];
      float r = p[0], g = p[1], b = p[2];
      if (discRow) {
        const int dx = sx - discX;
        const int d2 = dx * dx + dy * dy;
        if (d2 < kDiscRadius * kDiscRadius) {
          const bool core = d2 < 12 * 12;
          r = core ? 0.05f : 0.95f;
          g = core ? 0.05f : 0.92f;
          b = core ? 0.05f : 0.88f;
        }
      }
      int nr = 0, ng = 0, nb = 0;
      if (noise) {
        rng ^= rng << 13;
        rng ^= rng >> 17;
        rng ^= rng << 5;
        nr = static_cast<int>(rng & 3) - 1 - static_cast<int>((rng >> 2) & 1);
        ng = static_cast<int>((rng >> 3) & 3) - 1 - static_cast<int>((rng >> 5) & 1);
        nb = static_cast<int>((rng >> 6) & 3) - 1 - static_cast<int>((rng >> 8) & 1);
      }
      rowR[x] = Clamp255(static_cast<int>(r * mr + 0.5f) + nr);
      rowG[x] = Clamp255(static_cast<int>(g * mg + 0.5f) + ng);
      rowB[x] = Clamp255(static_cast<int>(b * mb + 0.5f) + nb);
      rowRgb[0] += static_cast<uint64_t>(rowR[x]);
      rowRgb[1] += static_cast<uint64_t>(rowG[x]);
      rowRgb[2] += static_cast<uint64_t>(rowB[x]);
    }
    for (int c = 0; c < 3; ++c) rgbSum[c] += rowRgb[c];
    uint64_t thirds[3] = {};
    pipeline.Row(rowR, rowG, rowB, W, &pic.y[static_cast<size_t>(y) * W], &pic.cb[static_cast<size_t>(y) * CW],
                 &pic.cr[static_cast<size_t>(y) * CW], thirds, m.colourWindows.data());
    const int areaRow = (y * 3) / H;
    for (int k = 0; k < 3; ++k) areaSum[areaRow * 3 + k] += thirds[k];
  }

  uint64_t totalY = 0;
  for (int a = 0; a < 9; ++a) {
    // Pixel x belongs to column floor(3x / W): the columns are [ceil(kW/3), ceil((k+1)W/3)).
    auto firstOf = [](int k, int n) { return (k * n + 2) / 3; };
    const int cols = firstOf(a % 3 + 1, W) - firstOf(a % 3, W);
    const int rows = firstOf(a / 3 + 1, H) - firstOf(a / 3, H);
    m.areaMeanY[a] = static_cast<double>(areaSum[a]) / (static_cast<double>(cols) * rows);
    totalY += areaSum[a];
  }
  const double pixels = static_cast<double>(W) * H;
  m.meanY = totalY / pixels;
  for (int c = 0; c < 3; ++c) m.meanRgb[c] = rgbSum[c] / pixels;
}

}  // namespace sim
