/*
 * Picks one device out of an enumerated list, handing its reference to `found` and releasing the
 * rest in the same pass.
 */
#include "tray/camera_finder.h"

#include <vector>

namespace camperch {

bool FindCamera(CaptureFramework& framework, const std::string& wanted, FoundCamera& found) {
    found = FoundCamera{};
    std::vector<MonikerRef> monikers;
    const HResult hr = framework.EnumerateVideoInputDevices(monikers);
    if (Failed(hr) || monikers.empty()) {
        // A failed enumeration may still have delivered some references.
        for (MonikerRef& moniker : monikers) ReleaseRef(framework, moniker);
        return false;
    }
    for (MonikerRef& moniker : monikers) {
        if (!found.moniker) {
            std::string name;
            // A device whose name cannot be read is simply not the camera.
            if (!Failed(framework.ReadFriendlyName(moniker, name)) && framework.FriendlyNamesEqual(name, wanted)) {
                found.moniker = moniker;
                found.friendlyName = name;
                // Emptied and kept from ReleaseRef below, so that `found` holds the reference
                // alone; later devices are released without reading their names.
                moniker = MonikerRef{};
                continue;
            }
        }
        ReleaseRef(framework, moniker);
    }
    return true;
}

}  // namespace camperch
