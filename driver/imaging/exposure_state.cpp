#include "driver/imaging/exposure_state.h"

#include "driver/imaging/imaging_math.h"
#include "driver/platform/kmath.h"

using namespace imaging;

namespace {

constexpr double kUnit = 10000.0;  // the records' fixed point: 10000 = 1.0

// Tolerances of the flicker quantization and of the period-count limits: a period count is taken
// from t x 1.02 x F so that an exposure a hair below a whole period still counts as that period.
constexpr double kPeriodSlackUp = 1.02;
constexpr double kPeriodSlackDown = 0.98;
// Outside target / 1.4 .. target x 1.4 the loop speeds up, inside it slows down.
constexpr double kFarFactor = 1.4;
// A black frame is metered as this: far below any brightness a lit frame gives (1/255 of a level).
constexpr double kDarkestMeter = 1.0 / 256.0;

constexpr double kManualLowest = -6.0;
constexpr double kManualHighest = 4.0;

// The counts only need to pass their limits; stopping well below the 32-bit range keeps "+= 2"
// defined however long a scene stays bright.
constexpr LONG kCountCeiling = 0x40000000;

double Scaled(ULONG word) { return word / kUnit; }

// 10000 / w; a 0 word (a damaged installation) keeps the previous value.
double Reciprocal(ULONG word, double previous) { return word != 0 ? kUnit / word : previous; }

LONG FlickerOrDefault(LONG hz) { return hz > 0 ? hz : kDefaultFlickerHz; }

}  // namespace

void ExposureState::Initialize(const FrameStatus* frameStatus) {
  *this = ExposureState{};
  status = frameStatus;
  flickerHz = kDefaultFlickerHz;
}

void ExposureState::Load(const ULONG* w) {
  if (w == nullptr) return;
  autoExposure = w[0] != 0;
  flickerLock = w[1] != 0;
  flickerHz = FlickerOrDefault((LONG)w[2]);
  minPeriods = (LONG)w[3];
  target = Scaled(w[4]);
  upperTol = Scaled(w[5]);
  lowerTol = Scaled(w[6]);
  speedInit = Scaled(w[7]);
  speedUp = Scaled(w[8]);
  speedDecay = Scaled(w[9]);
  minProduct = Reciprocal(w[10], minProduct);
  maxProduct = Reciprocal(w[11], maxProduct);
  quantize = w[12] != 0;
  altLimits = w[13] != 0;
  maxProductAlt = Reciprocal(w[14], maxProductAlt);
  quantizeAlt = w[15] != 0;
  unusedFlag = w[16] != 0;
  darkFrameLimit = (LONG)w[17];
  stepMax = Scaled(w[18]);
  stepMin = Scaled(w[19]);
  brightCountLimit = (LONG)w[20];
  for (int i = 0; i < 4; ++i) weights[i] = Scaled(w[21 + i]);
  altMetering = w[25] != 0;
  for (int i = 0; i < 4; ++i) weightsAlt[i] = Scaled(w[26 + i]);
  targetAlt = Scaled(w[30]);
}

void ExposureState::SetAutoExposure(bool on) {
  autoExposure = on;
  changed = true;
}

void ExposureState::SetAltLimits(bool on) {
  if ((altLimits != 0) != on) changed = true;
  altLimits = on;
}

void ExposureState::SetFlickerLock(bool on) {
  if ((flickerLock != 0) != on) changed = true;
  flickerLock = on;
}

void ExposureState::SetFlickerFrequency(LONG hz) {
  hz = FlickerOrDefault(hz);
  if (flickerHz != hz) changed = true;
  flickerHz = hz;
}

void ExposureState::SetAltMetering(bool on) {
  if ((altMetering != 0) != on) changed = true;
  altMetering = on;
}

void ExposureState::SetTarget(double x) { target = Clamp(x, 0.0, kBrightnessFullScale); }

void ExposureState::SetManualExposure(double v) {
  manualValue = Clamp(v, kManualLowest, kManualHighest);
  if (!autoExposure) manualPending = true;
}

void ExposureState::Reset() {
  target = Clamp(target, 0.0, kBrightnessFullScale);
  targetAlt = Clamp(targetAlt, 0.0, kBrightnessFullScale);
  speed = speedInit;
  apply = true;
  changed = true;
  adjusting = true;
  brightCount = 0;
  darkCount = 0;
  previousAuto = autoExposure;
}

bool Meter(ExposureState* state) {
  // The bridge's 3 x 3 metering areas: Y20 Y21 Y22 / Y23 Y24 Y25 / Y26 Y27 Y28. Corners count 1,
  // the weights c (centre), b (top centre), a (bottom centre) and d (left and right) the others.
  if (state->status == nullptr || state->pixelCount <= 0) return false;
  const ULONG* y = state->status->values;
  const double* weight = state->altMetering ? state->weightsAlt : state->weights;
  const double c = weight[0], b = weight[1], a = weight[2], d = weight[3];
  const double corners = (double)y[20] + y[22] + y[26] + y[28];
  const double sum = 32.0 * (corners + d * ((double)y[23] + y[25]) + b * y[21] + c * y[24] + a * y[27]);
  state->meanBrightness = sum * 9.0 / (4.0 + 2.0 * d + a + b + c) / state->pixelCount;
  return true;
}

