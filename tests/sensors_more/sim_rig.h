// A bridge, a configuration memory and one sensor object on the simulated camera with that sensor,
// tuned with the installation's shipped values for the sensor; the camera's sensor-bus log of the
// sensor's slave address is what the tests check.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "driver/bridge/bridge_io.h"
#include "driver/bridge/config_eeprom.h"
#include "driver/bridge/image_parameters.h"
#include "driver/sensors/sensor.h"
#include "sim/sim_camera.h"
#include "tests/imaging/loop_rig.h"
#include "tests/support/sim_channel.h"

namespace more_sensors {

// The shipped tuning of a sensor, by its key in the installation data ("HV7131R", ...).
imaging_test::LoopRig::Tuning ShippedTuning(const std::string& key);
SensorTuning ShippedSensorRecord(const std::string& key);

// (read, register, data bytes) of each sensor-bus transaction.
struct Shape {
  bool read;
  uint16_t reg;
  size_t bytes;
  bool operator==(const Shape&) const = default;
};
std::vector<Shape> Shapes(const std::vector<sim::BusTransaction>& log);

// The written transactions to one register (data bytes of each).
std::vector<std::vector<uint8_t>> WritesTo(const std::vector<sim::BusTransaction>& log, uint16_t reg);

template <class S>
struct SimRig {
  SimRig(sim::SensorKind kind, uint8_t slaveAddress, const std::string& key, int alternateSetting = 7)
      : slave(slaveAddress), tuning(ShippedTuning(key)), channel(Config(kind)) {
    tuning.asic[0] = static_cast<ULONG>(alternateSetting);
    bridge.LoadImageSettings(tuning.asic.data());
    bridge.WriteField(kFieldBusSlave, slave);
    channel.Camera().ClearLogs();
  }
  static sim::SimConfig Config(sim::SensorKind kind) {
    sim::SimConfig config;
    config.sensor = kind;
    return config;
  }
  sim::SimCamera& Camera() { return channel.Camera(); }
  std::vector<sim::BusTransaction> SensorLog() {
    std::vector<sim::BusTransaction> out;
    for (const sim::BusTransaction& t : Camera().SensorBusLog())
      if (t.slave == slave) out.push_back(t);
    return out;
  }
  void ClearLogs() { Camera().ClearLogs(); }
  // Power-up and stream set-up as the engine runs them, without starting capture.
  bool BringUp(double framesPerSecond = 30.0) {
    SensorTuning record{};
    std::copy(tuning.sensor.begin(), tuning.sensor.end(), record.words);
    sensor.LoadTuning(&record);
    if (!sensor.ConfigureBridge()) return false;
    sensor.PowerUp();
    if (!sensor.InitRegisters()) return false;
    sensor.ApplyTuning();
    if (!(sensor.SetFrameRate(framesPerSecond) > 0.0)) return false;
    sensor.SetExposure(sensor.exposureDefault, 0);
    sensor.SetGain(1.0, 0);
    sensor.SetColorGains(1.0, 1.0, 1.0, 0);
    return sensor.SetWindow(640, 480, 0, 0, 0, 0);
  }

  uint8_t slave;
  imaging_test::LoopRig::Tuning tuning;
  testsupport::SimChannel channel;
  BridgeIo bridge{&channel};
  ConfigEeprom eeprom{&bridge};
  S sensor{&bridge, &eeprom};
};

}  // namespace more_sensors
