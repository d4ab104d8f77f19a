// The bridge's channel gains, output window, sharpness, tone curve and quantization tables.
#include "driver/bridge/bridge_io.h"
#include "driver/bridge/image_math.h"
#include "driver/platform/kmath.h"

namespace {

// Channel gains: the bridge accepts 0.5..2.5 and codes a gain as (gain - 0.5) x 64 in 7 bits, so
// 2.5 itself (code 128) is out of reach: the strongest gain the field holds is code 127.
constexpr double kMinChannelGain = 0.5;
constexpr double kMaxChannelGain = 2.5;
constexpr double kGainCodeScale = 64.0;
constexpr LONG kMaxGainCode = 0x7F;

// Output window: size in units of 16, at most 63 x 31 units.
constexpr LONG kMaxWindowWidth = 1008;
constexpr LONG kMaxWindowHeight = 496;
constexpr ULONG kMaxWindowStart = 255;
constexpr ULONG kMaxScaling = 2;

constexpr double kMaxSharpness = 8.0;  // excluded
constexpr double kSharpnessScale = 32.0;

// Tone curve: 17 points at inputs 16k / 255 of full scale.
constexpr ULONG kToneCurvePoints = 17;

constexpr ULONG kQuantTableEntries = 64;

USHORT GainCode(double gain) {
  const LONG code = TruncateToLong((gain - kMinChannelGain) * kGainCodeScale);
  return (USHORT)(code < 0 ? 0 : (code > kMaxGainCode ? kMaxGainCode : code));
}

}  // namespace

bool BridgeIo::SetColorGains(double red, double green, double blue) {
  const double factors[3] = {red, green, blue};
  for (ULONG c = 0; c < 3; ++c) {
    const double gain = ClampDouble(image.baseGains[c] * factors[c], kMinChannelGain, kMaxChannelGain);
    image.channelGains[c] = gain;
    // A zero base cannot be divided out; the factor the caller asked for is what it meant.
    image.gainFactors[c] = image.baseGains[c] != 0.0 ? gain / image.baseGains[c] : factors[c];
  }
  // Register 0x05 carries red, 0x07 green and 0x06 blue.
  WriteField(kFieldRedGain, GainCode(image.channelGains[kRed]));
  WriteField(kFieldGreenGain, GainCode(image.channelGains[kGreen]));
  WriteField(kFieldBlueGain, GainCode(image.channelGains[kBlue]));
  return true;
}

bool BridgeIo::SetWindow(LONG width, LONG height, ULONG hStart, ULONG vStart, ULONG scale) {
  if (scale > kMaxScaling || hStart > kMaxWindowStart || vStart > kMaxWindowStart) return false;
  width = width < 0 ? 0 : (width > kMaxWindowWidth ? kMaxWindowWidth : width);
  height = height < 0 ? 0 : (height > kMaxWindowHeight ? kMaxWindowHeight : height);
  const ULONG w = (ULONG)width >> 4;
  const ULONG h = (ULONG)height >> 4;
  // Each value is masked to its field: 1008 wide gives 16 x 63 / 6 = 168, which reaches 0xD2 as 40.
  WriteField(kFieldOutputWidth, (USHORT)w);
  WriteField(kFieldOutputHeight, (USHORT)h);
  WriteField(kFieldWindowHStart, (USHORT)hStart);
  WriteField(kFieldWindowVStart, (USHORT)vStart);
  WriteField(kFieldScaling, (USHORT)scale);
  WriteField(kFieldWindowD2, (USHORT)(16 * w / 6));
  WriteField(kFieldWindowD3, (USHORT)(16 * h / 6));
  WriteField(kFieldWbWindowC6 + 0, 0);
  WriteField(kFieldWbWindowC6 + 1, 0);
  WriteField(kFieldWbWindowC6 + 2, (USHORT)(2 * w));
  WriteField(kFieldWbWindowC6 + 3, (USHORT)(2 * h));
  return true;
}

void BridgeIo::GetWindow(ULONG* startColumn, ULONG* startRow, ULONG* width, ULONG* height, ULONG* scale) const {
  constexpr ULONG kSizeUnit = 16;  // the output size registers count units of 16 pixels or lines
  if (startColumn != nullptr) *startColumn = ShadowRegister(RegisterOfField(kFieldWindowHStart)) & 0xFF;
  if (startRow != nullptr) *startRow = ShadowRegister(RegisterOfField(kFieldWindowVStart)) & 0xFF;
  if (width != nullptr) *width = (ShadowRegister(RegisterOfField(kFieldOutputWidth)) & 0xFF) * kSizeUnit;
  if (height != nullptr) *height = (ShadowRegister(RegisterOfField(kFieldOutputHeight)) & 0xFF) * kSizeUnit;
  if (scale != nullptr) *scale = CachedField(kFieldScaling);
}

bool BridgeIo::SetSharpness(double sharpness) {
  if (!InHalfOpenRange(sharpness, 0.0, kMaxSharpness)) return false;
  image.sharpness = sharpness;
  WriteField(kFieldSharpness, (USHORT)TruncateToLong(sharpness * kSharpnessScale));
  return true;
}

bool BridgeIo::SetGamma(double exponent) {
  if (!InClosedRange(exponent, 0.0, 1.0)) return false;
  image.gammaExponent = exponent;
  // The end points are 16-bit values.
  const LONG low = (SHORT)image.gammaLow;
  const LONG high = (SHORT)image.gammaHigh;
  FieldList list;
  list.Add(kFieldToneCurve0, (USHORT)(low & 0xFF));
  for (ULONG k = 1; k + 1 < kToneCurvePoints; ++k) {
    // The power as exp(x ln t): this decides the rounding of points that land near an integer.
    const double level = OrbExp(exponent * OrbLog(16.0 * k / 255.0));
    const LONG point = low + TruncateToLong(level * (double)(high - low));
    list.Add(kFieldToneCurve0 + k, (USHORT)(point & 0xFF));
  }
  list.Add(kFieldToneCurve0 + kToneCurvePoints - 1, (USHORT)(high & 0xFF));
  ApplyFieldList(list);
  return true;
}

bool BridgeIo::SetQuantizationTables(const UCHAR* first, const UCHAR* second) {
  if (first == nullptr || second == nullptr) return false;
  FieldList list;
  for (ULONG i = 0; i < kQuantTableEntries; ++i) list.Add(kFieldQuantTable0 + i, first[i]);
  ApplyFieldList(list);
  list.Clear();
  for (ULONG i = 0; i < kQuantTableEntries; ++i) list.Add(kFieldQuantTable1 + i, second[i]);
  ApplyFieldList(list);
  return true;
}
