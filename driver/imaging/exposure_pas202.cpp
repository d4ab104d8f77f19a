// The PAS202's exposure routine: the shared cycle with the chip's update latch (register 0x11
// bit 0) after each batch of delayed writes. The exposure counts pixel clocks; the divider is the
// chip's own (register 0x02 bits 0-5, pixel clock = input / divider), so an index of 0 names no
// clock. The white balance moves without waiting for the exposure to rest. No frame is ever held
// back.
#include "driver/imaging/exposure_routine.h"
#include "driver/imaging/image_control.h"
#include "driver/sensors/pas202_sensor.h"

namespace {

constexpr LONG kDividerBound = Pas202Sensor::kClockDividers;  // 64
constexpr ULONG kExposureFlags = kBusFlagBit1;             // 2
constexpr ULONG kGainFlags = kBusFlagBit2;                 // 4
constexpr ULONG kLatchAfterGainFlags = kBusFlagBit0 | kBusFlagBit2;  // 5
constexpr ULONG kTargetGainFlags = kBusFlagBit2;           // 4
constexpr ULONG kManualGainFlags = kBusFlagBit0;           // 1

void Split(ImageControl& e) {
  Sensor& sensor = *e.sensor;
  const LONG m = ChooseDividerIndex(sensor, e.exposure.newProduct, e.parameters.slowDownSteps, kDividerBound);
  // Before SetFrameRate has chosen a divider there is no clock to count the exposure in.
  if (m < 1) return;
  ExposureUnits units{};
  units.countsLines = false;
  units.clockRate = e.bridge->PixelClock() / (ULONG)m;
  ULONG t = 0;
  if (!ChooseExposureCount(e, m, units, &t)) return;
  RecordSplit(e, units, t);
  const bool dividerChanged = sensor.FieldValue(kPas202ClockDivider) != (USHORT)m;
  if (dividerChanged || t != sensor.exposure) {
    if (dividerChanged) sensor.WriteField(kPas202ClockDivider, (USHORT)m, 0);
    sensor.SetExposure(t, kExposureFlags);
    sensor.WriteField(kPas202UpdateLatch, 1, kExposureFlags);
  }
  sensor.SetGain(e.parameters.lastGain, kGainFlags);
  sensor.WriteField(kPas202UpdateLatch, 1, kLatchAfterGainFlags);
  FinishSplit(e);
}

void ColorGains(ImageControl& e) {
  Sensor& sensor = *e.sensor;
  FrameParameters& fp = e.parameters;
  if (e.wb.enabled) {
    if (e.wb.targetsReady) {
      sensor.SetColorGains(e.wb.targetGains[0], e.wb.targetGains[1], e.wb.targetGains[2], kTargetGainFlags);
      sensor.WriteField(kPas202UpdateLatch, 1, kLatchAfterGainFlags);
      fp.appliedGains[0] = sensor.redGain;
      fp.appliedGains[1] = sensor.greenGain;
      fp.appliedGains[2] = sensor.blueGain;
    }
    if (e.wb.refUpdated) e.bridge->SetAutoGains(e.wb.whiteRef[0], e.wb.whiteRef[1], e.wb.whiteRef[2]);
  } else {
    sensor.SetColorGains(e.wb.manualGains[0], e.wb.manualGains[1], e.wb.manualGains[2], kManualGainFlags);
    fp.appliedGains[0] = sensor.redGain;
    fp.appliedGains[1] = sensor.greenGain;
    fp.appliedGains[2] = sensor.blueGain;
  }
}

}  // namespace

void RunPas202Exposure(ImageControl& e) {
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
    if (x.autoExposure && (x.apply || recompute)) Split(e);
    fp.recomputeRequest = false;
    if (!recompute) UpdateWhiteBalance(&e.wb, fp.appliedGains[0], fp.appliedGains[1], fp.appliedGains[2]);
  }
  if (e.phase == 1) ColorGains(e);

  e.phase = (e.phase + 1) % e.aePeriod;
}
