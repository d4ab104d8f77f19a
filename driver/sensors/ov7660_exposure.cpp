// OV7660 exposure, global gain and colour gains. These run for every frame, so each compares with
// the shadow and stays off the bus when nothing changes (unless ApplyTuning forces the write).
#include "driver/sensors/ov7660_sensor.h"

namespace {

constexpr ULONG kBaseFrameLines = 508;
constexpr ULONG kLongestExposure = 65535;  // the extra lines take 16 bits
// Register 0x10 holds the in-frame part in fours: up to 1023 lines. With a frame of more than 1023
// lines an exposure up to 1203 lines is still counted as in-frame.
constexpr ULONG kLongestInFrame = 1023;
constexpr ULONG kInFrameLimitLongFrame = 1204;
constexpr ULONG kMaxExposureCode = 0xFF;

// Global gain: x = 1 + fine / 16 with a 4-bit fine step, doubled by each of the range bits 4..7.
struct GainRange {
  double from;  // x at or above this takes the range
  USHORT bits;
  double multiplier;
};
constexpr GainRange kGainRanges[] = {
    {15.75, 0xF0, 16.0},
    {7.875, 0x70, 8.0},
    {3.9375, 0x30, 4.0},
    {1.96875, 0x10, 2.0},
};
constexpr double kGainLowest = 1.0;
constexpr double kGainHighest = 31.0;  // 16 x (1 + 15/16)
constexpr USHORT kGainFineMask = 0x0F;
constexpr double kGainFineSteps = 16.0;

// Red and blue gains, coded in register bits 7-3: codes 0..15 step by 0.7 / 15 from 0.3 up to
// unity, codes 18..31 by 0.6 / 14 from unity up to 1.6. Codes 16 and 17 are unused. The chip has
// no green gain.
constexpr double kColorLowest = 0.3;
constexpr double kColorHighest = 1.6;
constexpr double kColorFineStep = 0.7 / 15.0;
constexpr double kColorCoarseStep = 0.6 / 14.0;
constexpr LONG kColorUnityCode = 15;
constexpr LONG kColorCoarseBase = 17;
constexpr LONG kColorFirstCoarseCode = 18;
constexpr ULONG kColorCodeScale = 8;
// The colour-gain scales and limits the tuning may set.
constexpr double kTuningColorLowest = 0.5;
constexpr double kTuningColorHighest = 1.5;

// Limits v to lowest..highest; a NaN counts as the lowest value.
double Clamp(double value, double lowest, double highest) {
  if (!(value >= lowest)) return lowest;
  return value > highest ? highest : value;
}

// value / scale; an unset (zero) scale leaves the value as it is.
double PerScale(double value, double scale) { return scale > 0.0 ? value / scale : value; }

}  // namespace

ULONG Ov7660Sensor::FrameLines() const {
  return (((ULONG)FieldValue(kOv7660DummyLinesHigh) << 8) | FieldValue(kOv7660DummyLinesLow)) + kBaseFrameLines;
}

bool Ov7660Sensor::SetExposureDefault(ULONG value) {
  exposureDefault = value < kBaseFrameLines ? value : kBaseFrameLines;
  return true;
}

bool Ov7660Sensor::SetExposure(ULONG value, ULONG busFlags) { return SetExposureStepped(value, 0, busFlags); }

bool Ov7660Sensor::SetExposureStepped(ULONG value, ULONG step, ULONG busFlags) {
  const ULONG wanted = value < 1 ? 1 : (value > kLongestExposure ? kLongestExposure : value);
  exposure = wanted;
  const ULONG lines = FrameLines();
  ULONG inFrame;
  if (lines <= kLongestInFrame)
    inFrame = wanted < lines ? wanted : lines;
  else
    inFrame = wanted < kInFrameLimitLongFrame ? wanted : kLongestInFrame;
  // An in-frame part longer than the frame is kept to whole flicker periods; the extra lines
  // carry the rest.
  if (step > 0 && inFrame > lines) inFrame = inFrame / step * step;
  // The register counts four lines, rounded to the nearest; 1022 or more lines would round past
  // its eight bits and wrap to a near-black exposure, so the count stops at 255.
  const ULONG fours = (inFrame + 2) >> 2;
  const USHORT code = (USHORT)(fours < kMaxExposureCode ? fours : kMaxExposureCode);
  const ULONG extra = wanted - inFrame;
  const USHORT extraLow = (USHORT)(extra & 0xFF);
  const USHORT extraHigh = (USHORT)((extra >> 8) & 0xFF);

  FieldList extraList;
  extraList.Add(kOv7660ExtraLinesLow, extraLow);
  extraList.Add(kOv7660ExtraLinesHigh, extraHigh);
  if (applyingTuning) {
    WriteField(kOv7660Exposure, code, busFlags);
    WriteFields(extraList, busFlags);
    return true;
  }
  const bool codeChanged = code != FieldValue(kOv7660Exposure);
  const bool extraChanged =
      extraLow != FieldValue(kOv7660ExtraLinesLow) || extraHigh != FieldValue(kOv7660ExtraLinesHigh);
  if (codeChanged && !extraChanged) {
    WriteField(kOv7660Exposure, code, busFlags);
    return true;
  }
  if (codeChanged) {
    // Both change: the in-frame part goes at once, the extra lines with the frame timing asked for.
    WriteField(kOv7660Exposure, code, 0);
    WriteFields(extraList, busFlags);
    return true;
  }
  if (extraChanged) {
    WriteFields(extraList, busFlags);
    return true;
  }
  return false;
}

