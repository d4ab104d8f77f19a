// The sensor object for a sensor index, built on the engine's bridge and configuration memory.
#pragma once

#include "driver/bridge/bridge_io.h"
#include "driver/bridge/config_eeprom.h"
#include "driver/platform/types.h"
#include "driver/sensors/sensor.h"

// None for an index outside 0..6, for a sensor whose class is not part of this build, or when the
// pool cannot supply the object and its tables. The caller owns the result (PoolDelete).
Sensor* CreateSensor(LONG sensorIndex, BridgeIo* bridge, ConfigEeprom* eeprom);
