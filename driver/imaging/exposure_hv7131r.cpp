// The HV7131R's exposure routine: the reference form of the shared cycle. The exposure counts
// pixel clocks; the divider is the chip's own clock divider (register 0x01 bits 4-6), eight steps
// of halving.
#include "driver/imaging/exposure_routine.h"
#include "driver/imaging/image_control.h"

namespace {

constexpr LONG kDividerBound = 8;
constexpr ULONG kFieldClockDivider = 2;                    // HV7131R register 0x01 bits 4-6
constexpr ULONG kExposureFlags = kBusFlagBit1;             // 2
constexpr ULONG kGainFlags = kBusFlagBit0 | kBusFlagBit2;  // 5
constexpr ULONG kColorGainFlags = kBusFlagBit0;            // 1

void Split(ImageControl& e) {
  Sensor& sensor = *e.sensor;
  const LONG m = ChooseDividerIndex(sensor, e.exposure.newProduct, e.parameters.slowDownSteps, kDividerBound);
  ExposureUnits units{};
  units.countsLines = false;
  units.clockRate = e.bridge->PixelClock() >> (m + 1);
  ULONG t = 0;
  if (!ChooseExposureCount(e, m, units, &t)) return;
  RecordSplit(e, units, t);
  if (sensor.FieldValue(kFieldClockDivider) != (USHORT)m) sensor.WriteField(kFieldClockDivider, (USHORT)m, 0);
  sensor.SetExposure(t, kExposureFlags);
  sensor.SetGain(e.parameters.lastGain, kGainFlags);
  FinishSplit(e);
}

// The first frames after a change may be exposed partly with the old values: phase 2's frame is
// compared with the brightness before the change and the one expected after it, phase 3's with
// phase 4's and the one before the change.
void Hold(ImageControl& e) {
  FrameParameters& fp = e.parameters;
  const double* H = e.brightnessHistory;
  fp.hold = false;
  if (!e.exposureChanged) return;
  if (e.phase == 3) fp.hold = OutOfSpan(H[2], H[0], fp.expectedBrightness);
  if (e.phase == 4) fp.hold = OutOfSpan(H[3], H[4], H[0]);
}

constexpr ExposureRoutine kHv7131r = {Split, nullptr, Hold, kColorGainFlags};

}  // namespace

void RunHv7131rExposure(ImageControl& engine) { RunExposureCycle(engine, kHv7131r); }
