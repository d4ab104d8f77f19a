// A bridge register file behind the register request, a scripted sensor, and the engine built on
// them: the image control engine's operations can be checked by the registers and sensor calls
// they cause, without a device.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "driver/bridge/register_channel.h"
#include "driver/imaging/image_control.h"
#include "driver/platform/kernel.h"
#include "driver/sensors/sensor.h"
#include "driver/usb/frame_status.h"

namespace imaging_test {

// One register request as it reached the camera.
struct RegisterWrite {
  uint16_t first;
  std::vector<uint8_t> bytes;
};

// 384 bridge registers; writes are kept and logged, reads return what was written.
class RegisterFile : public RegisterChannel {
 public:
  virtual ~RegisterFile() = default;
  bool AccessRegister(ULONG operation, ULONG lengthPlusOne, USHORT first, PUCHAR buffer) override {
    const ULONG count = lengthPlusOne > 0 ? lengthPlusOne - 1 : 0;
    if (first + count > registers.size()) return false;
    if (operation & 1) {
      std::memcpy(registers.data() + first, buffer, count);
      writes.push_back({first, std::vector<uint8_t>(buffer, buffer + count)});
    } else {
      std::memcpy(buffer, registers.data() + first, count);
    }
    return true;
  }
  // Writes that touched register `reg`.
  int WritesTo(uint16_t reg) const {
    int n = 0;
    for (const RegisterWrite& w : writes)
      if (reg >= w.first && reg < w.first + w.bytes.size()) ++n;
    return n;
  }
  std::array<uint8_t, 384> registers{};
  std::vector<RegisterWrite> writes;
};

// One call the engine made on the sensor.
struct SensorCall {
  enum Kind { Exposure, Gain, ColorGains, Field, Fields, FrameRate, Window } kind;
  double a = 0, b = 0, c = 0;  // value(s); a field call: field number, value
  ULONG flags = 0;
};

// A sensor that counts its exposure in pixel clocks of a fixed clock, with an eight-entry
// maxExposure table, and records every call.
class ScriptedSensor : public Sensor {
 public:
  ScriptedSensor(BridgeIo* bridge, ConfigEeprom* eeprom) : Sensor(16, 256, bridge, eeprom) {
    BindMaxExposure(maxExposure, 8);
    for (int m = 0; m < 8; ++m) maxExposure[m] = 0.01 * (1 << m);
    firstDividerIndex = 0;
    gainMax = 8.0;
    frameLength = 400000;
    exposureDefault = 200000;
    gain = 1.0;
  }
  bool ApplyTuning() override { return true; }
  bool ConfigureBridge() override { return configureOk; }
  bool PowerUp() override {
    ++powerUps;
    return true;
  }
  bool PowerDown() override {
    ++powerDowns;
    return true;
  }
  bool InitRegisters() override { return initOk; }
  bool SetWindow(LONG, LONG, ULONG, ULONG, ULONG, ULONG) override {
    calls.push_back({SensorCall::Window});
    return windowOk;
  }
  bool WriteField(ULONG field, USHORT value, ULONG flags) override {
    calls.push_back({SensorCall::Field, double(field), double(value), 0, flags});
    return true;
  }
  bool WriteFields(const FieldList& list, ULONG flags) override {
    calls.push_back({SensorCall::Fields, double(list.Count()), 0, 0, flags});
    return true;
  }
  bool SetExposure(ULONG value, ULONG flags) override {
    exposure = value;
    calls.push_back({SensorCall::Exposure, double(value), 0, 0, flags});
    return true;
  }
  bool SetGain(double g, ULONG flags) override {
    gain = g < 1.0 ? 1.0 : (g > gainMax ? gainMax : g);
    calls.push_back({SensorCall::Gain, g, 0, 0, flags});
    return true;
  }
  bool SetColorGains(double r, double g, double b, ULONG flags) override {
    redGain = r;
    greenGain = g;
    blueGain = b;
    calls.push_back({SensorCall::ColorGains, r, g, b, flags});
    return true;
  }
  ULONG GetPixelClock() override { return clock; }
  double GetExposureTime() override { return double(exposure) / clock; }
  double FrameRateForExposure(ULONG value, LONG) override { return rateForExposure ? rateForExposure(value) : 30.0; }
  double SetFrameRate(double fps) override {
    requestedRates.push_back(fps);
    calls.push_back({SensorCall::FrameRate, fps});
    return achievedRate < 0 ? fps : achievedRate;
  }
  double GetFrameRate() override { return 30.0; }

  std::vector<SensorCall> Calls(SensorCall::Kind kind) const {
    std::vector<SensorCall> out;
    for (const SensorCall& c : calls)
      if (c.kind == kind) out.push_back(c);
    return out;
  }

  double maxExposure[8] = {};
  ULONG clock = 12'000'000;
  bool configureOk = true, initOk = true, windowOk = true;
  int powerUps = 0, powerDowns = 0;
  double achievedRate = -1;  // below 0: the request is achieved
  std::function<double(ULONG)> rateForExposure;
  std::vector<double> requestedRates;
  std::vector<SensorCall> calls;
};

// Tuning records as the installation ships them (install/orbcam.reg), with flicker and indoor
// words from the user's settings.
inline std::array<ULONG, kAscWordCount> ShippedAsc() { return {5, 300000, 5000, 0, 3, 200000, 40000, 30, 30, 3}; }
inline std::array<ULONG, kAeWordCount> ShippedAe() {
  return {1, 0, 100,   1,    1180000, 11000, 9000,  5000,  15000, 8000, 100000000, 50000, 0,     0,     20000,  1,
          0, 2, 20000, 5000, 3,       20000, 10000, 10000, 10000, 0,    60000,     10000, 20000, 10000, 1180000};
}
inline std::array<ULONG, kAwbWordCount> ShippedAwb() {
  return {1,   5000, 10000, 10000, 10000, 18000, 6000, 18000, 6000, 450000, 224,  32,    32,
          128, 152,  104,   152,   104,   192,   64,   192,   64,   11000,  9000, 11000, 9000};
}

// An engine on a register file with a scripted sensor under the given index.
struct EngineRig {
  explicit EngineRig(LONG sensorIndex = kSensorHv7131r) : engine(&file, sensorIndex, &status) {
    sensor = PoolNew<ScriptedSensor>(engine.bridge, engine.eeprom);
    engine.AdoptSensor(sensor);
    const auto asc = ShippedAsc();
    const auto ae = ShippedAe();
    const auto awb = ShippedAwb();
    engine.LoadExposureSettings(asc.data());
    engine.exposure.Load(ae.data());
    engine.LoadColorSettings(awb.data());
  }
  RegisterFile file;
  FrameStatus status{};
  ImageControl engine;
  ScriptedSensor* sensor;  // owned by the engine
};

}  // namespace imaging_test
