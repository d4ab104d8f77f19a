// A bridge, a configuration memory and an OV7630 object on the fake camera, with the bridge's
// tuning as the installation ships it for the OV7630 and the bus addressed to the sensor.
#pragma once

#include <memory>

#include "driver/bridge/bridge_io.h"
#include "driver/bridge/config_eeprom.h"
#include "driver/bridge/image_parameters.h"
#include "driver/sensors/ov7630_sensor.h"
#include "tests/sensors/fake_camera.h"

namespace sensor_test {

// ASIC words used here: 0 alternate setting, 1 configuration-memory flag, 4..6 base gains,
// 32 clock mode, 34 set-up flag.
struct AsicWords {
  ULONG words[kAsicWordCount] = {};
  AsicWords() {
    words[0] = 7;
    words[1] = 1;
    words[4] = words[5] = words[6] = 10000;
    words[32] = 1;
  }
};

struct Rig {
  explicit Rig(const AsicWords& asic = AsicWords()) {
    bridge.LoadImageSettings(asic.words);
    bridge.WriteField(kFieldBusSlave, FakeCamera::kSensorSlave);
    LoadOv7630Identity(camera);
    camera.ClearLogs();
  }
  FakeCamera camera;
  BridgeIo bridge{&camera};
  ConfigEeprom eeprom{&bridge};
  Ov7630Sensor sensor{&bridge, &eeprom};
};

inline std::unique_ptr<Rig> MakeRig(const AsicWords& asic = AsicWords()) { return std::make_unique<Rig>(asic); }

// A Sensor record like the shipped OV7630 one: colour 0.6..1.4 at scale 1, gain 1 x up to 7, 262 lines.
inline SensorTuning TypicalTuning() {
  SensorTuning t{};
  const ULONG words[kSensorTuningWords] = {6000, 14000, 10000, 6000, 14000, 10000, 6000,
                                           14000, 10000, 10000, 70000, 262, 0, 0};
  for (ULONG i = 0; i < kSensorTuningWords; ++i) t.words[i] = words[i];
  return t;
}

}  // namespace sensor_test
