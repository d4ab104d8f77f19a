// The tuning words of one sensor as the shipped installation data (install/orbcam.reg) holds them.
#pragma once

#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace imaging_test {

// Values of the sensor's "DefaultSettings\<SENSOR>" key by name ("AE0004" -> 1180000). Empty when
// the file or the key is missing.
inline std::map<std::string, uint32_t> ShippedValues(const std::string& sensorKey) {
  std::map<std::string, uint32_t> values;
  std::ifstream file(ORBCAM_INSTALL_REG);
  std::string line;
  bool inKey = false;
  const std::string keyEnd = "\\DefaultSettings\\" + sensorKey + "]";
  while (std::getline(file, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line[0] == '[') {
      inKey = line.size() >= keyEnd.size() && line.compare(line.size() - keyEnd.size(), keyEnd.size(), keyEnd) == 0;
      continue;
    }
    if (!inKey || line.empty() || line[0] != '"') continue;
    const size_t close = line.find('"', 1);
    const size_t dword = line.find("=dword:");
    if (close == std::string::npos || dword == std::string::npos) continue;
    values[line.substr(1, close - 1)] = static_cast<uint32_t>(std::stoul(line.substr(dword + 7), nullptr, 16));
  }
  return values;
}

// Word `index` of the record family `prefix` ("AE", 4 -> "AE0004"); 0 when absent.
inline uint32_t Word(const std::map<std::string, uint32_t>& values, const std::string& prefix, int index) {
  std::ostringstream name;
  name << prefix;
  name.width(4);
  name.fill('0');
  name << index;
  auto it = values.find(name.str());
  return it == values.end() ? 0 : it->second;
}

}  // namespace imaging_test
