/*
 * Turns the installation's tuning values and the simulated camera's sensor-bus log into plain
 * values that tests can compare. Tuning words are looked up by section name and index, and the
 * sensor record is cut from that same result. The log helpers keep no state and return their
 * results in bus order.
 */
#include "tests/sensors_more/sim_rig.h"

#include "tests/imaging/install_data.h"

namespace more_sensors {

imaging_test::LoopRig::Tuning ShippedTuning(const std::string& key) {
  // AE words 1 and 2 (indoor/outdoor, flicker) come from the user's settings and are absent from
  // the file: they read 0 here, as on a fresh installation.
  const auto values = imaging_test::ShippedValues(key);
  imaging_test::LoopRig::Tuning t;
  for (ULONG i = 0; i < kAscWordCount; ++i) t.asc[i] = imaging_test::Word(values, "ASC", i);
  for (ULONG i = 0; i < kAeWordCount; ++i) t.ae[i] = imaging_test::Word(values, "AE", i);
  for (ULONG i = 0; i < kAwbWordCount; ++i) t.awb[i] = imaging_test::Word(values, "AWB", i);
  for (ULONG i = 0; i < kAsicWordCount; ++i) t.asic[i] = imaging_test::Word(values, "ASIC", i);
  for (ULONG i = 0; i < kSensorTuningWords; ++i) t.sensor[i] = imaging_test::Word(values, "Sensor", i);
  return t;
}

SensorTuning ShippedSensorRecord(const std::string& key) {
  const auto t = ShippedTuning(key);
  // Zeroed first, so words that the copy does not reach read 0. The copy needs record.words to be
  // at least as long as t.sensor.
  SensorTuning record{};
  std::copy(t.sensor.begin(), t.sensor.end(), record.words);
  return record;
}

std::vector<Shape> Shapes(const std::vector<sim::BusTransaction>& log) {
  std::vector<Shape> out;
  for (const sim::BusTransaction& t : log) out.push_back({t.read, t.reg, t.data.size()});
  return out;
}

// Matches only the register a transaction is logged under: a longer write logged under a lower
// register is not found, even if it runs on into reg.
std::vector<std::vector<uint8_t>> WritesTo(const std::vector<sim::BusTransaction>& log, uint16_t reg) {
  std::vector<std::vector<uint8_t>> out;
  for (const sim::BusTransaction& t : log)
    if (!t.read && t.reg == reg && !t.data.empty()) out.push_back(t.data);
  return out;
}

}  // namespace more_sensors
