// OV7648 exposure, global gain and colour gains. These run for every frame, so each compares with
// the shadow and stays off the bus when nothing changes (unless ApplyTuning forces the write).
#include "driver/sensors/ov7648_sensor.h"

namespace {

constexpr ULONG kFullFrameLines = 525;
constexpr ULONG kHalfFrameLines = 262;
// The longest exposure: the frame's lines plus up to 255 extra lines in register 0x16.
constexpr ULONG kLongestExposureFull = 780;
constexpr ULONG kLongestExposureHalf = 517;

// Global gain: x = 1 + fine / 16 with a 4-bit fine step, times 2 (code bit 4) or 4 (bits 5 and 4).
// Unlike the OV7630, a gain exactly on a range boundary stays in the lower range.
constexpr double kGainLowest = 1.0;
constexpr double kGainHighest = 7.75;  // 4 x (1 + 15/16)
constexpr double kGainQuadAbove = 3.875;
constexpr double kGainDoubleAbove = 1.9375;
constexpr USHORT kGainRangeQuad = 0x30;
constexpr USHORT kGainRangeDouble = 0x10;
constexpr USHORT kGainFineMask = 0x0F;
constexpr double kGainFineSteps = 16.0;

// Red and blue gains, coded in register bits 7-2. Up to unity the odd codes 1..27 step by 0.8 / 13
// from 0.2; above unity the codes 33, 35, ... step by 0.05 from 1.0. Codes 29 and 31 are unused.
constexpr double kColorLowest = 0.2;
constexpr double kColorHighest = 1.8;
constexpr double kColorFineStep = 0.8 / 13.0;
constexpr double kColorCoarseStep = 0.05;
constexpr LONG kColorUnityCode = 27;
constexpr LONG kColorCoarseBase = 31;
constexpr LONG kColorFirstCoarseCode = 33;
constexpr ULONG kColorCodeShift = 2;
constexpr LONG kColorCodeMask = 0x3FFF;

// Limits v to lowest..highest; a NaN counts as the lowest value.
double Clamp(double value, double lowest, double highest) {
  if (!(value >= lowest)) return lowest;
  return value > highest ? highest : value;
}

bool Within(double value, double lowest, double highest) { return value >= lowest && value <= highest; }

// value / scale; an unset (zero) scale leaves the value as it is.
double PerScale(double value, double scale) { return scale > 0.0 ? value / scale : value; }

}  // namespace

ULONG Ov7648Sensor::FrameLines() const {
  return FieldValue(kOv7648HalfFrame) != 0 ? kHalfFrameLines : kFullFrameLines;
}

bool Ov7648Sensor::SetExposureDefault(ULONG value) { return AcceptExposureDefault(value, kFullFrameLines); }

bool Ov7648Sensor::SetExposure(ULONG value, ULONG busFlags) {
  const ULONG lines = FrameLines();
  const ULONG longest = lines == kHalfFrameLines ? kLongestExposureHalf : kLongestExposureFull;
  const ULONG wanted = value < 2 ? 1 : (value < longest ? value : longest);
  exposure = wanted;
  // The part within the frame goes to register 0x10 in fours of lines, rounded to the nearest;
  // the rest lengthens the frame by extra lines.
  const ULONG inFrame = wanted < lines ? wanted : lines;
  const USHORT code = (USHORT)((inFrame + 2) >> 2);
  const USHORT extra = (USHORT)(wanted - inFrame);
  bool written = false;
  if (applyingTuning || code != FieldValue(kOv7648Exposure)) {
    WriteField(kOv7648Exposure, code, busFlags);
    written = true;
  }
  if (applyingTuning || extra != FieldValue(kOv7648ExtraLines)) {
    WriteField(kOv7648ExtraLines, extra, busFlags);
    written = true;
  }
  return written;
}

bool Ov7648Sensor::SetGainRange(double scale, double maximum) {
  return AcceptGainRange(scale, maximum, kGainLowest, kGainHighest, 2.0, kGainHighest);
}

