// HV7131R exposure, global gain and colour gains. The setters run for every frame and stay off the
// bus when nothing changes (unless ApplyTuning forces the write).
#include "driver/sensors/hv7131r_sensor.h"

#include "driver/sensors/register_bits_list.h"

namespace {

// Turns exposure, gain and colour gain requests into register codes and keeps what those codes
// really give. Each setter clamps its request, rounds it to the chip's steps and compares the
// result with the stored exposure or field values; unchanged codes are not sent unless
// applyingTuning is set. The range and limit setters supply the scales and bounds that the gain
// setters apply later, so new ones take effect at the next SetGain or SetColorGains call.
constexpr ULONG kLongestExposure = 0xFFFFFF;  // 24 bits of pixel clocks

// Global gain: 0.5 + code / 16 with an 8-bit code.
constexpr double kGainLowest = 0.5;
constexpr double kGainAbove = 16.4375;  // 0.5 + 256 / 16: one step past the largest code
constexpr double kGainSteps = 16.0;
constexpr double kGainMaximumLeast = 2.0;

// Colour gains: 0.5 + code / 32 with a 6-bit code.
constexpr double kColorLowest = 0.5;
constexpr double kColorHighest = 2.46875;  // 0.5 + 63 / 32
constexpr double kColorSteps = 32.0;

// The upper bound is excluded. A NaN fails both comparisons and so counts as out of range.
bool Below(double value, double lowest, double above) { return value >= lowest && value < above; }

}  // namespace

bool Hv7131rSensor::SetExposureDefault(ULONG value) { return AcceptExposureDefault(value, kLongestExposure); }

bool Hv7131rSensor::SetExposure(ULONG value, ULONG busFlags) {
  // Zero is raised to 1 and larger requests stop at 24 bits, so the three byte fields below hold
  // the whole value: 0x012345 goes out as 0x01, 0x23 and 0x45.
  const ULONG wanted = value < 2 ? 1 : (value < kLongestExposure ? value : kLongestExposure);
  if (!applyingTuning && wanted == exposure) return false;
  exposure = wanted;
  FieldList list;
  list.Add(kHv7131rExposureHigh, (USHORT)((wanted >> 16) & 0xFF));
  list.Add(kHv7131rExposureMid, (USHORT)((wanted >> 8) & 0xFF));
  list.Add(kHv7131rExposureLow, (USHORT)(wanted & 0xFF));
  WriteFields(list, busFlags);
  return true;
}

bool Hv7131rSensor::SetGainRange(double scale, double maximum) {
  // The negated comparisons also refuse NaN. The product is checked because SetGain multiplies the
  // two: scale 4 with maximum 4 gives 16 and passes, maximum 5 gives 20 and is refused. On refusal
  // the earlier pair stays in force.
  if (!Below(scale, kGainLowest, kGainAbove) || !(maximum >= kGainMaximumLeast) || !(scale * maximum < kGainAbove))
    return false;
  gainScale = scale;
  gainMax = maximum;
  return true;
}

bool Hv7131rSensor::SetGain(double requested, ULONG busFlags) {
  const double g = ClampGain(requested, 1.0, gainMax > 1.0 ? gainMax : 1.0);
  const double x = ClampGain(g * gainScale, kGainLowest, kGainAbove);
  // Adding 0.5 before the cast rounds to the nearest step: x = 1.3 gives 13.3, so code 13, which
  // stands for 1.3125.
  LONG code = (LONG)((x - kGainLowest) * kGainSteps + 0.5);
  if (code > 0xFF) code = 0xFF;
  bool written = false;
  if (applyingTuning || (USHORT)code != FieldValue(kHv7131rGain)) {
    WriteField(kHv7131rGain, (USHORT)code, busFlags);
    written = true;
  }
  // Taken from the code, not the request, so gain includes the rounding, and refreshed even when
  // nothing was written because gainScale may have changed.
  gain = PerScaleOf(code / kGainSteps + kGainLowest, gainScale);
  return written;
}

bool Hv7131rSensor::SetColorGainScale(double red, double green, double blue) {
  return AcceptColorGainScale(red, green, blue, kColorLowest, kColorHighest);
}

bool Hv7131rSensor::SetColorGainLimits(double redMaximum, double redMinimum, double greenMaximum,
                                       double greenMinimum, double blueMaximum, double blueMinimum) {
  return AcceptColorGainLimits(redMaximum, redMinimum, greenMaximum, greenMinimum, blueMaximum, blueMinimum,
                               kColorLowest, kColorHighest);
}

bool Hv7131rSensor::SetColorGains(double red, double green, double blue, ULONG busFlags) {
  // Each channel within its tuning limits, then on the chip's scale.
  const double requested[3] = {red, green, blue};
  const double minima[3] = {redMin, greenMin, blueMin};
  const double maxima[3] = {redMax, greenMax, blueMax};
  const double scales[3] = {redScale, greenScale, blueScale};
  const ULONG fieldsOf[3] = {kHv7131rRedGain, kHv7131rGreenGain, kHv7131rBlueGain};
  double target[3];
  double achieved[3];
  FieldList list;
  for (ULONG c = 0; c < 3; ++c) {
    // If a maximum lies below its minimum, the range shrinks to the minimum alone.
    const double limited = ClampGain(requested[c], minima[c], maxima[c] > minima[c] ? maxima[c] : minima[c]);
    target[c] = ClampGain(limited * scales[c], kColorLowest, kColorHighest);
    // The clamp above keeps this within 6 bits: 2.46875 gives 63.5, cut to 63.
    const USHORT code = (USHORT)((target[c] - kColorLowest) * kColorSteps + 0.5);
    achieved[c] = code / kColorSteps + kColorLowest;
    if (applyingTuning || code != FieldValue(fieldsOf[c])) list.Add(fieldsOf[c], code);
  }
  if (list.Count() > 0) WriteFields(list, busFlags);

  // The bridge makes up what the chip's 1/32 steps miss.
  double factor[3] = {target[0] / achieved[0], target[1] / achieved[1], target[2] / achieved[2]};
  if (bridge != nullptr) {
    // Called even when no code changed, since a target can move within one chip step. A target of
    // 1.51 gives code 32, or 1.5, leaving a factor of about 1.0067.
    bridge->SetColorGains(factor[0], factor[1], factor[2]);
    // The totals below use the factors the bridge reports after the call, not the ones requested.
    for (ULONG c = 0; c < 3; ++c) factor[c] = bridge->GetImageParameters().gainFactors[c];
  }
  redGainTotal = achieved[0] * factor[0];
  greenGainTotal = achieved[1] * factor[1];
  blueGainTotal = achieved[2] * factor[2];
  redGain = PerScaleOf(redGainTotal, redScale);
  greenGain = PerScaleOf(greenGainTotal, greenScale);
  blueGain = PerScaleOf(blueGainTotal, blueScale);
  return true;
}
