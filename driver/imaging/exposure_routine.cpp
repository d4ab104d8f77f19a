#include "driver/imaging/exposure_routine.h"

#include "driver/imaging/image_control.h"
#include "driver/imaging/imaging_math.h"

using namespace imaging;

namespace {

// Above this many candidate period counts the frame-rate search stops: ten seconds of 100 Hz
// periods, far beyond any exposure product the tuning allows.
constexpr LONG kMaxPeriodCandidates = 1000;

// A transition frame lies more than this far outside the old and new brightness.
constexpr double kHoldMarginUp = 1.05;
constexpr double kHoldMarginDown = 0.95;

LONG FlickerHz(const ImageControl& e) { return e.exposure.flickerHz > 0 ? e.exposure.flickerHz : kDefaultFlickerHz; }

// Phase 1: the colour gains computed at phase 0 (or the manual ones) go to the sensor.
void ApplyColorGains(ImageControl& e, ULONG flags) {
  Sensor& sensor = *e.sensor;
  FrameParameters& fp = e.parameters;
  if (e.wb.enabled) {
    if (e.wb.targetsReady) {
      sensor.SetColorGains(e.wb.targetGains[0], e.wb.targetGains[1], e.wb.targetGains[2], flags);
      fp.appliedGains[0] = sensor.redGain;
      fp.appliedGains[1] = sensor.greenGain;
      fp.appliedGains[2] = sensor.blueGain;
    }
    if (e.wb.refUpdated) e.bridge->SetAutoGains(e.wb.whiteRef[0], e.wb.whiteRef[1], e.wb.whiteRef[2]);
  } else {
    sensor.SetColorGains(e.wb.manualGains[0], e.wb.manualGains[1], e.wb.manualGains[2], flags);
    fp.appliedGains[0] = sensor.redGain;
    fp.appliedGains[1] = sensor.greenGain;
    fp.appliedGains[2] = sensor.blueGain;
  }
}

}  // namespace

void RunExposureCycle(ImageControl& e, const ExposureRoutine& routine) {
  ExposureState& x = e.exposure;
  FrameParameters& fp = e.parameters;
  if (e.aePeriod < 1) e.aePeriod = 1;
  if (e.phase < 0 || e.phase >= e.aePeriod) e.phase = 0;

  if (e.phase < kBrightnessHistory) e.brightnessHistory[e.phase] = x.meanBrightness;
  const bool recompute = fp.recomputeRequest != 0;
  if (recompute) e.phase = 0;

  if (e.phase == 0) {
    if (!recompute) ExposureStep(&x, e.sensor->GetExposureTime(), e.sensor->GetExposureProduct());
    e.exposureChanged = false;
    if (x.autoExposure) {
      if (x.apply || recompute)
        routine.split(e);
      else if (routine.idle != nullptr)
        routine.idle(e);
    } else if (x.manualPending || recompute) {
      // The manual exposure is a product like any other: the step above made it from the manual
      // value, and the sensor's own split turns it into divider, exposure and gain.
      routine.split(e);
      x.manualPending = false;
    }
    fp.recomputeRequest = false;
  }

  if (routine.hold != nullptr) routine.hold(e);

  // The white balance moves only while the exposure rests, so that a colour step never measures a
  // frame whose brightness is still changing.
  if (e.phase == 0 && !x.adjusting && !recompute)
    UpdateWhiteBalance(&e.wb, fp.appliedGains[0], fp.appliedGains[1], fp.appliedGains[2]);
  if (e.phase == 1 && !x.adjusting && x.darkCount == 0) ApplyColorGains(e, routine.colorGainFlags);

  e.phase = (e.phase + 1) % e.aePeriod;
}

ExposureRoutineEntry ExposureRoutineFor(LONG sensorIndex) {
  // By sensor index: HV7131R, MI0360, OV7648, OV7630, IGT99268, OV7660, PAS202.
  static constexpr ExposureRoutineEntry kRoutines[] = {
      RunHv7131rExposure, RunMi0360Exposure,  RunOv7648Exposure, RunOv7630Exposure,
      RunIgt99268Exposure, RunOv7660Exposure, RunPas202Exposure,
  };
  if (sensorIndex < 0 || sensorIndex >= (LONG)(sizeof(kRoutines) / sizeof(kRoutines[0]))) return nullptr;
  return kRoutines[sensorIndex];
}

