// The OV7630's exposure routine. The exposure counts lines; the divider is the sensor's clock
// prescaler (register 0x11 bits 0-5, pixel clock = master / (2 x (prescaler + 1))). The frame
// length is fixed at 262 or 525 lines, so an exposure longer than a frame is reached by stretching
// the line with dummy pixels instead. The split has no gain ceiling, no frame-rate search and no
// period quantization of its own.
#include "driver/imaging/exposure_routine.h"
#include "driver/imaging/image_control.h"
#include "driver/imaging/imaging_math.h"
#include "driver/sensors/ov7630_sensor.h"

using namespace imaging;

namespace {

constexpr LONG kDividerBound = Ov7630Sensor::kPrescalers;  // 64
// Line period in pixel clocks without dummy pixels, and the most dummy pixels registers 0x2A/0x2B
// hold (10 bits).
constexpr ULONG kBaseLineLength = 764;
constexpr ULONG kMaxDummyPixels = 1023;
constexpr ULONG kExposureFlags = kBusFlagBit1;   // 2
constexpr ULONG kGainFlags = kBusFlagBit2;       // 4
constexpr ULONG kColorGainFlags = kBusFlagBit0;  // 1

void Split(ImageControl& e) {
  Sensor& sensor = *e.sensor;
  const ExposureState& x = e.exposure;
  const double c = x.newProduct;
  const LONG m = ChooseDividerIndex(sensor, c, e.parameters.slowDownSteps, kDividerBound);
  const ULONG frameLength = sensor.frameLength > 0 ? (ULONG)sensor.frameLength : 0;
  if (frameLength == 0) return;

  // The line as SetFrameRate left it belongs to its own prescaler; any other starts unstretched.
  const LONG cachedLine = static_cast<Ov7630Sensor&>(sensor).lineLengthCache;
  ULONG h = (m == sensor.firstDividerIndex && cachedLine > 0) ? (ULONG)cachedLine : kBaseLineLength;
  const ULONG clock = e.bridge->PixelClock() / (ULONG)(2 * m + 2);
  if (clock == 0) return;

  // With flicker lock the exposure is a whole number of periods.
  double seconds = c;
  if (x.flickerLock) {
    const LONG F = x.flickerHz > 0 ? x.flickerHz : kDefaultFlickerHz;
    seconds = (double)MaxLong(MaxLong(ToLong(F * c), 1), x.minPeriods) / F;
  }
  // Longer than a frame at this line length: stretch the line so that one frame lasts that long.
  // The dummy pixels end at 1023, where the prescaler's maxExposure ends too.
  const ULONG clocks = ToCount(clock * seconds);
  if ((ULONGLONG)clocks >= (ULONGLONG)h * frameLength) h = clocks / frameLength;
  if (h > kBaseLineLength + kMaxDummyPixels) h = kBaseLineLength + kMaxDummyPixels;

  ExposureUnits units{};
  units.countsLines = true;
  units.lineTime = (double)h / clock;
  const ULONG lines = CountForTime(units, seconds);
  if (lines == 0) return;
  RecordSplit(e, units, lines);

  const ULONG dummy = h - kBaseLineLength;
  const USHORT dummyHigh = (USHORT)((dummy >> 8) & 3);
  const USHORT dummyLow = (USHORT)(dummy & 0xFE);
  FieldList list;
  if (sensor.FieldValue(kOv7630DummyHigh) != dummyHigh) list.Add(kOv7630DummyHigh, dummyHigh);
  if (sensor.FieldValue(kOv7630DummyLow) != dummyLow) list.Add(kOv7630DummyLow, dummyLow);
  if (list.Count() > 0) sensor.WriteFields(list, 0);

  if (sensor.FieldValue(kOv7630Prescaler) != (USHORT)m) sensor.WriteField(kOv7630Prescaler, (USHORT)m, 0);
  sensor.SetExposure(lines, kExposureFlags);
  sensor.SetGain(e.parameters.lastGain, kGainFlags);
  FinishSplit(e);
}

// Automatic exposure with nothing to apply: only the values a restart re-applies follow the sensor.
void Idle(ImageControl& e) {
  e.parameters.currentExposure = e.sensor->exposure;
  e.parameters.currentGain = e.sensor->gain;
}

// The OV7630 switches exposure at frame boundaries: no frame needs holding back.
void Hold(ImageControl& e) { e.parameters.hold = false; }

constexpr ExposureRoutine kOv7630 = {Split, Idle, Hold, kColorGainFlags};

}  // namespace

void RunOv7630Exposure(ImageControl& engine) { RunExposureCycle(engine, kOv7630); }
