// The OV7648's exposure routine. The exposure counts lines; the divider is the sensor's clock
// prescaler (register 0x11 bits 0-5, pixel clock = master / (2 x (prescaler + 1))). An exposure
// longer than the frame lengthens the frame with extra lines, so the split runs the full scheme:
// gain ceiling, lowest frame rate and period quantization.
#include "driver/imaging/exposure_routine.h"
#include "driver/imaging/image_control.h"
#include "driver/sensors/ov7648_sensor.h"

namespace {

constexpr LONG kDividerBound = Ov7648Sensor::kPrescalers;  // 64
constexpr ULONG kExposureFlags = kBusFlagBit1;              // 2
constexpr ULONG kGainFlags = kBusFlagBit2;                  // 4
constexpr ULONG kColorGainFlags = kBusFlagBit0;             // 1

void Split(ImageControl& e) {
  Sensor& sensor = *e.sensor;
  const LONG m = ChooseDividerIndex(sensor, e.exposure.newProduct, e.parameters.slowDownSteps, kDividerBound);
  const ULONG clock = e.bridge->PixelClock() / (ULONG)(2 * m + 2);
  if (clock == 0) return;
  ExposureUnits units{};
  units.countsLines = true;
  units.lineTime = (double)sensor.GetLineLength() / clock;
  ULONG lines = 0;
  if (!ChooseExposureCount(e, m, units, &lines)) return;
  RecordSplit(e, units, lines);
  if (sensor.FieldValue(kOv7648Prescaler) != (USHORT)m) sensor.WriteField(kOv7648Prescaler, (USHORT)m, 0);
  sensor.SetExposure(lines, kExposureFlags);
  sensor.SetGain(e.parameters.lastGain, kGainFlags);
  FinishSplit(e);
}

// The first frames after a change may be exposed partly with the old values. The frame measured
// at phase 1 is held when it lies outside the brightness before the change and the one expected
// after it; those measured at phases 2 and 3 when they lie outside the next frame's and phase 1's.
void Hold(ImageControl& e) {
  FrameParameters& fp = e.parameters;
  const double* H = e.brightnessHistory;
  fp.hold = false;
  if (!e.exposureChanged) return;
  if (e.phase == 2) fp.hold = OutOfSpan(H[1], fp.expectedBrightness, H[0]);
  if (e.phase == 3) fp.hold = OutOfSpan(H[2], H[3], H[1]);
  if (e.phase == 4) fp.hold = OutOfSpan(H[3], H[4], H[1]);
}

constexpr ExposureRoutine kOv7648 = {Split, nullptr, Hold, kColorGainFlags};

}  // namespace

void RunOv7648Exposure(ImageControl& engine) { RunExposureCycle(engine, kOv7648); }
