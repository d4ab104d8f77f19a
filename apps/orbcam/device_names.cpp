/*
 * Turns numeric bridge and sensor codes into names by table index; the range checks must grow with
 * the tables, and other codes give an empty string.
 */
#include "apps/orbcam/device_names.h"

namespace orbcam {

std::string BridgeChipName(long variant) {
  static const char* const kChips[] = {"QX20P", "QX25", "QX20P", "QX25", "QX40", "QX30"};
  return variant >= 0 && variant < 6 ? kChips[variant] : "";
}

std::string SensorName(long sensorIndex) {
  static const char* const kSensors[] = {"hv7131r", "mi0360", "ov7648", "ov7630", "igt99268", "ov7660", "pas202"};
  return sensorIndex >= 0 && sensorIndex < 7 ? kSensors[sensorIndex] : "";
}

}  // namespace orbcam
