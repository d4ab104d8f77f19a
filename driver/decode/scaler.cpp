/*
 * Prepares the picture between decoding and output conversion: checks the scaling geometry, lays
 * out uncompressed frames as grey pictures and enlarges the window inside the picture buffer.
 * SetScaling has to succeed first, because EnlargeInPlace takes its positions, weights and row
 * offsets from the tables stored there. PadWindow belongs after decoding and before the
 * enlargement, which reads a right and a lower neighbour for its samples. Working in place
 * dictates a backward order, with row 0 and column 0 rebuilt from copies in ScalerState that the
 * three planes use in turn.
 */
#include "driver/decode/scaler.h"

#include "driver/decode/byte_copy.h"
#include "driver/decode/jpeg_core.h"

namespace {

// Bilinear weights have 7 fractional bits in each direction.
constexpr LONG kWeightOne = 128;
constexpr LONG kWeightShift = 14;
constexpr UCHAR kNeutralChroma = 128;

struct StepTables {
  LONG index[ScalerTileSize];
  LONG weight[ScalerTileSize];
};

// Output i samples source position 1 + (i - 1) * scale / 128; the weight applies to pixel
// index[i], the rest to its successor. With scale 96, i = 2 gives d = 96, index 1 and weight 32,
// so position 1.75; i = 5 gives d = 384, index 3 and weight 0, so exactly pixel 4. From i = 1 on,
// the position never exceeds i, which the in-place pass relies on.
void BuildSteps(LONG scale, StepTables* steps) {
  for (LONG i = 0; i < ScalerTileSize; ++i) {
    const LONG d = (i - 1) * scale;
    if (d < 0) {
      // Output 0 lies at 1 - scale / 128. The general formula would see a negative remainder here
      // and put the sample on pixel 1 instead.
      steps->index[i] = 0;
      steps->weight[i] = scale;
      continue;
    }
    const LONG f = d % kWeightOne;
    steps->index[i] = d / kWeightOne + (f > 0 ? 1 : 0);
    steps->weight[i] = f > 0 ? kWeightOne - f : 0;
  }
}

// Furthest source position (relative to the origin) that enlarging `length` output pixels reads: the
// right neighbour of the last tile's last sample. Earlier tiles read less: g(127) + 1 <= scale.
LONG LastSourceRead(LONG length, LONG scale, const LONG* stepIndex) {
  // For 1280 output pixels at scale 64 the last tile is 9 and the last index 127 with g = 63,
  // giving 9 * 64 + 63 + 1 = 640: one column past a 640-pixel source.
  const LONG lastTile = (length - 1) / ScalerTileSize;
  const LONG lastIndex = length - 1 - lastTile * ScalerTileSize;
  return lastTile * scale + stepIndex[lastIndex] + 1;
}

// wx weights the left pair and wy the upper pair. The four products of weights add up to 128 * 128
// = 2^14, so the shifted result stays within 0..255; fractions are cut off, not rounded. With wy =
// 0, wx = 32, bl = 100 and br = 200 the result is 175.
inline UCHAR Blend(LONG tl, LONG tr, LONG bl, LONG br, LONG wx, LONG wy) {
  return static_cast<UCHAR>(((tr * wy + br * (kWeightOne - wy)) * (kWeightOne - wx) + (bl * (kWeightOne - wy) + tl * wy) * wx) >>
                            kWeightShift);
}

// Highest multiple of step below end.
inline LONG LastSample(LONG end, LONG step) { return (end - 1) & ~(step - 1); }

void EnlargePlane(ScalerState* s, UCHAR* plane, LONG stride, const LONG* rowOffset, LONG originX, LONG originY,
                  LONG width, LONG height) {
  const LONG c = s->scale;
  // Only rows and columns at multiples of step are computed; the pixels between them keep old
  // data. Tile-local multiples are also window multiples because the tile size is divisible by 4.
  const LONG step = 1 << s->shift;
  const LONG* g = s->stepIndex;
  const LONG* w = s->stepWeight;
  const LONG tilesX = (width + ScalerTileSize - 1) / ScalerTileSize;
  const LONG tilesY = (height + ScalerTileSize - 1) / ScalerTileSize;
  UCHAR* origin = plane + static_cast<SIZE_T>(originY) * stride + originX;

  // Output row 0 and column 0 read source row 1 and column 1, which outputs (x, 1) and (1, y) have
  // already replaced when the backward order reaches them: keep the originals aside.
  const LONG readWidth = LastSourceRead(width, c, g) + 1;
  const LONG readHeight = LastSourceRead(height, c, g) + 1;
  CopyBytes(s->savedRows[0], origin, readWidth);
  CopyBytes(s->savedRows[1], origin + stride, readWidth);
  for (LONG y = 0; y < readHeight; ++y) {
    s->savedColumns[0][y] = origin[static_cast<SIZE_T>(y) * stride];
    s->savedColumns[1][y] = origin[static_cast<SIZE_T>(y) * stride + 1];
  }

  // Every other output reads only source pixels at or before its own position, so working from
  // the last tile and the last pixel backwards reads each source pixel before it is overwritten.
  for (LONG ty = tilesY - 1; ty >= 0; --ty) {
    const LONG jEnd = height - ty * ScalerTileSize < ScalerTileSize ? height - ty * ScalerTileSize : ScalerTileSize;
    // In the first tile row, row 0 is left to the saved rows. Later tiles include their row 0: at
    // scale 96, output row 128 reads rows 96 and 97, still untouched.
    const LONG jStop = ty == 0 ? step : 0;
    for (LONG tx = tilesX - 1; tx >= 0; --tx) {
      const LONG iEnd = width - tx * ScalerTileSize < ScalerTileSize ? width - tx * ScalerTileSize : ScalerTileSize;
      const LONG iStop = tx == 0 ? step : 0;
      // One tile step covers c source pixels but 128 output pixels, so a single set of step tables
      // serves every tile.
      const UCHAR* source = origin + static_cast<SIZE_T>(ty * c) * stride + tx * c;
      UCHAR* target = origin + static_cast<SIZE_T>(ty * ScalerTileSize) * stride + tx * ScalerTileSize;
      for (LONG j = LastSample(jEnd, step); j >= jStop; j -= step) {
        const UCHAR* top = source + rowOffset[j];
        const UCHAR* bottom = top + stride;
        const LONG wy = w[j];
        UCHAR* out = target + static_cast<SIZE_T>(j) * stride;
        for (LONG i = LastSample(iEnd, step); i >= iStop; i -= step) {
          const LONG gx = g[i];
          out[i] = Blend(top[gx], top[gx + 1], bottom[gx], bottom[gx + 1], w[i], wy);
        }
      }
    }
  }

  // Row 0 (without its first pixel) from the saved rows.
  for (LONG tx = tilesX - 1; tx >= 0; --tx) {
    const LONG iEnd = width - tx * ScalerTileSize < ScalerTileSize ? width - tx * ScalerTileSize : ScalerTileSize;
    const LONG iStop = tx == 0 ? step : 0;
    for (LONG i = LastSample(iEnd, step); i >= iStop; i -= step) {
      // The saved rows start at the window origin, so the index counts from there and not from the
      // tile.
      const LONG a = tx * c + g[i];
      origin[tx * ScalerTileSize + i] =
          Blend(s->savedRows[0][a], s->savedRows[0][a + 1], s->savedRows[1][a], s->savedRows[1][a + 1], w[i], w[0]);
    }
  }
  // Column 0 from the saved columns.
  for (LONG ty = tilesY - 1; ty >= 0; --ty) {
    const LONG jEnd = height - ty * ScalerTileSize < ScalerTileSize ? height - ty * ScalerTileSize : ScalerTileSize;
    // Runs down to 0 even in the first tile, because the corner pixel is left out by both passes
    // above.
    for (LONG j = LastSample(jEnd, step); j >= 0; j -= step) {
      const LONG b = ty * c + g[j];
      origin[static_cast<SIZE_T>(ty * ScalerTileSize + j) * stride] =
          Blend(s->savedColumns[0][b], s->savedColumns[1][b], s->savedColumns[0][b + 1], s->savedColumns[1][b + 1],
                w[0], w[j]);
    }
  }
}

}  // namespace

