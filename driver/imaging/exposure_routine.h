// The exposure cycle shared by the sensors' exposure routines. Every aePeriod frames the cycle runs
// the exposure step (exposure_state.h) and has the sensor's split turn the new exposure product
// into a clock divider, an exposure count in the sensor's own units and a gain; one frame later it
// moves the colour gains. Between, the transition hold keeps a frame exposed half with the old and
// half with the new values from reaching the reader.
//
// A sensor's routine is the shared cycle plus what differs: its split (divider bound, exposure
// unit, register writes), its transition hold, and its colour-gain write flags. The helpers below
// hold the parts of the splits that are common.
//
// Runs only on the event thread, inside ImageControl::ProcessFrame.
#pragma once

#include "driver/platform/types.h"

class ImageControl;
class Sensor;

// What a sensor's routine supplies to the shared cycle.
struct ExposureRoutine {
  // Turns exposure.newProduct into divider, exposure and gain writes (phase 0, automatic exposure,
  // something to apply).
  void (*split)(ImageControl& engine);
  // Phase 0 with automatic exposure on but nothing to apply; may be null.
  void (*idle)(ImageControl& engine);
  // The transition hold of this frame; null leaves parameters.hold as the stream start set it.
  void (*hold)(ImageControl& engine);
  // Write-timing flags of the colour-gain write.
  ULONG colorGainFlags;
};

void RunExposureCycle(ImageControl& engine, const ExposureRoutine& routine);

// The routine of a sensor index; null for an index outside 0..6 or a sensor without one here.
typedef void (*ExposureRoutineEntry)(ImageControl& engine);
ExposureRoutineEntry ExposureRoutineFor(LONG sensorIndex);

void RunHv7131rExposure(ImageControl& engine);
void RunMi0360Exposure(ImageControl& engine);
void RunOv7648Exposure(ImageControl& engine);
void RunOv7630Exposure(ImageControl& engine);
void RunIgt99268Exposure(ImageControl& engine);
void RunOv7660Exposure(ImageControl& engine);
void RunPas202Exposure(ImageControl& engine);

// ---------------------------------------------------------------- helpers of the splits

// The clock divider index for exposure product c: from the sensor's firstDividerIndex, the first
// index below `bound` whose maxExposure exceeds c, passing over `skip` such indices first (the
// rate control's slow-down steps). None qualifying: bound - 1; firstDividerIndex already at the
// bound or beyond: 0.
LONG ChooseDividerIndex(const Sensor& sensor, double c, LONG skip, LONG bound);

// The unit a sensor counts its exposure in, at the chosen divider.
struct ExposureUnits {
  bool countsLines;  // lines; otherwise pixel clocks
  ULONG clockRate;   // pixel clocks per second (clock-counting sensors)
  double lineTime;   // seconds per line (line-counting sensors)
};

// Exposure count of j flicker periods at F Hz, and of a time in seconds (0 when not representable).
ULONG CountForPeriods(const ExposureUnits& units, LONG j, LONG F);
ULONG CountForTime(const ExposureUnits& units, double seconds);
// The gain that makes `count` units reach exposure product c.
double GainForCount(const ExposureUnits& units, double c, ULONG count);

// The exposure count for exposure.newProduct with the flicker period, the gain ceiling, the
// lowest frame rate and the period quantization (the split's rule for the sensors with the full
// scheme). False when no usable count comes out (a 0 frame length, a count of 0): the previous
// exposure then stays.
bool ChooseExposureCount(ImageControl& engine, LONG dividerIndex, const ExposureUnits& units, ULONG* count);

// Records a split's result in the frame parameters: exposureChanged, unitsPerPeriod, the last
// count, frame length and gain, and the sensor's exposure and gain as they were before the change.
void RecordSplit(ImageControl& engine, const ExposureUnits& units, ULONG count);

// After the writes: the frame rate now and the brightness the new exposure should give.
void FinishSplit(ImageControl& engine);

// True when a != b and x lies more than 5 % outside the span of a and b.
bool OutOfSpan(double x, double a, double b);
