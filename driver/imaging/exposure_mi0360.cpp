// The MI0360's exposure routine. The whole cycle's work happens at phase 0, enclosed by the chip's
// update hold (register 0x07 bit 0): the exposure, the clock divider and the colour gains (which
// carry the global gain on this chip) are held while they are written and all take effect
// together when the hold is released. The exposure counts lines; the divider is the chip's own
// (register 0x0A bits 0-4, pixel clock = input / (divider + 2)). Manual exposure is written again
// at every cycle. No frame is ever held back.
#include "driver/imaging/exposure_routine.h"
#include "driver/imaging/image_control.h"
#include "driver/imaging/imaging_math.h"
#include "driver/sensors/mi0360_sensor.h"

using namespace imaging;

namespace {

constexpr LONG kDividerBound = Mi0360Sensor::kClockDividers;  // 16
// A period count is taken from p x 1.02 x F, so that an exposure a hair short of a whole number of
// flicker periods still counts as that number.
constexpr double kPeriodSlack = 1.02;

LONG FlickerHz(const ImageControl& e) { return e.exposure.flickerHz > 0 ? e.exposure.flickerHz : kDefaultFlickerHz; }

void AutomaticSplit(ImageControl& e) {
  Sensor& sensor = *e.sensor;
  const LONG m = ChooseDividerIndex(sensor, e.exposure.newProduct, e.parameters.slowDownSteps, kDividerBound);
  const ULONG clock = e.bridge->PixelClock() / (ULONG)(m + 2);
  const ULONG line = sensor.GetLineLength();
  if (clock == 0 || line == 0) return;
  ExposureUnits units{};
  units.countsLines = true;
  units.lineTime = (double)line / clock;
  ULONG lines = 0;
  if (!ChooseExposureCount(e, m, units, &lines)) return;
  RecordSplit(e, units, lines);
  if (sensor.FieldValue(kMi0360ClockDivider) != (USHORT)m) sensor.WriteField(kMi0360ClockDivider, (USHORT)m, 0);
  sensor.SetExposure(lines, 0);
  sensor.SetGain(e.parameters.lastGain, 0);
  FinishSplit(e);
}

void ManualExposure(ImageControl& e) {
  Sensor& sensor = *e.sensor;
  const double p = e.exposure.newProduct;
  const LONG F = FlickerHz(e);
  const ULONG clock = sensor.GetPixelClock();
  if (clock == 0) return;
  const double lineTime = (double)sensor.GetLineLength() / clock;
  if (!(lineTime > 0.0)) return;
  const LONG periods = ToLong(p * kPeriodSlack * F);
  ULONG lines = 0;
  double g = 1.0;
  if (periods < 1) {
    lines = ToCount(p / lineTime);
  } else {
    const double seconds = (double)periods / F;
    lines = ToCount(seconds / lineTime);
    g = p / seconds;
  }
  e.parameters.currentExposure = sensor.exposure;
  e.parameters.currentGain = sensor.gain;
  sensor.SetExposure(lines, 0);
  sensor.SetGain(g, 0);
}

void ColorGains(ImageControl& e) {
  Sensor& sensor = *e.sensor;
  FrameParameters& fp = e.parameters;
  const double* gains = e.wb.enabled ? e.wb.targetGains : e.wb.manualGains;
  sensor.SetColorGains(gains[0], gains[1], gains[2], 0);
  fp.appliedGains[0] = sensor.redGain;
  fp.appliedGains[1] = sensor.greenGain;
  fp.appliedGains[2] = sensor.blueGain;
  if (e.wb.enabled && e.wb.refUpdated) e.bridge->SetAutoGains(e.wb.whiteRef[0], e.wb.whiteRef[1], e.wb.whiteRef[2]);
}

}  // namespace

void RunMi0360Exposure(ImageControl& e) {
  ExposureState& x = e.exposure;
  FrameParameters& fp = e.parameters;
  Sensor& sensor = *e.sensor;
  if (e.aePeriod < 1) e.aePeriod = 1;
  if (e.phase < 0 || e.phase >= e.aePeriod) e.phase = 0;
  if (e.phase < kBrightnessHistory) e.brightnessHistory[e.phase] = x.meanBrightness;
  const bool recompute = fp.recomputeRequest != 0;
  if (recompute) e.phase = 0;

  if (e.phase == 0) {
    if (!recompute) {
      ExposureStep(&x, sensor.GetExposureTime(), sensor.GetExposureProduct());
      // The colour gains are written in the same held batch, so the balance moves at once.
      UpdateWhiteBalance(&e.wb, fp.appliedGains[0], fp.appliedGains[1], fp.appliedGains[2]);
    }
    e.exposureChanged = false;
    sensor.WriteField(kMi0360UpdateHold, 1, 0);
    if (!x.autoExposure && (x.manualPending || recompute)) ManualExposure(e);
    if (x.autoExposure && (x.apply || recompute)) AutomaticSplit(e);
    fp.recomputeRequest = false;
    ColorGains(e);
    sensor.WriteField(kMi0360UpdateHold, 0, 0);
  }

  e.phase = (e.phase + 1) % e.aePeriod;
}
