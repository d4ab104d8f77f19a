// Reading and writing the camera's controls as an application does: device property requests
// through the stream class, and basic-support queries for ranges and defaults.
#pragma once

#include <optional>

#include "apps/orbcam/control_names.h"
#include "host/stream/device_handle.h"

namespace orbcam {

// The 40-byte control property's value (the `Value` field of KSPROPERTY_VIDEOPROCAMP_S).
NTSTATUS GetControl(host::stream::DeviceHandle& device, const Control& control, LONG* value);
NTSTATUS SetControl(host::stream::DeviceHandle& device, const Control& control, LONG value);

// What basic support reports: the stepped range (when the driver declares one) and the default.
struct ControlRange {
  std::optional<LONG> minimum;
  std::optional<LONG> maximum;
  std::optional<LONG> defaultValue;
};
NTSTATUS QueryControlRange(host::stream::DeviceHandle& device, const Control& control, ControlRange* range);

}  // namespace orbcam
