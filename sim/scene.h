// What the camera looks at, and how the light reaches the bridge's output: reflectances of a
// 640x480 scene, lit by a light of configurable level, colour and mains flicker, exposed by the
// sensor's rolling shutter for its exposure time at its gains, then through the bridge's pixel
// pipeline (channel gains, tone curve, colour matrix, edge enhancement) into YCbCr 4:2:2.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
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
  // The quantisation tables (zig-zag order) of the bank the compressor coded the picture with.
  std::array<uint8_t, 64> lumaTable{};
  std::array<uint8_t, 64> chromaTable{};
  // Whether the picture reached the USB stream: not when the bridge lost or skipped the frame, or
  // sent padding in its place.
  bool sent = false;
};

class Scene {
 public:
  // Builds the scene's reflectances; false with a message when a picture cannot be loaded.
  bool Init(const SceneConfig& config, uint64_t seed, std::string* error);
  void SetLight(double light) { config_.light = light; }
  void SetMainsHz(int hz) { config_.mainsHz = hz; }
  void SetCast(const std::array<double, 3>& cast) { config_.cast = cast; }
  const SceneConfig& Config() const { return config_; }
  // With reuse on (the default), rows that nothing moving crosses are kept per noise pattern and
  // reused while their light, gains, mounting and the bridge's settings stay the same; off, every
  // row is drawn from the reflectances. The pictures are the same either way.
  void SetRowReuse(bool on);
  struct RowCounts {
    uint64_t rowsDrawn = 0;
    uint64_t rowsReused = 0;
  };
  const RowCounts& Counts() const { return counts_; }

  // `captureTime` in host units: the moment the last row was read out.
  void Render(int64_t captureTime, uint64_t frameNumber, const SensorImaging& imaging, const BridgeImaging& bridge,
              RenderedFrame* out);
  // With the bridge's pipeline at power-on but for its channel gains.
  void Render(int64_t captureTime, uint64_t frameNumber, const SensorImaging& imaging,
              const std::array<double, 3>& bridgeGains, RenderedFrame* out);

 private:
  // What one row of the bridge's output is made from, besides the bridge's settings and the noise
  // pattern: the scene row it shows, which way round, and the light times the gains per channel.
  struct RowKey {
    int sourceRow = -1;  // -1: nothing kept
    bool mirror = false;
    std::array<float, 3> scale{};
    bool operator==(const RowKey&) const = default;
  };
  // A row's share of the picture's measures.
  struct RowSums {
    std::array<uint64_t, 3> thirds{};  // luminance per third of the width
    std::array<uint64_t, 3> rgb{};     // linear R, G, B after the channel gains
    std::array<ColourWindowSums, 2> windows{};
  };
  // The moving disc as it crosses one row.
  struct DiscRow {
    bool crosses = false;
    int x = 0;   // centre column in the scene
    int dy = 0;  // this row's distance from the centre
  };
  // Rows kept for one noise pattern, and what each was made from.
  struct KeptRows {
    std::vector<uint8_t> y, cb, cr;
    std::vector<RowKey> keys;
    std::vector<RowSums> sums;
  };

  void BuildChart();
  // Average light over one row's exposure window relative to the mean level.
  double RowLight(double rowEnd, double exposure) const;
  void DrawRow(const PixelPipeline& pipeline, int y, int pattern, const RowKey& key, const DiscRow& disc, uint8_t* outY,
               uint8_t* outCb, uint8_t* outCr, RowSums* sums) const;
  void ForgetRows();

  SceneConfig config_;
  uint64_t seed_ = 1;
  std::array<std::vector<float>, 3> planes_;  // R, G, B reflectances, row by row

  bool reuse_ = true;
  std::optional<BridgeImaging> pipelineSettings_;  // what `pipeline_` was built from
  std::unique_ptr<PixelPipeline> pipeline_;
  std::vector<KeptRows> kept_;  // one per noise pattern, filled as pictures are drawn
  RowCounts counts_;
};

}  // namespace sim