bool Ov7648Sensor::SetGain(double requested, ULONG busFlags) {
  double g = requested > gainMax ? gainMax : requested;
  if (!(g >= kGainLowest)) g = kGainLowest;
  double x = Clamp(g * gainScale, kGainLowest, kGainHighest);
  USHORT range = 0;
  double multiplier = 1.0;
  if (x > kGainQuadAbove) {
    range = kGainRangeQuad;
    multiplier = 4.0;
  } else if (x > kGainDoubleAbove) {
    range = kGainRangeDouble;
    multiplier = 2.0;
  }
  x /= multiplier;
  const USHORT code = (USHORT)(range | ((USHORT)((x - 1.0) * kGainFineSteps + 0.5) & kGainFineMask));

  bool written = false;
  if (applyingTuning || code != FieldValue(kOv7648Gain)) {
    WriteField(kOv7648Gain, code, busFlags);
    written = true;
  }
  gain = PerScale(((code & kGainFineMask) / kGainFineSteps + 1.0) * multiplier, gainScale);
  return written;
}

bool Ov7648Sensor::SetColorGainScale(double red, double green, double blue) {
  if (!Within(red, kColorLowest, kColorHighest) || !Within(green, kColorLowest, kColorHighest) ||
      !Within(blue, kColorLowest, kColorHighest))
    return false;
  redScale = red;
  greenScale = green;
  blueScale = blue;
  return true;
}

bool Ov7648Sensor::SetColorGainLimits(double redMaximum, double redMinimum, double greenMaximum, double greenMinimum,
                                      double blueMaximum, double blueMinimum) {
  return AcceptColorGainLimits(redMaximum, redMinimum, greenMaximum, greenMinimum, blueMaximum, blueMinimum,
                               kColorLowest, kColorHighest);
}

LONG Ov7648Sensor::ColorCode(double gain) {
  const double x = Clamp(gain, kColorLowest, kColorHighest);
  if (x <= 1.0) return 2 * (LONG)((x - kColorLowest) / kColorFineStep + 0.5) + 1;
  const LONG steps = (LONG)((x - 1.0) / kColorCoarseStep + 0.5);
  return steps == 0 ? kColorUnityCode : 2 * steps + kColorCoarseBase;
}

double Ov7648Sensor::ColorGainOfCode(LONG code) {
  const LONG c = code & kColorCodeMask;
  if (c <= kColorUnityCode) return ((c - 1) >> 1) * kColorFineStep + kColorLowest;
  if (c < kColorFirstCoarseCode) return 0.0;
  return ((c - kColorCoarseBase) >> 1) * kColorCoarseStep + 1.0;
}

bool Ov7648Sensor::SetColorGains(double red, double green, double blue, ULONG busFlags) {
  // The tuning's limits first, then the channel scale, then what the chip can do.
  const double r = Clamp(Clamp(red, redMin, redMax > redMin ? redMax : redMin) * redScale, kColorLowest, kColorHighest);
  const double g =
      Clamp(Clamp(green, greenMin, greenMax > greenMin ? greenMax : greenMin) * greenScale, kColorLowest, kColorHighest);
  const double b =
      Clamp(Clamp(blue, blueMin, blueMax > blueMin ? blueMax : blueMin) * blueScale, kColorLowest, kColorHighest);

  // Red and blue are the chip's; only changed codes go out, in one register run.
  const LONG redCode = ColorCode(r);
  const LONG blueCode = ColorCode(b);
  const USHORT redValue = (USHORT)(redCode << kColorCodeShift);
  const USHORT blueValue = (USHORT)(blueCode << kColorCodeShift);
  FieldList list;
  if (applyingTuning || redValue != FieldValue(kOv7648RedGain)) list.Add(kOv7648RedGain, redValue);
  if (applyingTuning || blueValue != FieldValue(kOv7648BlueGain)) list.Add(kOv7648BlueGain, blueValue);
  if (list.Count() > 0) WriteFields(list, busFlags);

  // The bridge makes up what the chip's steps miss, and all of green.
  const double redAchieved = ColorGainOfCode(redCode);
  const double blueAchieved = ColorGainOfCode(blueCode);
  double redFactor = redAchieved > 0.0 ? r / redAchieved : 1.0;
  double blueFactor = blueAchieved > 0.0 ? b / blueAchieved : 1.0;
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
