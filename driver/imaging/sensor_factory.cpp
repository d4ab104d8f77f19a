/*
 * Maps a sensor index to its concrete class and builds the object on the bridge and configuration
 * memory passed in. Each case goes through the same template, so the caller receives either a
 * fully allocated sensor or null.
 */
#include "driver/imaging/sensor_factory.h"

#include "driver/platform/kernel.h"
#include "driver/sensors/hv7131r_sensor.h"
#include "driver/sensors/igt99268_sensor.h"
#include "driver/sensors/mi0360_sensor.h"
#include "driver/sensors/ov7630_sensor.h"
#include "driver/sensors/ov7648_sensor.h"
#include "driver/sensors/ov7660_sensor.h"
#include "driver/sensors/pas202_sensor.h"

namespace {

template <class T>
Sensor* Build(BridgeIo* bridge, ConfigEeprom* eeprom) {
  T* sensor = PoolNew<T>(bridge, eeprom);
  // The object can exist although its own allocations failed. Deleting it here keeps a half-built
  // sensor from leaking or reaching the caller.
  if (sensor != nullptr && !sensor->IsAllocated()) {
    PoolDelete(sensor);
    return nullptr;
  }
  return sensor;
}

}  // namespace

Sensor* CreateSensor(LONG sensorIndex, BridgeIo* bridge, ConfigEeprom* eeprom) {
  // Build passes both pointers on without checking them, so null has to stop here.
  if (bridge == nullptr || eeprom == nullptr) return nullptr;
  switch (sensorIndex) {
    case kSensorHv7131r:
      return Build<Hv7131rSensor>(bridge, eeprom);
    case kSensorMi0360:
      return Build<Mi0360Sensor>(bridge, eeprom);
    case kSensorOv7648:
      return Build<Ov7648Sensor>(bridge, eeprom);
    case kSensorOv7630:
      return Build<Ov7630Sensor>(bridge, eeprom);
    case kSensorOv7660:
      return Build<Ov7660Sensor>(bridge, eeprom);
    case kSensorIgt99268:
      return Build<Igt99268Sensor>(bridge, eeprom);
    case kSensorPas202:
      return Build<Pas202Sensor>(bridge, eeprom);
    default:
      return nullptr;
  }
}
