// The bridge's pixel pipeline between the sensor and the compressor, as the chip runs it: channel
// gains on the sensor's RGB, the colour-detection statistics on those linear values, the 17-point
// tone curve on each channel, the 3x3 colour matrix with its offsets into YCbCr 4:2:2, and the edge
// enhancement on the luminance. Every parameter is what the registers hold (see BridgeRegisters).
#pragma once

#include <array>
#include <cstdint>

namespace sim {

// One signed chroma window of the colour detection: a pixel pair counts when its Cb and Cr
// (centred on zero) lie within the bounds, both ends included.
struct ChromaWindow {
  int cbHigh = 127;
  int cbLow = -128;
  int crHigh = 127;
  int crLow = -128;
  bool operator==(const ChromaWindow&) const = default;
};

// The pipeline's parameters decoded from the registers; the defaults are the chip's power-on state.
struct BridgeImaging {
  BridgeImaging() = default;  // not an aggregate: a bare {r, g, b} means channel gains (Scene::Render)
  std::array<double, 3> channelGains = {1.0, 1.0, 1.0};  // red, green, blue
  // Tone curve: point k is the output for input 16k (the last point for input 255).
  std::array<uint8_t, 17> tonePoints = {0, 16, 32, 48, 64, 80, 96, 112, 128, 144, 160, 176, 192, 208, 224, 240, 255};
  // Rows Y, Cb, Cr by columns R, G, B, in 64ths.
  std::array<int, 9> matrix = {19, 38, 7, -11, -21, 32, 32, -27, -5};
  std::array<int, 3> offsets = {0, 0, 0};  // added to Y, Cb, Cr
  int sharpness = 0;                       // edge gain (code - 32) / 32 above 32, none up to 32
  // Pixel pairs with a mean luminance in lumaLow..lumaHigh count towards the colour windows.
  int lumaLow = 0;
  int lumaHigh = 255;
  std::array<ChromaWindow, 2> windows{};
  bool operator==(const BridgeImaging&) const = default;
};

// Sums the colour detection gathers over one picture.
struct ColourWindowSums {
  std::array<uint64_t, 3> rgb{};  // linear R, G, B after the channel gains
  uint64_t pixels = 0;
};

// The pipeline set up for one picture: tables computed once from the parameters.
class PixelPipeline {
 public:
  explicit PixelPipeline(const BridgeImaging& imaging);

  // One row of linear 8-bit R, G, B (after the channel gains) of `width` pixels (even) to Y at full
  // and Cb, Cr at half horizontal resolution. Adds the row's luminance per third of the width to
  // `thirdSums` and its colour detection to `windows`.
  void Row(const uint8_t* r, const uint8_t* g, const uint8_t* b, int width, uint8_t* y, uint8_t* cb, uint8_t* cr,
           uint64_t thirdSums[3], ColourWindowSums windows[2]) const;

 private:
  // Tone curve folded into each matrix coefficient: term[row][column][input level].
  int term_[3][3][256];
  std::array<int, 3> offsets_;
  int edgeGain_;
  int lumaLow_, lumaHigh_;
  std::array<ChromaWindow, 2> windows_;
};

}  // namespace sim
