// MI0360 exposure and gains. The chip has no global gain register: SetGain only remembers the gain,
// and SetColorGains writes each channel's product of global gain, scale and colour gain into the
// colour-gain registers. A colour-gain code covers 1/32 steps below 2, then three coarse ranges of
// 1/16, 1/8 (and, read back, 1/4 and 1/2) steps marked in its high bits.
#include "driver/sensors/mi0360_sensor.h"

#include "driver/sensors/register_bits_list.h"

namespace {

constexpr ULONG kLongestExposure = 4095;  // 12 bits of lines

constexpr double kGainLowest = 1.0;
constexpr double kGainHighest = 15.874;
constexpr double kGainMaximumLeast = 2.0;
constexpr double kColorScaleLowest = 0.0;
constexpr double kColorLimitLowest = 0.5;
constexpr double kColorLimitHighest = 2.5;

// Code ranges of a colour gain x: below the first bound 32x, then 16x | 0x80, then 8x | 0x180.
constexpr double kFineBelow = 1.984375;
constexpr double kDoubleBelow = 7.96875;
constexpr USHORT kDoubleRange = 0x80;
constexpr USHORT kQuadRange = 0x180;

USHORT ColorCode(double x) {
  if (x < kFineBelow) return (USHORT)(LONG)(32.0 * x + 0.5);
  if (x < kDoubleBelow) return (USHORT)((LONG)(16.0 * x + 0.5) | kDoubleRange);
  return (USHORT)((LONG)(8.0 * x + 0.5) | kQuadRange);
}

// The gain a code gives, by the range its high bits name; codes outside the ranges count as 1.0.
double ColorCodeGain(USHORT c) {
  if (c <= 63) return c / 32.0;
  if (c >= 160 && c <= 255) return (c & 0x7F) / 16.0;
  if (c >= 448 && c <= 511) return (c & 0x7F) / 8.0;
  if (c >= 960 && c <= 1023) return (c & 0x7F) / 4.0;
  if (c >= 1984 && c <= 2047) return (c & 0x7F) / 2.0;
  return 1.0;
}

}  // namespace

bool Mi0360Sensor::SetExposureDefault(ULONG value) { return AcceptExposureDefault(value, kLongestExposure); }

bool Mi0360Sensor::SetExposure(ULONG value, ULONG busFlags) {
  const ULONG wanted = value < 1 ? 1 : (value < kLongestExposure ? value : kLongestExposure);
  if (!applyingTuning && wanted == exposure) return false;
  exposure = wanted;
  WriteField(kMi0360Exposure, (USHORT)wanted, busFlags);
  return true;
}

bool Mi0360Sensor::SetGainRange(double scale, double maximum) {
  return AcceptGainRange(scale, maximum, kGainLowest, kGainHighest, kGainMaximumLeast, kGainHighest);
}

bool Mi0360Sensor::SetGain(double requested, ULONG) {
  // Nothing goes to the chip here: the next SetColorGains carries the gain.
  gain = ClampGain(requested, kGainLowest, gainMax > kGainLowest ? gainMax : kGainLowest);
  return true;
}

bool Mi0360Sensor::SetColorGainScale(double red, double green, double blue) {
  const double values[3] = {red, green, blue};
  for (double v : values)
    if (!(v >= kColorScaleLowest && v <= kGainHighest)) return false;
  redScale = red;
  greenScale = green;
  blueScale = blue;
  return true;
}

bool Mi0360Sensor::SetColorGainLimits(double redMaximum, double redMinimum, double greenMaximum, double greenMinimum,
                                      double blueMaximum, double blueMinimum) {
  return AcceptColorGainLimits(redMaximum, redMinimum, greenMaximum, greenMinimum, blueMaximum, blueMinimum,
                               kColorLimitLowest, kColorLimitHighest);
}

bool Mi0360Sensor::SetColorGains(double red, double green, double blue, ULONG busFlags) {
  const double requested[3] = {red, green, blue};
  const double minima[3] = {redMin, greenMin, blueMin};
  const double maxima[3] = {redMax, greenMax, blueMax};
  const double scales[3] = {redScale, greenScale, blueScale};
  double target[3];
  double achieved[3];
  USHORT code[3];
  for (ULONG c = 0; c < 3; ++c) {
    const double limited = ClampGain(requested[c], minima[c], maxima[c] > minima[c] ? maxima[c] : minima[c]);
    target[c] = ClampGain(gain * gainScale * scales[c] * limited, kGainLowest, kGainHighest);
    code[c] = ColorCode(target[c]);
    achieved[c] = ColorCodeGain(code[c]);
  }
  // Both green registers carry the green code (the two green sites of the colour filter).
  FieldList list;
  const bool force = applyingTuning != 0;
  if (force || code[1] != FieldValue(kMi0360GreenGain1)) list.Add(kMi0360GreenGain1, code[1]);
  if (force || code[2] != FieldValue(kMi0360BlueGain)) list.Add(kMi0360BlueGain, code[2]);
  if (force || code[0] != FieldValue(kMi0360RedGain)) list.Add(kMi0360RedGain, code[0]);
  if (force || code[1] != FieldValue(kMi0360GreenGain2)) list.Add(kMi0360GreenGain2, code[1]);
  const bool written = list.Count() > 0;
  if (written) WriteFields(list, busFlags);

  double factor[3] = {target[0] / achieved[0], target[1] / achieved[1], target[2] / achieved[2]};
  if (bridge != nullptr) {
    bridge->SetColorGains(factor[0], factor[1], factor[2]);
    for (ULONG c = 0; c < 3; ++c) factor[c] = bridge->GetImageParameters().gainFactors[c];
  }
  redGainTotal = achieved[0] * factor[0];
  greenGainTotal = achieved[1] * factor[1];
  blueGainTotal = achieved[2] * factor[2];
  redGain = PerScaleOf(redGainTotal, gain * gainScale * redScale);
  greenGain = PerScaleOf(greenGainTotal, gain * gainScale * greenScale);
  blueGain = PerScaleOf(blueGainTotal, gain * gainScale * blueScale);
  return written;
}
