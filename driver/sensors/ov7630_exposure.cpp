// OV7630 exposure, global gain and colour gains. These run for every frame, so each compares with
// the shadow and stays off the bus when nothing changes (unless ApplyTuning forces the write).
#include "driver/sensors/ov7630_sensor.h"

namespace {

constexpr ULONG kFullFrameLines = 525;
constexpr ULONG kHalfFrameLines = 262;

// Global gain: x = 1 + fine / 16 with a 4-bit fine step, times 2 (code bit 4) or 4 (bits 5 and 4).
constexpr double kGainLowest = 1.0;
constexpr double kGainHighest = 7.75;  // 4 x (1 + 15/16)
constexpr double kGainQuadFrom = 3.875;
constexpr double kGainDoubleFrom = 1.9375;
constexpr USHORT kGainRangeQuad = 0x30;
constexpr USHORT kGainRangeDouble = 0x10;
constexpr USHORT kGainFineMask = 0x0F;
constexpr double kGainFineSteps = 16.0;

// Red and blue gains: 0.5 + code / 31 with a 5-bit code in register bits 7-3.
constexpr double kColorLowest = 0.5;
constexpr double kColorHighest = 1.5;
constexpr double kColorSteps = 31.0;
constexpr LONG kColorCodeMax = 31;
constexpr ULONG kColorCodeShift = 3;

// Limits v to lowest..highest; a NaN counts as the lowest value.
double Clamp(double value, double lowest, double highest) {
  if (!(value >= lowest)) return lowest;
  return value > highest ? highest : value;
}

LONG ColorCode(double gain) {
  const LONG code = (LONG)((gain - kColorLowest) * kColorSteps + 0.5);
  return code < 0 ? 0 : (code > kColorCodeMax ? kColorCodeMax : code);
}

// value / scale; an unset (zero) scale leaves the value as it is.
double PerScale(double value, double scale) { return scale > 0.0 ? value / scale : value; }

}  // namespace

bool Ov7630Sensor::SetExposureDefault(ULONG value) { return AcceptExposureDefault(value, kFullFrameLines); }

bool Ov7630Sensor::SetExposure(ULONG value, ULONG busFlags) {
  const ULONG lines = FieldValue(kOv7630HalfFrame) != 0 ? kHalfFrameLines : kFullFrameLines;
  const ULONG wanted = value < 2 ? 1 : (value < lines ? value : lines);
  if (!applyingTuning && wanted == exposure) return false;
  exposure = wanted;
  // The register counts four lines, rounded to the nearest.
  const USHORT code = (USHORT)((wanted + 2) >> 2);
  if (!applyingTuning && code == FieldValue(kOv7630Exposure)) return false;
  WriteField(kOv7630Exposure, code, busFlags);
  return true;
}

bool Ov7630Sensor::SetGainRange(double scale, double maximum) {
  return AcceptGainRange(scale, maximum, kGainLowest, kGainHighest, 2.0, kGainHighest);
}

bool Ov7630Sensor::SetGain(double requested, ULONG busFlags) {
  double g = requested > gainMax ? gainMax : requested;
  if (!(g >= kGainLowest)) g = kGainLowest;
  double x = Clamp(g * gainScale, kGainLowest, kGainHighest);
  USHORT range = 0;
  double multiplier = 1.0;
  if (x >= kGainQuadFrom) {
    range = kGainRangeQuad;
    multiplier = 4.0;
  } else if (x >= kGainDoubleFrom) {
    range = kGainRangeDouble;
    multiplier = 2.0;
  }
  x /= multiplier;
  const USHORT code = (USHORT)(range | ((USHORT)((x - 1.0) * kGainFineSteps + 0.5) & kGainFineMask));

  bool written = false;
  if (applyingTuning || code != FieldValue(kOv7630Gain)) {
    WriteField(kOv7630Gain, code, busFlags);
    written = true;
  }
  gain = PerScale(((code & kGainFineMask) / kGainFineSteps + 1.0) * multiplier, gainScale);
  return written;
}

bool Ov7630Sensor::SetColorGainScale(double red, double green, double blue) {
  return AcceptColorGainScale(red, green, blue, kColorLowest, kColorHighest);
}

bool Ov7630Sensor::SetColorGainLimits(double redMaximum, double redMinimum, double greenMaximum, double greenMinimum,
                                      double blueMaximum, double blueMinimum) {
  return AcceptColorGainLimits(redMaximum, redMinimum, greenMaximum, greenMinimum, blueMaximum, blueMinimum,
                               kColorLowest, kColorHighest);
}

bool Ov7630Sensor::SetColorGains(double red, double green, double blue, ULONG busFlags) {
  double r = Clamp(red * redScale, kColorLowest, kColorHighest);
  double g = Clamp(green * greenScale, kColorLowest, kColorHighest);
  double b = Clamp(blue * blueScale, kColorLowest, kColorHighest);
  r = Clamp(r, redMin, redMax > redMin ? redMax : redMin);
  g = Clamp(g, greenMin, greenMax > greenMin ? greenMax : greenMin);
  b = Clamp(b, blueMin, blueMax > blueMin ? blueMax : blueMin);

  // Red and blue are the chip's; only changed codes go out, in one register run.
  const LONG redCode = ColorCode(r);
  const LONG blueCode = ColorCode(b);
  const USHORT redValue = (USHORT)(redCode << kColorCodeShift);
  const USHORT blueValue = (USHORT)(blueCode << kColorCodeShift);
  FieldList list;
  if (applyingTuning || redValue != FieldValue(kOv7630RedGain)) list.Add(kOv7630RedGain, redValue);
  if (applyingTuning || blueValue != FieldValue(kOv7630BlueGain)) list.Add(kOv7630BlueGain, blueValue);
  if (list.Count() > 0) WriteFields(list, busFlags);

  // The bridge makes up what the chip's coarse steps miss, and all of green.
  const double redAchieved = redCode / kColorSteps + kColorLowest;
  const double blueAchieved = blueCode / kColorSteps + kColorLowest;
  double redFactor = r / redAchieved;
  double blueFactor = b / blueAchieved;
  if (bridge != nullptr) {
    bridge->SetColorGains(redFactor, 1.0, blueFactor);
    redFactor = bridge->GetImageParameters().gainFactors[kRed];
    blueFactor = bridge->GetImageParameters().gainFactors[kBlue];
  }
  redGainTotal = redAchieved * redFactor;
  blueGainTotal = blueAchieved * blueFactor;
  greenGainTotal = g;
  redGain = PerScale(redGainTotal, redScale);
  greenGain = PerScale(g, greenScale);
  blueGain = PerScale(blueGainTotal, blueScale);
  return true;
}