void InitScaler(ScalerState* scaler) {
  FillBytes(scaler, 0, sizeof(*scaler));
  SetScaling(scaler, 1296, 976, 0, 0, 640, 480, 640, 480, 0, 128);
}

bool SetScaling(ScalerState* scaler, LONG pictureWidth, LONG pictureHeight, LONG windowX, LONG windowY,
                LONG windowWidth, LONG windowHeight, LONG outputWidth, LONG outputHeight, LONG shift, LONG scale) {
  if (shift < 0 || shift > 2 || scale < 64 || scale > kWeightOne) return false;
  if (pictureWidth <= 0 || pictureHeight <= 0 || (pictureWidth & 1) || (pictureHeight & 1)) return false;
  if (windowX < 0 || windowY < 0 || windowWidth <= 0 || windowHeight <= 0) return false;
  // One chroma pair per 2 x 2 output pixels.
  if (outputWidth <= 0 || outputHeight <= 0 || (outputWidth & 1) || (outputHeight & 1)) return false;
  if (windowX > pictureWidth || windowY > pictureHeight) return false;
  // windowX and windowY are already known not to exceed the picture, so these differences cannot
  // go negative, and no sum of two large arguments can overflow.
  if (pictureWidth - windowX < windowWidth || pictureHeight - windowY < windowHeight) return false;
  if (outputWidth > pictureWidth || outputHeight > pictureHeight) return false;
  const LONG enlargedWidth = outputWidth << shift;
  const LONG enlargedHeight = outputHeight << shift;
  if (pictureWidth - windowX < enlargedWidth || pictureHeight - windowY < enlargedHeight) return false;

  // Built locally so that a rejection below leaves the scaler's current tables intact.
  StepTables steps;
  BuildSteps(scale, &steps);
  if (scale != kWeightOne) {
    // The enlargement reads one neighbour beyond its last sample, in both planes.
    const LONG lastX = LastSourceRead(enlargedWidth, scale, steps.index);
    const LONG lastY = LastSourceRead(enlargedHeight, scale, steps.index);
    const LONG lastChromaX = LastSourceRead(enlargedWidth / 2, scale, steps.index);
    const LONG lastChromaY = LastSourceRead(enlargedHeight / 2, scale, steps.index);
    if (windowX + lastX >= pictureWidth || windowY + lastY >= pictureHeight) return false;
    if (windowX / 2 + lastChromaX >= pictureWidth / 2 || windowY / 2 + lastChromaY >= pictureHeight / 2) return false;
    // Positions count from 0, so last + 1 is the number of bytes EnlargePlane stores in savedRows
    // and savedColumns.
    if (lastX + 1 > ScalerMaxEdge || lastY + 1 > ScalerMaxEdge) return false;
  }

  scaler->pictureWidth = pictureWidth;
  scaler->pictureHeight = pictureHeight;
  scaler->windowX = windowX;
  scaler->windowY = windowY;
  scaler->windowWidth = windowWidth;
  scaler->windowHeight = windowHeight;
  scaler->outputWidth = outputWidth;
  scaler->outputHeight = outputHeight;
  scaler->shift = shift;
  scaler->scale = scale;
  for (LONG i = 0; i < ScalerTileSize; ++i) {
    scaler->stepIndex[i] = steps.index[i];
    scaler->stepWeight[i] = steps.weight[i];
    scaler->stepRowOffset[i] = pictureWidth * steps.index[i];
    // Evaluated left to right: the halved stride times the index, the exact row start in a chroma
    // plane.
    scaler->stepChromaOffset[i] = pictureWidth / 2 * steps.index[i];
  }
  return true;
}

