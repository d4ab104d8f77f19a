// How the command line names what the driver reports about a camera.
#pragma once

#include <string>

namespace orbcam {

// The capture device's friendly name, as applications see it.
inline constexpr const char* kFriendlyName = "Kestrel ORB700LX Webcam";

// "QX20P", "QX25", "QX40" or "QX30" for bridge variant codes 0..5; "" for any other code.
std::string BridgeChipName(long variant);
// The sensor's name as device descriptions write it ("ov7630"); "" outside 0..6.
std::string SensorName(long sensorIndex);

}  // namespace orbcam
