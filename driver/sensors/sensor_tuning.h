// The Sensor record of a sensor's installation data: fourteen words read by the settings store from
// "Sensor0000".."Sensor0013" of the sensor's default-settings key and handed to Sensor::LoadTuning.
#pragma once

#include "driver/platform/types.h"

// Word positions in the record. Gains and scales are stored as value x 10000.
enum SensorTuningWord : ULONG {
  kTuningRedMin = 0,
  kTuningRedMax = 1,
  kTuningRedScale = 2,
  kTuningGreenMin = 3,
  kTuningGreenMax = 4,
  kTuningGreenScale = 5,
  kTuningBlueMin = 6,
  kTuningBlueMax = 7,
  kTuningBlueScale = 8,
  kTuningGainScale = 9,
  kTuningGainMax = 10,
  kTuningExposureDefault = 11,  // sensor exposure units, taken as is
  kTuningMirror = 12,           // non-zero = on
  kTuningFlip = 13,             // non-zero = on
  kSensorTuningWords = 14,
};

struct SensorTuning {
  ULONG words[kSensorTuningWords];
};

// The record's fixed point: 10000 = 1.0.
constexpr double kTuningUnit = 10000.0;
