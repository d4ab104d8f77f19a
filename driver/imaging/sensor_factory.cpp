#include "driver/imaging/sensor_factory.h"

#include "driver/platform/kernel.h"
#include "driver/sensors/ov7630_sensor.h"

namespace {

template <class T>
Sensor* Build(BridgeIo* bridge, ConfigEeprom* eeprom) {
  T* sensor = PoolNew<T>(bridge, eeprom);
  if (sensor != nullptr && !sensor->IsAllocated()) {
    PoolDelete(sensor);
    return nullptr;
  }
  return sensor;
}

}  // namespace

Sensor* CreateSensor(LONG sensorIndex, BridgeIo* bridge, ConfigEeprom* eeprom) {
  if (bridge == nullptr || eeprom == nullptr) return nullptr;
  switch (sensorIndex) {
    case kSensorOv7630:
      return Build<Ov7630Sensor>(bridge, eeprom);
    // HV7131R, MI0360, OV7648, IGT99268, OV7660 and PAS202 join here with their classes.
    default:
      return nullptr;
  }
}
