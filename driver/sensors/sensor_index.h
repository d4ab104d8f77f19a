// Sensor index, as the settings store, the image control engine and the registry's defaults keys
// number the sensors.
#pragma once

#include "driver/platform/types.h"

enum SensorIndex : LONG {
  kSensorHv7131r = 0,
  kSensorMi0360 = 1,
  kSensorOv7648 = 2,
  kSensorOv7630 = 3,
  kSensorIgt99268 = 4,
  kSensorOv7660 = 5,
  kSensorPas202 = 6,
  kSensorCount = 7,
};
