// The bridge's colour matrix: sensor RGB through the corrected matrix, the RGB-to-YCbCr conversion,
// hue rotation and saturation, and the row gains, written as nine 12-bit coefficients (6 fractional
// bits) and three 6-bit offsets at registers 0x84..0x98.
#include "driver/bridge/bridge_io.h"
#include "driver/bridge/image_math.h"
#include "driver/platform/kmath.h"

namespace {

// RGB to YCbCr (rows Y, Cb, Cr; columns R, G, B).
constexpr double kRgbToYcc[3][3] = {
    {0.299, 0.587, 0.114},
    {-0.168736, -0.331264, 0.5},
    {0.5, -0.418688, -0.081312},
};

constexpr double kPi = 3.1415926;
constexpr double kCoefficientScale = 64.0;
constexpr ULONG kMaxColorOffset = 63;
constexpr ULONG kMaxChannelOffset = 31;  // the per-channel sum before the conversion
constexpr double kMinOutputOffset = -32.0;
constexpr double kMaxOutputOffset = 31.0;
constexpr double kOffsetTolerance = 1e-9;

void Multiply(const double a[3][3], const double b[3][3], double out[3][3]) {
  for (ULONG i = 0; i < 3; ++i)
    for (ULONG j = 0; j < 3; ++j) out[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j];
}

void Apply(const double a[3][3], const double v[3], double out[3]) {
  for (ULONG i = 0; i < 3; ++i) out[i] = a[i][0] * v[0] + a[i][1] * v[1] + a[i][2] * v[2];
}

bool GainsValid(double red, double green, double blue) {
  return InHalfOpenRange(red, 0.5, 2.0) && InHalfOpenRange(green, 0.5, 2.0) && InHalfOpenRange(blue, 0.5, 2.0);
}

}  // namespace

bool BridgeIo::SetColorOffset(ULONG offset) {
  if (offset > kMaxColorOffset) return false;
  image.colorOffset = offset;
  UpdateColorMatrix();
  return true;
}

bool BridgeIo::SetContrast(double contrast) {
  if (!InClosedRange(contrast, 0.5, 2.0)) return false;
  image.contrast = contrast;
  UpdateColorMatrix();
  return true;
}

bool BridgeIo::SetHue(double degrees) {
  if (!InClosedRange(degrees, -180.0, 180.0)) return false;
  image.hue = degrees;
  UpdateColorMatrix();
  return true;
}

bool BridgeIo::SetSaturation(double saturation) {
  if (!InHalfOpenRange(saturation, 0.0, 3.0)) return false;
  image.saturation = saturation;
  UpdateColorMatrix();
  return true;
}

bool BridgeIo::SetColorMatrix(const double matrix[9], const ULONG offsets[3]) {
  if (matrix == nullptr || offsets == nullptr) return false;
  for (ULONG i = 0; i < 9; ++i) {
    const bool diagonal = i % 4 == 0;
    if (diagonal ? !InHalfOpenRange(matrix[i], 0.0, 2.0) : !(matrix[i] > -0.5 && matrix[i] < 0.5)) return false;
  }
  for (ULONG c = 0; c < 3; ++c)
    if (offsets[c] > kMaxColorOffset) return false;
  for (ULONG i = 0; i < 9; ++i) image.baseMatrix[i / 3][i % 3] = matrix[i];
  for (ULONG c = 0; c < 3; ++c) image.channelOffsets[c] = offsets[c];
  UpdateColorMatrix();
  return true;
}

bool BridgeIo::SetWhiteBalanceGains(double red, double green, double blue) {
  if (!GainsValid(red, green, blue)) return false;
  image.wbGains[kRed] = red;
  image.wbGains[kGreen] = green;
  image.wbGains[kBlue] = blue;
  UpdateColorMatrix();
  return true;
}

bool BridgeIo::SetAutoGains(double red, double green, double blue) {
  if (!GainsValid(red, green, blue)) return false;
  image.autoGains[kRed] = red;
  image.autoGains[kGreen] = green;
  image.autoGains[kBlue] = blue;
  UpdateColorMatrix();
  return true;
}

bool BridgeIo::SetMonochrome(bool monochrome) {
  image.monochrome = monochrome ? 1 : 0;
  UpdateColorMatrix();
  return true;
}

void BridgeIo::UpdateColorMatrix() {
  // 1. The corrected matrix: white-balance gains on the diagonal.
  double corrected[3][3];
  for (ULONG i = 0; i < 3; ++i)
    for (ULONG j = 0; j < 3; ++j) corrected[i][j] = image.baseMatrix[i][j];
  for (ULONG c = 0; c < 3; ++c) corrected[c][c] = image.baseMatrix[c][c] * image.wbGains[c] * image.autoGains[c];

  // 2. Into YCbCr.
  double ycc[3][3];
  Multiply(kRgbToYcc, corrected, ycc);

  // 3. The offsets of the three channels, converted the same way.
  double channelOffset[3];
  for (ULONG c = 0; c < 3; ++c) {
    const ULONG sum = image.colorOffset + image.channelOffsets[c];
    channelOffset[c] = sum > kMaxChannelOffset ? kMaxChannelOffset : sum;
  }
  double offset[3];
  Apply(kRgbToYcc, channelOffset, offset);

  // 4. Hue turns the chroma plane, saturation scales it.
  const double theta = image.hue * (-kPi) / 180.0;
  const double cosine = OrbCos(theta) * image.saturation;
  const double sine = OrbSin(theta) * image.saturation;
  const double rotation[3][3] = {{1.0, 0.0, 0.0}, {0.0, cosine, sine}, {0.0, -sine, cosine}};
  double turned[3][3];
  Multiply(rotation, ycc, turned);
  double turnedOffset[3];
  Apply(rotation, offset, turnedOffset);

  // 5. Row gains; the offsets are not scaled, only limited to the 6-bit signed range.
  const double rowGain[3] = {image.contrast, image.cbScale, image.crScale};
  for (ULONG i = 0; i < 3; ++i) {
    for (ULONG j = 0; j < 3; ++j) turned[i][j] *= rowGain[i];
    turnedOffset[i] = ClampDouble(turnedOffset[i], kMinOutputOffset, kMaxOutputOffset);
  }

  // 6. Black and white: no chroma at all.
  if (image.monochrome != 0) {
    for (ULONG i = 1; i < 3; ++i) {
      for (ULONG j = 0; j < 3; ++j) turned[i][j] = 0.0;
      turnedOffset[i] = 0.0;
    }
  }

  // 7. Coefficients truncated toward zero; out-of-range ones are not clamped, their low 12 bits go.
  // One run of 21 registers, 0x84..0x98.
  FieldList list;
  for (ULONG i = 0; i < 3; ++i) {
    for (ULONG j = 0; j < 3; ++j) {
      const LONG k = TruncateToLong(kCoefficientScale * turned[i][j]);
      const ULONG field = kFieldColorMatrix0 + 2 * (3 * i + j);
      list.Add(field, (USHORT)(k & 0xFF));
      list.Add(field + 1, (USHORT)((k >> 8) & 0x0F));
    }
  }
  // The offsets truncate too, but after a tolerance: 0.299 o + 0.587 o + 0.114 o is o only up to
  // rounding, and a sum a hair below a whole number must not lose a step.
  for (ULONG i = 0; i < 3; ++i) {
    const double q = turnedOffset[i] + (turnedOffset[i] >= 0.0 ? kOffsetTolerance : -kOffsetTolerance);
    list.Add(kFieldColorOffsetY + i, (USHORT)(TruncateToLong(q) & 0x3F));
  }
  ApplyFieldList(list);
}
