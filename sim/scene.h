// What the camera looks at, and how the light reaches the bridge's output: reflectances of a
// 640x480 scene, lit by a light of configurable level, colour and mains flicker, exposed by the
// sensor's rolling shutter for its exposure time at its gains, then through the bridge's pixel
// pipeline (channel gains, tone curve, colour matrix, edge enhancement) into YCbCr 4:2:2.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/bridge_pipeline.h"
#include "sim/sensors/sensor_model.h"
#include "sim/sim_config.h"

namespace sim {

constexpr int kFrameWidth = 640;
constexpr int kFrameHeight = 480;
// Exposure product (seconds x gain) at which reflectance 1.0 under nominal light reaches full scale.
constexpr double kFullScaleExposure = 0.02;
// Depth of the mains flicker of the light (fraction of the mean level).
constexpr double kFlickerDepth = 0.35;

// The bridge's picture: Y at full resolution, Cb and Cr at half horizontal resolution.
struct Picture {
  std::vector<uint8_t> y;   // kFrameWidth x kFrameHeight
  std::vector<uint8_t> cb;  // kFrameWidth / 2 x kFrameHeight
  std::vector<uint8_t> cr;
};

// Measurements of a rendered picture: what the header statistics and the tests' truth come from.
struct PictureMeasures {
  std::array<double, 9> areaMeanY{};   // output luminance, 3x3 grid, row by row from the top left
  double meanY = 0;
  std::array<double, 3> meanRgb{};     // linear R, G, B after the channel gains, whole picture
  std::array<ColourWindowSums, 2> colourWindows{};  // the bridge's two colour detection windows
};

struct RenderedFrame {
  uint64_t number = 0;
  int64_t captureTime = 0;
  Picture picture;
  PictureMeasures measures;
  SensorImaging imaging;
};

class Scene {
 public:
  // Builds the scene's reflectances; false with a message when a picture cannot be loaded.
  bool Init(const SceneConfig& config, uint64_t seed, std::string* error);
  void SetLight(double light) { config_.light = light; }
  void SetMainsHz(int hz) { config_.mainsHz = hz; }
  void SetCast(const std::array<double, 3>& cast) { config_.cast = cast; }
  const SceneConfig& Config() const { return config_; }

  // `captureTime` in host units: the moment the last row was read out.
  void Render(int64_t captureTime, uint64_t frameNumber, const SensorImaging& imaging, const BridgeImaging& bridge,
              RenderedFrame* out) const;
  // With the bridge's pipeline at power-on but for its channel gains.
  void Render(int64_t captureTime, uint64_t frameNumber, const SensorImaging& imaging,
              const std::array<double, 3>& bridgeGains, RenderedFrame* out) const;

 private:
  void BuildChart();
  float Reflectance(int x, int y, int c) const { return base_[(static_cast<size_t>(y) * kFrameWidth + x) * 3 + c]; }
  // Average light over one row's exposure window relative to the mean level.
  double RowLight(double rowEnd, double exposure) const;

  SceneConfig config_;
  uint64_t seed_ = 1;
  std::vector<float> base_;  // interleaved RGB reflectances
};

}  // namespace sim
