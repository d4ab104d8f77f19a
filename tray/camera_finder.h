#pragma once

#include <string>

#include "tray/capture_framework.h"

namespace camperch {

struct FoundCamera {
    MonikerRef moniker;        // owned by the caller once found
    std::string friendlyName;  // as the device registered it
};

// Walks the video input devices and keeps the first whose friendly name equals `wanted` (letter
// case ignored). Returns false when the category cannot be enumerated or is empty; true otherwise,
// with `found.moniker` null when no device matched. Every other moniker is released.
bool FindCamera(CaptureFramework& framework, const std::string& wanted, FoundCamera& found);

}  // namespace camperch