LONG ChooseDividerIndex(const Sensor& sensor, double c, LONG skip, LONG bound) {
  LONG m = sensor.firstDividerIndex;
  if (m >= bound) return 0;
  if (m < 0) m = 0;
  for (; m < bound; ++m) {
    if (c < sensor.MaxExposure(m)) {
      if (skip <= 0) return m;
      --skip;
    }
  }
  return bound - 1;
}

ULONG CountForPeriods(const ExposureUnits& u, LONG j, LONG F) {
  if (j <= 0 || F <= 0) return 0;
  if (!u.countsLines) {
    const ULONGLONG units = (ULONGLONG)u.clockRate * (ULONGLONG)j / (ULONGLONG)F;
    return units > 0xFFFFFFFFull ? 0xFFFFFFFFu : (ULONG)units;
  }
  return u.lineTime > 0.0 ? ToCount((double)j / F / u.lineTime) : 0;
}

ULONG CountForTime(const ExposureUnits& u, double seconds) {
  if (!u.countsLines) return ToCount(u.clockRate * seconds);
  return u.lineTime > 0.0 ? ToCount(seconds / u.lineTime) : 0;
}

double GainForCount(const ExposureUnits& u, double c, ULONG count) {
  if (count == 0) return 1.0;
  if (!u.countsLines) return u.clockRate * c / count;
  return c / (count * u.lineTime);
}

bool ChooseExposureCount(ImageControl& e, LONG m, const ExposureUnits& u, ULONG* count) {
  const ExposureState& x = e.exposure;
  Sensor& sensor = *e.sensor;
  const double c = x.newProduct;
  const LONG F = FlickerHz(e);
  const LONG P = x.minPeriods;
  const bool Q = x.altLimits ? x.quantizeAlt : x.quantize;
  ULONG t = 0;
  if (x.flickerLock) {
    const LONG j0 = MaxLong(MaxLong(ToLong(F * c), 1), P);
    // The longest candidate stands when even it needs more gain than the sensor has: the sensor
    // then gives its highest gain.
    t = CountForPeriods(u, j0, F);
    if (!Q) {
      const double minRate = e.minRateFraction * e.frameRate;
      const LONG lowest = MaxLong(P, 1);
      for (LONG j = j0, tries = 0; j >= lowest && tries < kMaxPeriodCandidates; --j, ++tries) {
        if (c / ((double)j / F) > sensor.gainMax) break;
        t = CountForPeriods(u, j, F);
        if (sensor.FrameRateForExposure(t, m) >= minRate) break;
      }
    }
  } else if (Q) {
    t = CountForTime(u, c);
  } else {
    // The gain a full-frame exposure would need, at least unity and at most the sensor's ceiling.
    if (sensor.frameLength <= 0) return false;
    const double unitsPerSecond = u.countsLines ? (u.lineTime > 0.0 ? 1.0 / u.lineTime : 0.0) : (double)u.clockRate;
    double G = unitsPerSecond * c / sensor.frameLength;
    G = G >= sensor.gainMax ? sensor.gainMax : Max(1.0, G);
    if (!(G > 0.0)) return false;
    t = CountForTime(u, c / G);
  }
  *count = t;
  return t > 0;
}

void RecordSplit(ImageControl& e, const ExposureUnits& u, ULONG count) {
  FrameParameters& fp = e.parameters;
  const Sensor& sensor = *e.sensor;
  if (e.exposure.flickerLock) {
    e.exposureChanged = (LONG)count != fp.lastExposureCount;
    fp.unitsPerPeriod = (LONG)CountForPeriods(u, 1, FlickerHz(e));
  } else {
    fp.unitsPerPeriod = 1;
  }
  fp.lastExposureCount = (LONG)count;
  fp.currentExposure = sensor.exposure;
  fp.lastFrameLength = sensor.frameLength;
  fp.currentGain = sensor.gain;
  fp.lastGain = GainForCount(u, e.exposure.newProduct, count);
}

void FinishSplit(ImageControl& e) {
  FrameParameters& fp = e.parameters;
  fp.frameRateNow = e.sensor->GetFrameRate();
  // Below one flicker period the quantized product is 0: the last expectation stays.
  if (e.exposure.quantProduct > 0.0)
    fp.expectedBrightness = e.exposure.newProduct * e.exposure.meanBrightness / e.exposure.quantProduct;
}

bool OutOfSpan(double x, double a, double b) {
  if (a == b) return false;
  return x > Max(a, b) * kHoldMarginUp || x < Min(a, b) * kHoldMarginDown;
}