bool CopyRawFrame(const JpegCore* core, UCHAR* picture, const UCHAR* payload, LONG payloadLength) {
  const LONG stride = core->pictureWidth;
  const SIZE_T lumaSize = static_cast<SIZE_T>(stride) * core->pictureHeight;
  const SIZE_T chromaSize = lumaSize / 4;
  FillBytes(picture + lumaSize, kNeutralChroma, 2 * chromaSize);
  // A negative length counts as an empty payload and yields a black frame.
  LONG available = payloadLength > 0 ? payloadLength : 0;
  for (LONG y = 0; y < core->frameHeight; ++y) {
    UCHAR* row = picture + static_cast<SIZE_T>(y) * stride;
    const LONG take = available < core->frameWidth ? available : core->frameWidth;
    // Payload rows are packed while picture rows are a stride apart. With 1000 bytes and a width
    // of 640, row 0 takes 640, row 1 takes 360 plus 280 zeros, and later rows are zeros without
    // touching the payload.
    if (take > 0) CopyBytes(row, payload + static_cast<SIZE_T>(y) * core->frameWidth, take);
    // A short frame leaves no stale picture behind: the missing part is black.
    FillBytes(row + take, 0, core->frameWidth - take);
    available -= take;
  }
  return payloadLength >= core->frameWidth * core->frameHeight;
}

