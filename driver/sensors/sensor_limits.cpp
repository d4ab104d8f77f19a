// Range checks of the tuning setters. Each sensor accepts its own ranges; a refused value leaves
// the member as it was. Comparisons are written so that a NaN fails them.
#include "driver/sensors/sensor.h"

namespace {

bool Within(double value, double lowest, double highest) { return value >= lowest && value <= highest; }

// The upper bound is exclusive: with bounds 0 and 4, 3.99 passes and 4.0 is refused.
bool WithinBelow(double value, double lowest, double aboveHighest) { return value >= lowest && value < aboveHighest; }

}  // namespace

// The value is unsigned, so only the top needs a check; 0 is accepted.
bool Sensor::AcceptExposureDefault(ULONG value, ULONG largest) {
  if (value > largest) return false;
  exposureDefault = value;
  return true;
}

bool Sensor::AcceptGainRange(double scale, double maximum, double smallestScale, double largestScale,
                             double smallestMaximum, double largestProduct) {
  if (!Within(scale, smallestScale, largestScale)) return false;
  if (!(maximum >= smallestMaximum)) return false;
  // The maximum has no ceiling of its own, only this one on the product: with scale 2 and a
  // largest product of 16, a maximum of 8 passes and 8.5 (17) is refused.
  if (!(scale * maximum <= largestProduct)) return false;
  gainScale = scale;
  gainMax = maximum;
  return true;
}

// All three channels are checked before the first store, so one bad channel leaves the whole set
// unchanged.
bool Sensor::AcceptColorGainScale(double red, double green, double blue, double lowest, double aboveHighest) {
  if (!WithinBelow(red, lowest, aboveHighest) || !WithinBelow(green, lowest, aboveHighest) ||
      !WithinBelow(blue, lowest, aboveHighest))
    return false;
  redScale = red;
  greenScale = green;
  blueScale = blue;
  return true;
}

bool Sensor::AcceptColorGainLimits(double redMaximum, double redMinimum, double greenMaximum, double greenMinimum,
                                   double blueMaximum, double blueMinimum, double lowest, double highest) {
  const double values[6] = {redMaximum, redMinimum, greenMaximum, greenMinimum, blueMaximum, blueMinimum};
  for (double value : values)
    if (!Within(value, lowest, highest)) return false;
  // These comparisons would let a NaN through, so they must stay after the range loop, which
  // refuses it. A maximum equal to its minimum is accepted.
  if (redMaximum < redMinimum || greenMaximum < greenMinimum || blueMaximum < blueMinimum) return false;
  redMax = redMaximum;
  redMin = redMinimum;
  greenMax = greenMaximum;
  greenMin = greenMinimum;
  blueMax = blueMaximum;
  blueMin = blueMinimum;
  return true;
}
