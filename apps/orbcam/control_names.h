// The names `orbcam controls` gives the camera's controls: the standard properties in their own
// units, the private set's values in CameraSettings units, any private id as "private:ID", and the
// three private commands.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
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
// `outOfRange`, when given, tells a well-formed number too large for 32 bits from text that is no
// number at all.
std::optional<LONG> ParseControlValue(std::string_view text, bool* outOfRange = nullptr);

// The values a private control gives a meaning to, where its documentation lists them (on/off
// switches, the flicker and preset choices, the frame rate). Other values are stored by the driver
// without effect, so the command line refuses them. nullopt: every value has a meaning.
struct ValueMeaning {
  LONG minimum;
  LONG maximum;
  const char* meaning;  // "0 = off, 1 = on", ...
};
std::optional<ValueMeaning> MeaningfulValues(const Control& control);

// The meaning of each value of a control whose values are choices (switches, indoor/outdoor, the
// mains frequency, the indicator line's modes, the white-balance presets), in value order; empty
// for controls that take a number.
std::vector<std::pair<LONG, std::string>> ValueMenu(const Control& control);

// Why `value` is no value for `control` ("mirror takes 0..1 (0 = off, 1 = on), not 5"), or an
// empty text when it has a meaning. `text` is the value as the user wrote it.
std::string ValueProblem(const Control& control, LONG value, const std::string& text);

// Private controls whose basic-support default comes from a slot shared with a standard property,
// in that property's units: the factor that turns it into CameraSettings units (contrast 100, hue
// 10000, ...); 1 for every other control.
LONG PrivateDefaultScale(const Control& control);

}  // namespace orbcam