void ExposureStep(ExposureState* s, double t, double p) {
  // A sensor that reports no exposure time (not implemented, or 0) gives nothing to scale from.
  if (!(t > 0.0) || !IsFinite(t) || !IsFinite(p)) {
    s->apply = false;
    return;
  }
  const double F = (double)FlickerOrDefault(s->flickerHz);

  // 1. The exposure in effect, quantized to whole flicker periods.
  double g = 0.0;
  LONG n = 0;
  if (s->flickerLock) {
    g = t * kPeriodSlackUp * F;
    n = ToLong(g);
    s->quantTime = n / F;
    s->quantProduct = p / t * s->quantTime;
  } else {
    s->quantTime = t;
    s->quantProduct = p;
  }

  // 2. Manual mode: the first manual step takes over the exposure the automatic loop reached.
  if (!s->autoExposure) {
    if (s->previousAuto) {
      s->manualValue = s->logExposure;
      s->previousAuto = false;
      return;
    }
    s->newProduct = PowerOfTwo(s->manualValue) / F;
    s->previousAuto = false;
    return;
  }

  // 3., 4. Whether an adjustment runs.
  double o = s->meanBrightness;
  const double r = s->altMetering ? s->targetAlt : s->target;
  if (s->changed) {
    s->adjusting = true;
  } else if (!s->adjusting) {
    // Twice the tolerance band starts an adjustment; the band itself ends one.
    if (o > (1.0 + 2.0 * (s->upperTol - 1.0)) * r) {
      s->brightCount = MinLong(s->brightCount + 2, kCountCeiling);
      s->darkCount = 0;
    } else {
      s->brightCount = 0;
      if (o < (1.0 + 2.0 * (s->lowerTol - 1.0)) * r)
        s->darkCount = MinLong(s->darkCount + 1, kCountCeiling);
      else
        s->darkCount = 0;
    }
    if (s->darkCount > s->darkFrameLimit || s->brightCount > s->brightCountLimit) s->adjusting = true;
  } else if (s->lowerTol * r < o && o < s->upperTol * r) {
    s->adjusting = false;
    s->brightCount = 0;
    s->darkCount = 0;
  }

  // 5. The new exposure product. A frame that measured no light at all (o = 0) is as dark as it gets:
  // its ratio to the target is unbounded and the step's limits decide, so it is metered as the
  // smallest positive brightness rather than divided by. Only a target of 0 gives nothing to aim at.
  const double C = s->speed;
  if (s->adjusting && (o > 0.0 || r > 0.0)) {
    o = o > 0.0 ? o : kDarkestMeter;
    const bool Q = s->altLimits ? s->quantizeAlt : s->quantize;
    const double M = s->altLimits ? s->maxProductAlt : s->maxProduct;
    s->blended = (1.0 - C) * o + C * r;
    double H;
    if (s->flickerLock) {
      const double J = r / o;
      double K = s->blended / o;
      double L;
      if (o < r) {
        // At least up to the next whole period; from below one period (n = 0) there is no such
        // limit and the ratio alone counts.
        L = n > 0 ? Min((double)(n + 1) / n * kPeriodSlackUp, J) : J;
        K = Max(K, L);
      } else {
        L = n < s->minPeriods + 1 ? 1.0 : (double)(n - 1) / n * kPeriodSlackDown;
        L = Max(L, J);
        K = Min(K, L);
      }
      H = Clamp(Clamp(K, s->stepMin, s->stepMax) * p, s->minProduct, M);
      const LONG N = MaxLong(ToLong(H * kPeriodSlackUp * F), s->minPeriods);
      const double T = N * kPeriodSlackUp / F;
      if (Q && N != n) H = p / t * T;  // same gain, whole periods
      H = Max(H, T);
    } else {
      H = Clamp(s->blended * p / o, s->minProduct, M);
    }
    if (s->changed) {
      s->apply = true;
    } else if (H == s->newProduct) {
      s->apply = false;
      s->adjusting = false;
    } else {
      s->apply = true;
    }
    s->newProduct = H;
  } else {
    s->apply = false;
  }

  // 6. Convergence speed.
  s->changed = false;
  if (s->adjusting) {
    if (o > kFarFactor * r || o < r / kFarFactor)
      s->speed = Min(C * s->speedUp, 1.0);
    else
      s->speed = Max(s->speedInit, C * s->speedDecay);
  } else {
    s->speed = s->speedInit;
  }

  // 7. The exposure reached, as a manual exposure value. Below one flicker period the quantized
  // product is 0 and has no logarithm: the last value stays.
  if (s->quantProduct > 0.0) s->logExposure = OrbLog(F * s->quantProduct) / kLn2;
  s->previousAuto = true;
}
