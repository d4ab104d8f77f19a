// PAS202 exposure and gains. The exposure is given in pixel clocks and set as a frame length in
// lines with the exposure's start counted back from the frame's end. Writes made without timing
// flags are followed by the update latch; with flags, the caller latches when the batch is done.
#include "driver/sensors/pas202_sensor.h"

#include "driver/sensors/register_bits_list.h"

namespace {

// The frame is at least 489 lines: 488 in the frame register.
constexpr ULONG kShortestFrameLines = 488;

// Global and colour gains: 1.0 + code / 8.
constexpr double kGainLowest = 1.0;
constexpr double kGainHighest = 4.875;  // 5-bit code up to 31
constexpr double kGainSteps = 8.0;
constexpr double kGainMaximumLeast = 2.0;
constexpr double kColorSensorHighest = 2.875;  // 4-bit code up to 15
constexpr double kColorScaleLowest = 1.0;
constexpr double kColorScaleHighest = 2.875;
constexpr double kColorLowest = 0.5;
constexpr double kColorHighest = 5.75;

USHORT GainCode(double x, LONG largest) {
  LONG code = (LONG)((x - kGainLowest) * kGainSteps);
  if (code < 0) code = 0;
  return (USHORT)(code > largest ? largest : code);
}

}  // namespace

bool Pas202Sensor::SetExposureDefault(ULONG value) {
  exposureDefault = value;
  return true;
}

bool Pas202Sensor::SetExposure(ULONG value, ULONG busFlags) {
  if (value == exposure) return false;
  exposure = value;
  const ULONG lineLength = GetLineLength();
  const ULONG lines = value / lineLength;
  // The frame holds the exposure, and never gets shorter than the rate made it (nor than 489 lines).
  ULONG frame = frameLinesMinus1 > 0 ? (ULONG)frameLinesMinus1 : 0;
  if (frame < kShortestFrameLines) frame = kShortestFrameLines;
  if (lines > frame) frame = lines;
  const ULONG offset = frame - lines;
  FieldList list;
  list.Add(kPas202FrameHigh, (USHORT)((frame >> 6) & 0xFF));
  list.Add(kPas202FrameLow, (USHORT)(frame & 0x3F));
  list.Add(kPas202OffsetLow, (USHORT)(offset & 1));
  list.Add(kPas202OffsetHigh, (USHORT)((offset >> 1) & 0xFF));
  WriteFields(list, busFlags);
  Latch(busFlags);
  return true;
}

bool Pas202Sensor::SetGainRange(double scale, double maximum) {
  return AcceptGainRange(scale, maximum, kGainLowest, kGainHighest, kGainMaximumLeast, kGainHighest);
}

bool Pas202Sensor::SetGain(double requested, ULONG busFlags) {
  const double g = ClampGain(requested, kGainLowest, gainMax > kGainLowest ? gainMax : kGainLowest);
  const double x = ClampGain(g * gainScale, kGainLowest, kGainHighest);
  const USHORT code = GainCode(x, 31);
  if (code != FieldValue(kPas202Gain)) {
    WriteField(kPas202Gain, code, busFlags);
    Latch(busFlags);
  }
  gain = PerScaleOf(code / kGainSteps + kGainLowest, gainScale);
  return true;
}

bool Pas202Sensor::SetColorGainScale(double red, double green, double blue) {
  const double values[3] = {red, green, blue};
  for (double v : values)
    if (!(v >= kColorScaleLowest && v <= kColorScaleHighest)) return false;
  redScale = red;
  greenScale = green;
  blueScale = blue;
  return true;
}

bool Pas202Sensor::SetColorGainLimits(double redMaximum, double redMinimum, double greenMaximum, double greenMinimum,
                                      double blueMaximum, double blueMinimum) {
  return AcceptColorGainLimits(redMaximum, redMinimum, greenMaximum, greenMinimum, blueMaximum, blueMinimum,
                               kColorLowest, kColorHighest);
}

bool Pas202Sensor::SetColorGains(double red, double green, double blue, ULONG busFlags) {
  const double requested[3] = {red, green, blue};
  const double minima[3] = {redMin, greenMin, blueMin};
  const double maxima[3] = {redMax, greenMax, blueMax};
  const double scales[3] = {redScale, greenScale, blueScale};
  const ULONG fieldsOf[3] = {kPas202RedGain, kPas202GreenGain, kPas202BlueGain};
  double target[3];
  double achieved[3];
  FieldList list;
  for (ULONG c = 0; c < 3; ++c) {
    const double scaled = ClampGain(requested[c] * scales[c], kColorLowest, kColorHighest);
    // The channel may reach twice its maximum: the bridge carries the part above the chip's range.
    const double upper = 2.0 * maxima[c] > minima[c] ? 2.0 * maxima[c] : minima[c];
    target[c] = ClampGain(scaled, minima[c], upper);
    const USHORT code = GainCode(ClampGain(target[c], kGainLowest, kColorSensorHighest), 15);
    achieved[c] = code / kGainSteps + kGainLowest;
    if (code != FieldValue(fieldsOf[c])) list.Add(fieldsOf[c], code);
  }
  // Blue, green, red lie in registers 0x07..0x09; WriteFields sends them as one run in any order.
  if (list.Count() > 0) {
    WriteFields(list, busFlags);
    Latch(busFlags);
  }

  double factor[3] = {target[0] / achieved[0], target[1] / achieved[1], target[2] / achieved[2]};
  if (bridge != nullptr) {
    bridge->SetColorGains(factor[0], factor[1], factor[2]);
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
