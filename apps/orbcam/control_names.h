// The names `orbcam controls` gives the camera's controls: the standard properties in their own
// units, the private set's values in CameraSettings units, any private id as "private:ID", and the
// three private commands.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "driver/platform/types.h"

namespace orbcam {

enum class ControlSet { VideoProcAmp, CameraControl, Private };

struct Control {
  std::string name;
  ControlSet set = ControlSet::Private;
  ULONG id = 0;
  bool command = false;  // set only, takes no value (reload-defaults, save-settings, load-settings)
};

// The set's GUID and its name in the --json output ("videoprocamp", "cameracontrol", "private").
const GUID& ControlSetGuid(ControlSet set);
const char* ControlSetName(ControlSet set);

// "brightness", "private:2", "save-settings"... nullopt for an unknown name or a private id that
// does not parse.
std::optional<Control> FindControl(std::string_view name);

// Every control `controls list` shows, in its order: the standard ones, the named private ones,
// then the private ids without a name of their own as "private:ID". Commands are not included.
std::vector<Control> ListedControls();

// A number as the command line takes it: decimal or 0x hex, optionally negative, fitting 32 bits
// (a LONG, or a ULONG written in hex such as 0xFFFFFFFF).
std::optional<LONG> ParseControlValue(std::string_view text);

}  // namespace orbcam
