// The OV7660's exposure routine. The exposure counts lines; the divider is the bridge's clock
// divider (bridge register 0x17 bits 0-4), the chip running on half the divided clock. The gain
// moves in two steps, half-way at phase 0 and the rest at phase 2, and the exposure write keeps a
// long exposure's in-frame part to whole flicker periods.
#include "driver/imaging/exposure_routine.h"
#include "driver/imaging/image_control.h"
#include "driver/sensors/ov7660_sensor.h"

namespace {

constexpr LONG kDividerBound = Ov7660Sensor::kBridgeDividers;  // 32
constexpr ULONG kClock48MHz = 48'000'000;
constexpr ULONG kClock24MHz = 24'000'000;
constexpr ULONG kExposureFlags = kBusFlagBit0 | kBusFlagBit1;  // 3
constexpr ULONG kGainFlags = kBusFlagBit2;                     // 4
constexpr ULONG kColorGainFlags = kBusFlagBit0;                // 1
// The phase at which the second half of a gain change goes out.
constexpr LONG kGainCompletionPhase = 2;

void Split(ImageControl& e) {
  Ov7660Sensor& sensor = static_cast<Ov7660Sensor&>(*e.sensor);
  // The divider divides the clock: there is no divider 0, whatever the sensor was left with.
  LONG m = ChooseDividerIndex(sensor, e.exposure.newProduct, e.parameters.slowDownSteps, kDividerBound);
  if (m < 1) m = 1;
  const ULONG master = e.bridge->CachedField(kFieldClockSelect48) != 0 ? kClock48MHz : kClock24MHz;
  const double clock = (double)(master / (ULONG)m) / 2.0;
  ExposureUnits units{};
  units.countsLines = true;
  units.lineTime = (double)sensor.GetLineLength() / clock;
  ULONG lines = 0;
  if (!ChooseExposureCount(e, m, units, &lines)) return;
  RecordSplit(e, units, lines);

  if (e.bridge->CachedField(kFieldClockDivider) != (USHORT)m) e.bridge->WriteField(kFieldClockDivider, (USHORT)m);
  const LONG F = e.exposure.flickerHz > 0 ? e.exposure.flickerHz : kDefaultFlickerHz;
  const ULONG linesPerPeriod = (ULONG)(1.0 / F / units.lineTime + 0.5);
  sensor.SetExposureStepped(lines, linesPerPeriod, kExposureFlags);
  // Half-way now; the rest at phase 2, once a frame with the new exposure has been seen.
  sensor.SetGain((e.parameters.lastGain + sensor.gain) / 2.0, kGainFlags);
  FinishSplit(e);
}

// The OV7660 switches exposure at frame boundaries: no frame needs holding back.
void Hold(ImageControl& e) { e.parameters.hold = false; }

constexpr ExposureRoutine kOv7660 = {Split, nullptr, Hold, kColorGainFlags};

}  // namespace

void RunOv7660Exposure(ImageControl& engine) {
  const bool completing = engine.phase == kGainCompletionPhase && !engine.parameters.recomputeRequest;
  RunExposureCycle(engine, kOv7660);
  if (completing && engine.exposure.autoExposure) engine.sensor->SetGain(engine.parameters.lastGain, kGainFlags);
}
