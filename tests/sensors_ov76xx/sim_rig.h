// An OV7648 or OV7660 object on the simulated camera: bridge, configuration memory and sensor on a
// register channel to the simulated camera, with the bridge's tuning as the installation ships it
// and the bus addressed to the sensor.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "driver/bridge/bridge_io.h"
#include "driver/bridge/config_eeprom.h"
#include "driver/bridge/image_parameters.h"
#include "driver/sensors/ov7648_sensor.h"
#include "driver/sensors/ov7660_sensor.h"
#include "sim/sensors/sensor_model.h"
#include "tests/support/sim_channel.h"

namespace ov76xx_test {

constexpr uint8_t kSensorSlave = 0x21;

// The ASIC words a test changes: 0 alternate setting, 1 configuration-memory flag, 4..6 base
// gains, 32 clock mode, 34 set-up flag. As shipped otherwise.
struct AsicWords {
  ULONG words[kAsicWordCount] = {};
  AsicWords() {
    words[0] = 7;
    words[1] = 1;
    words[4] = words[5] = words[6] = 10000;
    words[32] = 1;
  }
};

template <class T>
constexpr sim::SensorKind KindOf();
template <>
constexpr sim::SensorKind KindOf<Ov7648Sensor>() {
  return sim::SensorKind::Ov7648;
}
template <>
constexpr sim::SensorKind KindOf<Ov7660Sensor>() {
  return sim::SensorKind::Ov7660;
}

inline sim::SimConfig ConfigFor(sim::SensorKind kind) {
  sim::SimConfig config;
  config.sensor = kind;
  return config;
}

template <class T>
struct SimRig {
  explicit SimRig(const AsicWords& asic = AsicWords(), sim::SimConfig config = ConfigFor(KindOf<T>()))
      : channel(config) {
    bridge.LoadImageSettings(asic.words);
    bridge.WriteField(kFieldBusSlave, kSensorSlave);
    channel.Camera().ClearLogs();
  }
  sim::SimCamera& Camera() { return channel.Camera(); }
  uint16_t Chip(uint16_t reg) { return Camera().SensorRegister(reg); }
  std::vector<sim::BusTransaction> SensorLog() {
    std::vector<sim::BusTransaction> out;
    for (const sim::BusTransaction& t : Camera().SensorBusLog())
      if (t.slave == kSensorSlave) out.push_back(t);
    return out;
  }
  // Power-up as the engine runs it.
  void PowerUp() {
    ASSERT_TRUE(sensor.ConfigureBridge());
    ASSERT_TRUE(sensor.PowerUp());
    ASSERT_TRUE(sensor.InitRegisters());
  }
  // What the simulated chip does with light now: the imaging state its registers give, read
  // through a second model of the same chip.
  sim::SensorImaging Imaging() {
    auto model = sim::MakeSensorModel(KindOf<T>());
    for (uint16_t reg = 0; reg < T::kRegisterCount; ++reg)
      if (reg != 0x12) model->WriteRegister(reg, Chip(reg));
    model->WriteRegister(0x12, Chip(0x12) & 0x7F);  // bit 7 would reset the model
    return model->Imaging(bridge.PixelClock());
  }

  testsupport::SimChannel channel;
  BridgeIo bridge{&channel};
  ConfigEeprom eeprom{&bridge};
  T sensor{&bridge, &eeprom};
};

template <class T>
std::unique_ptr<SimRig<T>> MakeRig(const AsicWords& asic = AsicWords()) {
  return std::make_unique<SimRig<T>>(asic);
}

// A Sensor record as the installation ships it for the sensor: colour limits, unity scales, the
// gain ceiling and the initial exposure; mirror and flip off.
inline SensorTuning ShippedOv7648Tuning() {
  SensorTuning t{};
  const ULONG words[kSensorTuningWords] = {3000, 17000, 10000, 3000, 17000, 10000, 3000,
                                           17000, 10000, 10000, 70000, 262, 0, 0};
  for (ULONG i = 0; i < kSensorTuningWords; ++i) t.words[i] = words[i];
  return t;
}

inline SensorTuning ShippedOv7660Tuning() {
  SensorTuning t{};
  const ULONG words[kSensorTuningWords] = {6000, 14000, 10000, 6000, 14000, 10000, 6000,
                                           14000, 10000, 10000, 160000, 254, 0, 0};
  for (ULONG i = 0; i < kSensorTuningWords; ++i) t.words[i] = words[i];
  return t;
}

}  // namespace ov76xx_test