void PadWindow(const JpegCore* core, UCHAR* picture) {
  const LONG stride = core->pictureWidth;
  UCHAR* planes[3];
  planes[0] = picture;
  planes[1] = picture + static_cast<SIZE_T>(stride) * core->pictureHeight;
  planes[2] = planes[1] + static_cast<SIZE_T>(stride / 2) * (core->pictureHeight / 2);
  for (int p = 0; p < 3; ++p) {
    const LONG div = p == 0 ? 1 : 2;
    const LONG planeStride = stride / div;
    const LONG planeHeight = core->pictureHeight / div;
    const LONG x = core->windowX / div;
    const LONG y = core->windowY / div;
    const LONG width = core->windowWidth / div;
    const LONG height = core->windowHeight / div;
    UCHAR* plane = planes[p];
    LONG copyWidth = width;
    // A window that ends at the plane's edge has no spare column; writing one would overwrite the
    // first pixel of the next row.
    if (x + width < planeStride) {
      for (LONG row = y; row < y + height; ++row) {
        UCHAR* line = plane + static_cast<SIZE_T>(row) * planeStride + x;
        line[width] = line[width - 1];
      }
      // The row copied below then includes the new column, which fills the corner pixel that the
      // last sample blends in.
      copyWidth = width + 1;
    }
    // Without this test, a window reaching the bottom would spill into the following plane or past
    // the end of the picture.
    if (y + height < planeHeight) {
      UCHAR* below = plane + static_cast<SIZE_T>(y + height) * planeStride + x;
      CopyBytes(below, below - planeStride, copyWidth);
    }
  }
}

void EnlargeInPlace(ScalerState* scaler, UCHAR* picture) {
  // At 128 the window already has its final size, and SetScaling has not checked the neighbour
  // reads for this scale.
  if (scaler->scale == kWeightOne) return;
  const LONG stride = scaler->pictureWidth;
  const LONG width = scaler->outputWidth << scaler->shift;
  const LONG height = scaler->outputHeight << scaler->shift;
  UCHAR* planeU = picture + static_cast<SIZE_T>(stride) * scaler->pictureHeight;
  UCHAR* planeV = planeU + static_cast<SIZE_T>(stride / 2) * (scaler->pictureHeight / 2);
  // The offset table has to match the plane's stride: stepRowOffset for luminance,
  // stepChromaOffset for the half-width planes. The ratio is the same for both, so they share
  // indices and weights.
  EnlargePlane(scaler, picture, stride, scaler->stepRowOffset, scaler->windowX, scaler->windowY, width, height);
  EnlargePlane(scaler, planeU, stride / 2, scaler->stepChromaOffset, scaler->windowX / 2, scaler->windowY / 2,
               width / 2, height / 2);
  EnlargePlane(scaler, planeV, stride / 2, scaler->stepChromaOffset, scaler->windowX / 2, scaler->windowY / 2,
               width / 2, height / 2);
}
