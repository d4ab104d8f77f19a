// Colour conversion with 9 fractional bits (ITU-R BT.601 full range):
//   B = Y + 1.772 (Cb - 128), G = Y - 0.714 (Cr - 128) - 0.344 (Cb - 128), R = Y + 1.402 (Cr - 128).
// Each channel is 512 Y + t clamped to 0..255 x 512 and shifted down by 9. Since 512 Y is a whole
// multiple of 512, that equals Y + (t >> 9) clamped to 0..255: the chroma term is computed once per
// 2 x 2 pixels and each pixel needs one addition and one clamp.
#include "driver/decode/color_convert.h"

#include "driver/decode/byte_copy.h"
#include "driver/decode/color_convert_simd.h"
#include "driver/decode/cpu_features.h"

namespace {

constexpr int32_t kCbToB = 907;  // 1.772 x 512
constexpr int32_t kCrToG = 365;  // 0.714 x 512
constexpr int32_t kCbToG = 176;  // 0.344 x 512
constexpr int32_t kCrToR = 717;  // 1.402 x 512
constexpr int kColorBits = 9;
constexpr UCHAR kGrey = 127;

inline UCHAR ClampSample(int32_t v) { return static_cast<UCHAR>(v < 0 ? 0 : v > 255 ? 255 : v); }

struct Planes {
  const UCHAR* y;
  const UCHAR* u;
  const UCHAR* v;
  LONG stride;        // luminance
  LONG chromaStride;  // chrominance
};

// The window origins in each plane.
Planes WindowPlanes(const ScalerState* s, const UCHAR* picture) {
  const LONG stride = s->pictureWidth;
  const LONG chromaStride = stride / 2;
  const UCHAR* u = picture + static_cast<SIZE_T>(stride) * s->pictureHeight;
  const UCHAR* v = u + static_cast<SIZE_T>(chromaStride) * (s->pictureHeight / 2);
  Planes p;
  p.y = picture + static_cast<SIZE_T>(s->windowY) * stride + s->windowX;
  p.u = u + static_cast<SIZE_T>(s->windowY / 2) * chromaStride + s->windowX / 2;
  p.v = v + static_cast<SIZE_T>(s->windowY / 2) * chromaStride + s->windowX / 2;
  p.stride = stride;
  p.chromaStride = chromaStride;
  return p;
}

// Copies `count` samples taken every `step` source samples, reversed when mirrored.
inline void SampleRow(const UCHAR* source, LONG step, LONG count, UCHAR* out, bool mirror) {
  if (!mirror) {
    if (step == 1) {
      CopyBytes(out, source, count);
      return;
    }
    for (LONG x = 0; x < count; ++x) out[x] = source[x * step];
    return;
  }
  for (LONG x = 0; x < count; ++x) out[count - 1 - x] = source[x * step];
}

inline void StorePixel(UCHAR* out, int32_t y, int32_t b, int32_t g, int32_t r) {
  out[0] = ClampSample(y + b);
  out[1] = ClampSample(y + g);
  out[2] = ClampSample(y + r);
}

// Output row pairs [firstPair, endPair): rows 2 k and 2 k + 1 share chroma row k.
// vectorLevel: 0 portable, 1 SSSE3, 2 AVX2 then SSSE3 for a remaining 16 pixels.
void ConvertRgb24Pairs(const ScalerState* scaler, const UCHAR* picture, UCHAR* output, bool mirror, bool flip,
                       LONG firstPair, LONG endPair, int vectorLevel) {
  const Planes p = WindowPlanes(scaler, picture);
  const LONG step = 1 << scaler->shift;
  const LONG width = scaler->outputWidth;
  const LONG height = scaler->outputHeight;
  const SIZE_T rowBytes = static_cast<SIZE_T>(width) * 3;
  // Pixel x of a row lands at byte offset x * pixelStep from the row's first written pixel.
  const ptrdiff_t pixelStep = mirror ? -3 : 3;
  for (LONG y = 2 * firstPair; y < 2 * endPair && y < height; y += 2) {
    const UCHAR* y0 = p.y + static_cast<SIZE_T>(y) * step * p.stride;
    const UCHAR* y1 = y0 + static_cast<SIZE_T>(step) * p.stride;
    const UCHAR* u = p.u + static_cast<SIZE_T>(y / 2) * step * p.chromaStride;
    const UCHAR* v = p.v + static_cast<SIZE_T>(y / 2) * step * p.chromaStride;
    const LONG row0 = flip ? height - 1 - y : y;
    const LONG row1 = flip ? row0 - 1 : row0 + 1;
    UCHAR* line0 = output + static_cast<SIZE_T>(row0) * rowBytes;
    UCHAR* line1 = output + static_cast<SIZE_T>(row1) * rowBytes;
    LONG x = 0;
    if (vectorLevel >= 2 && step == 1) x = ConvertRowPairAvx2(y0, y1, u, v, line0, line1, width, mirror);
    if (vectorLevel >= 1 && step == 1 && x < width) {
      // The pixels from x on form a row of width - x pixels whose mirrored output starts at the
      // line's start.
      const SIZE_T at = mirror ? 0 : static_cast<SIZE_T>(x) * 3;
      x += ConvertRowPairSsse3(y0 + x, y1 + x, u + x / 2, v + x / 2, line0 + at, line1 + at, width - x, mirror);
    }
    UCHAR* out0 = line0 + (mirror ? rowBytes - 3 : 0);
    UCHAR* out1 = line1 + (mirror ? rowBytes - 3 : 0);
    for (; x < width; x += 2) {
      const int32_t cb = u[(x / 2) * step] - 128;
      const int32_t cr = v[(x / 2) * step] - 128;
      const int32_t b = (kCbToB * cb) >> kColorBits;
      const int32_t g = (-kCrToG * cr - kCbToG * cb) >> kColorBits;
      const int32_t r = (kCrToR * cr) >> kColorBits;
      const LONG sx0 = x * step;
      const LONG sx1 = sx0 + step;
      StorePixel(out0 + x * pixelStep, y0[sx0], b, g, r);
      StorePixel(out0 + (x + 1) * pixelStep, y0[sx1], b, g, r);
      StorePixel(out1 + x * pixelStep, y1[sx0], b, g, r);
      StorePixel(out1 + (x + 1) * pixelStep, y1[sx1], b, g, r);
    }
  }
}

// The same pairs as planes: two luminance rows and one row of each chroma plane per pair.
void ConvertI420Pairs(const ScalerState* scaler, const UCHAR* picture, UCHAR* output, bool mirror, bool flip,
                      LONG firstPair, LONG endPair) {
  const Planes p = WindowPlanes(scaler, picture);
  const LONG step = 1 << scaler->shift;
  const LONG width = scaler->outputWidth;
  const LONG height = scaler->outputHeight;
  const LONG chromaWidth = width / 2;
  const LONG chromaHeight = height / 2;
  UCHAR* outY = output;
  UCHAR* outU = outY + static_cast<SIZE_T>(width) * height;
  UCHAR* outV = outU + static_cast<SIZE_T>(chromaWidth) * chromaHeight;
  for (LONG k = firstPair; k < endPair && 2 * k < height; ++k) {
    for (LONG y = 2 * k; y < 2 * k + 2 && y < height; ++y) {
      const LONG outRow = flip ? height - 1 - y : y;
      SampleRow(p.y + static_cast<SIZE_T>(y) * step * p.stride, step, width,
                outY + static_cast<SIZE_T>(outRow) * width, mirror);
    }
    if (k >= chromaHeight) continue;
    const LONG outRow = flip ? chromaHeight - 1 - k : k;
    const SIZE_T source = static_cast<SIZE_T>(k) * step * p.chromaStride;
    SampleRow(p.u + source, step, chromaWidth, outU + static_cast<SIZE_T>(outRow) * chromaWidth, mirror);
    SampleRow(p.v + source, step, chromaWidth, outV + static_cast<SIZE_T>(outRow) * chromaWidth, mirror);
  }
}

LONG PairCount(const ScalerState* scaler) { return (scaler->outputHeight + 1) / 2; }

}  // namespace