bool Ov7660Sensor::SetGainRange(double scale, double maximum) {
  return AcceptGainRange(scale, maximum, kGainLowest, kGainHighest, 2.0, kGainHighest);
}

bool Ov7660Sensor::SetGain(double requested, ULONG busFlags) {
  double g = requested > gainMax ? gainMax : requested;
  if (!(g >= kGainLowest)) g = kGainLowest;
  double x = Clamp(g * gainScale, kGainLowest, kGainHighest);
  USHORT range = 0;
  double multiplier = 1.0;
  for (const GainRange& r : kGainRanges) {
    if (x >= r.from) {
      range = r.bits;
      multiplier = r.multiplier;
      break;
    }
  }
  x /= multiplier;
  const USHORT code = (USHORT)(range | ((USHORT)((x - 1.0) * kGainFineSteps + 0.5) & kGainFineMask));

  bool written = false;
  if (applyingTuning || code != FieldValue(kOv7660Gain)) {
    WriteField(kOv7660Gain, code, busFlags);
    written = true;
  }
  gain = PerScale(((code & kGainFineMask) / kGainFineSteps + 1.0) * multiplier, gainScale);
  return written;
}

bool Ov7660Sensor::SetColorGainScale(double red, double green, double blue) {
  return AcceptColorGainScale(red, green, blue, kTuningColorLowest, kTuningColorHighest);
}

bool Ov7660Sensor::SetColorGainLimits(double redMaximum, double redMinimum, double greenMaximum, double greenMinimum,
                                      double blueMaximum, double blueMinimum) {
  return AcceptColorGainLimits(redMaximum, redMinimum, greenMaximum, greenMinimum, blueMaximum, blueMinimum,
                               kTuningColorLowest, kTuningColorHighest);
}

LONG Ov7660Sensor::ColorCode(double gain) {
  const double x = Clamp(gain, kColorLowest, kColorHighest);
  if (x <= 1.0) return (LONG)((x - kColorLowest) / kColorFineStep + 0.5);
  const LONG steps = (LONG)((x - 1.0) / kColorCoarseStep + 0.5);
  return steps == 0 ? kColorUnityCode : steps + kColorCoarseBase;
}

double Ov7660Sensor::ColorGainOfCode(LONG code) {
  if (code <= kColorUnityCode) return kColorLowest + code * kColorFineStep;
  if (code < kColorFirstCoarseCode) return 1.0;
  return 1.0 + (code - kColorCoarseBase) * kColorCoarseStep;
}

bool Ov7660Sensor::SetColorGains(double red, double green, double blue, ULONG busFlags) {
  (void)green;  // the chip has no green gain and the bridge's green factor stays 1.0
  const double r = Clamp(Clamp(red, redMin, redMax > redMin ? redMax : redMin) * redScale, kColorLowest, kColorHighest);
  const double b =
      Clamp(Clamp(blue, blueMin, blueMax > blueMin ? blueMax : blueMin) * blueScale, kColorLowest, kColorHighest);

  // Only changed codes go out, in one register run.
  const LONG redCode = ColorCode(r);
  const LONG blueCode = ColorCode(b);
  const USHORT redValue = (USHORT)(redCode * kColorCodeScale);
  const USHORT blueValue = (USHORT)(blueCode * kColorCodeScale);
  FieldList list;
  if (applyingTuning || blueValue != FieldValue(kOv7660BlueGain)) list.Add(kOv7660BlueGain, blueValue);
  if (applyingTuning || redValue != FieldValue(kOv7660RedGain)) list.Add(kOv7660RedGain, redValue);
  if (list.Count() > 0) WriteFields(list, busFlags);

  // The bridge makes up what the chip's steps miss.
  const double redAchieved = ColorGainOfCode(redCode);
  const double blueAchieved = ColorGainOfCode(blueCode);
  double redFactor = r / redAchieved;
  double blueFactor = b / blueAchieved;
  if (bridge != nullptr) {
    bridge->SetColorGains(redFactor, 1.0, blueFactor);
    redFactor = bridge->GetImageParameters().gainFactors[kRed];
    blueFactor = bridge->GetImageParameters().gainFactors[kBlue];
  }
  redGainTotal = redAchieved * redFactor;
  blueGainTotal = blueAchieved * blueFactor;
  greenGainTotal = 1.0;
  redGain = PerScale(redGainTotal, redScale);
  greenGain = PerScale(1.0, greenScale);
  blueGain = PerScale(blueGainTotal, blueScale);
  return true;
}