SIZE_T OutputImageSize(const ScalerState* scaler, LONG outputFormat) {
  const SIZE_T pixels = static_cast<SIZE_T>(scaler->outputWidth) * scaler->outputHeight;
  return outputFormat == OutputFormatRgb24 ? pixels * 3 : pixels * 3 / 2;
}

void FillOutputGrey(const ScalerState* scaler, LONG outputFormat, UCHAR* output) {
  FillBytes(output, kGrey, OutputImageSize(scaler, outputFormat));
}

void ConvertToI420(const ScalerState* scaler, const UCHAR* picture, UCHAR* output, bool mirror, bool flip) {
  ConvertI420Pairs(scaler, picture, output, mirror, flip, 0, PairCount(scaler));
}

void ConvertToRgb24Scalar(const ScalerState* scaler, const UCHAR* picture, UCHAR* output, bool mirror, bool flip) {
  ConvertRgb24Pairs(scaler, picture, output, mirror, flip, 0, PairCount(scaler), 0);
}

void ConvertToRgb24(const ScalerState* scaler, const UCHAR* picture, UCHAR* output, bool mirror, bool flip) {
  const VectorSection vectors;
  ConvertRgb24Pairs(scaler, picture, output, mirror, flip, 0, PairCount(scaler), vectors.Level());
}

LONG OutputRowPairs(const ScalerState* scaler) { return PairCount(scaler); }

LONG FirstSourceRowOfPair(const ScalerState* scaler, LONG pair) {
  const LONG step = 1 << scaler->shift;
  // Its first luminance row, and the first of the two luminance rows its chroma row covers.
  const LONG luminance = scaler->windowY + 2 * pair * step;
  const LONG chrominance = 2 * (scaler->windowY / 2 + pair * step);
  return luminance < chrominance ? luminance : chrominance;
}

void ConvertRowPairs(const ScalerState* scaler, LONG outputFormat, const UCHAR* picture, UCHAR* output, bool mirror,
                     bool flip, LONG firstPair, LONG endPair, int vectorLevel) {
  if (outputFormat == OutputFormatRgb24)
    ConvertRgb24Pairs(scaler, picture, output, mirror, flip, firstPair, endPair, vectorLevel);
  else
    ConvertI420Pairs(scaler, picture, output, mirror, flip, firstPair, endPair);
}
