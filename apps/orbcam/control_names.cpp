/*
 * Translates between what a user types and the property set and id that a request needs. One table
 * supplies names, ids and the command mark; FindControl searches it and ListedControls walks it.
 * The value helpers go by set and id rather than by name, so a control found as "private:18" gets
 * the same limits and menu as "flicker". Parsing knows nothing of those limits: ValueProblem
 * applies them to a number already parsed.
 */
#include "apps/orbcam/control_names.h"

#include <charconv>

#include "driver/core/private_property_set.h"
#include "driver/platform/ks.h"

namespace orbcam {
namespace {

struct NamedControl {
  const char* name;
  ControlSet set;
  ULONG id;
  bool command;
};

// The command line's names, row by row as the user documentation lists them.
constexpr NamedControl kNamedControls[] = {
    {"brightness", ControlSet::VideoProcAmp, KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS, false},
    {"contrast", ControlSet::VideoProcAmp, KSPROPERTY_VIDEOPROCAMP_CONTRAST, false},
    {"hue", ControlSet::VideoProcAmp, KSPROPERTY_VIDEOPROCAMP_HUE, false},
    {"saturation", ControlSet::VideoProcAmp, KSPROPERTY_VIDEOPROCAMP_SATURATION, false},
    {"sharpness", ControlSet::VideoProcAmp, KSPROPERTY_VIDEOPROCAMP_SHARPNESS, false},
    {"gamma", ControlSet::VideoProcAmp, KSPROPERTY_VIDEOPROCAMP_GAMMA, false},
    {"whitebalance", ControlSet::VideoProcAmp, KSPROPERTY_VIDEOPROCAMP_WHITEBALANCE, false},
    {"exposure", ControlSet::CameraControl, KSPROPERTY_CAMERACONTROL_EXPOSURE, false},
    {"mirror", ControlSet::Private, 0, false},
    {"vertical-flip", ControlSet::Private, 1, false},
    {"usb-bandwidth-auto", ControlSet::Private, 9, false},
    {"usb-bandwidth", ControlSet::Private, 10, false},
    {"exposure-auto", ControlSet::Private, 11, false},
    {"white-balance-auto", ControlSet::Private, 13, false},
    {"red-gain", ControlSet::Private, 14, false},
    {"blue-gain", ControlSet::Private, 15, false},
    {"green-gain", ControlSet::Private, 16, false},
    {"in-out-door", ControlSet::Private, 17, false},
    {"flicker", ControlSet::Private, 18, false},
    {"backlight-comp", ControlSet::Private, 20, false},
    {"snapshot-image-size", ControlSet::Private, 21, false},
    {"low-light", ControlSet::Private, 24, false},
    {"aux-led-mode", ControlSet::Private, 29, false},
    {"bw-mode", ControlSet::Private, 30, false},
    {"frame-rate", ControlSet::Private, 31, false},
    {"auto-ctrl", ControlSet::Private, 32, false},
    {"exposure-ctrl", ControlSet::Private, 33, false},
    {"wb-ctrl", ControlSet::Private, 34, false},
    {"reload-defaults", ControlSet::Private, 25, true},
    {"save-settings", ControlSet::Private, 26, true},
    {"load-settings", ControlSet::Private, 27, true},
};

// Private ids the camera offers (get and set) that have no name above.
constexpr ULONG kUnnamedPrivateIds[] = {2, 3, 4, 5, 6, 7, 8, 12, 19, 28};

Control ToControl(const NamedControl& named) { return {named.name, named.set, named.id, named.command}; }

}  // namespace

// Private is handled after the switch rather than inside it, so the function still returns a valid
// reference for a value outside the enumeration.
const GUID& ControlSetGuid(ControlSet set) {
  switch (set) {
    case ControlSet::VideoProcAmp:
      return PROPSETID_VIDCAP_VIDEOPROCAMP;
    case ControlSet::CameraControl:
      return PROPSETID_VIDCAP_CAMERACONTROL;
    case ControlSet::Private:
      break;
  }
  return PROPSETID_CAMERA_PRIVATE;
}

const char* ControlSetName(ControlSet set) {
  switch (set) {
    case ControlSet::VideoProcAmp:
      return "videoprocamp";
    case ControlSet::CameraControl:
      return "cameracontrol";
    case ControlSet::Private:
      break;
  }
  return "private";
}

// Tries the table's names first, matching case exactly, then the numeric form. "private:26" and
// "private:0x1A" both give id 26, which the table marks as a command, so the result is one too. An
// id that the table lacks is accepted as an ordinary control, and the name is kept as typed.
std::optional<Control> FindControl(std::string_view name) {
  for (const NamedControl& named : kNamedControls)
    if (name == named.name) return ToControl(named);
  constexpr std::string_view kPrivate = "private:";
  if (name.substr(0, kPrivate.size()) != kPrivate) return std::nullopt;
  const std::string_view digits = name.substr(kPrivate.size());
  const std::optional<LONG> id = ParseControlValue(digits);
  // The sign is tested apart from the value because "-0" parses to 0. front() is valid here, since
  // empty digits have already failed to parse. Ids written in hex above 0x7FFFFFFF come back
  // negative and are refused as well.
  if (!id || *id < 0 || digits.front() == '-') return std::nullopt;
  Control control{std::string(name), ControlSet::Private, static_cast<ULONG>(*id), false};
  // The commands keep their nature under their numeric name too.
  for (const NamedControl& named : kNamedControls)
    if (named.set == ControlSet::Private && named.id == control.id) control.command = named.command;
  return control;
}

// The order is that of the two tables, so moving a row changes the listing. Giving a name to an
// unnamed id means taking it out of kUnnamedPrivateIds, or it would be listed twice.
std::vector<Control> ListedControls() {
  std::vector<Control> controls;
  for (const NamedControl& named : kNamedControls)
    if (!named.command) controls.push_back(ToControl(named));
  for (ULONG id : kUnnamedPrivateIds)
    controls.push_back({"private:" + std::to_string(id), ControlSet::Private, id, false});
  return controls;
}

// Limits are inclusive. Standard controls, commands and private ids without a case give nullopt,
// which ValueProblem takes as no restriction.
std::optional<ValueMeaning> MeaningfulValues(const Control& control) {
  if (control.set != ControlSet::Private || control.command) return std::nullopt;
  static constexpr ValueMeaning kSwitch = {0, 1, "0 = off, 1 = on"};
  switch (control.id) {
    case 0:   // mirror
    case 1:   // vertical flip
    case 9:   // automatic USB bandwidth
    case 11:  // automatic exposure
    case 13:  // automatic white balance
    case 24:  // low light
    case 30:  // black and white
    case 32:  // global automatic mode
      return kSwitch;
    case 17: return ValueMeaning{0, 1, "0 = indoor, 1 = outdoor"};
    case 18: return ValueMeaning{0, 1, "0 = 50 Hz, 1 = 60 Hz"};
    case 29: return ValueMeaning{0, 3, "the indicator line's modes"};
    case 31: return ValueMeaning{0, 30, "frames per second, 0 = 30"};
    case 33: return ValueMeaning{0, 100, "(EV + 6) x 10"};
    case 34: return ValueMeaning{0, 3, "presets 0 to 2, 3 = keep the current gains"};
    default: return std::nullopt;
  }
}

// The ids repeat those of MeaningfulValues, and each menu must cover the same range as the limits
// there. Ids 31 and 33 have limits but no menu, because their values are quantities.
std::vector<std::pair<LONG, std::string>> ValueMenu(const Control& control) {
  if (control.set != ControlSet::Private || control.command) return {};
  switch (control.id) {
    case 0:
    case 1:
    case 9:
    case 11:
    case 13:
    case 24:
    case 30:
    case 32:
      return {{0, "off"}, {1, "on"}};
    case 17: return {{0, "indoor"}, {1, "outdoor"}};
    case 18: return {{0, "50 Hz"}, {1, "60 Hz"}};
    // The indicator line: off, held low, held high, or switched by the scene's darkness.
    case 29: return {{0, "off"}, {1, "forced off"}, {2, "forced on"}, {3, "automatic"}};
    case 34: return {{0, "preset 0"}, {1, "preset 1"}, {2, "preset 2"}, {3, "keep the current gains"}};
    default: return {};
  }
}

// The message quotes the user's own text, so a value typed as 0x5 is reported as 0x5 and not as 5.
std::string ValueProblem(const Control& control, LONG value, const std::string& text) {
  const std::optional<ValueMeaning> meaning = MeaningfulValues(control);
  if (!meaning || (value >= meaning->minimum && value <= meaning->maximum)) return std::string();
  return control.name + " takes " + std::to_string(meaning->minimum) + ".." + std::to_string(meaning->maximum) + " (" +
         meaning->meaning + "), not " + text;
}

// With the factor 100, a contrast default reported as 32 stands for 3200 in the private control's
// units. Standard controls return 1 before the switch, since their ids overlap the private ones.
LONG PrivateDefaultScale(const Control& control) {
  if (control.set != ControlSet::Private) return 1;
  switch (control.id) {
    case 3:   // contrast
    case 4:   // gamma
    case 6:   // saturation
    case 7:   // sharpness
      return 100;
    case 5:   // hue
    case 12:  // exposure
      return 10000;
    default:
      return 1;
  }
}

// Strips the sign, then the hex prefix, and parses the rest as an unsigned magnitude, so "-0x10"
// gives -16. A second minus sign, a bare "-" or trailing text gives nullopt with outOfRange left
// false.
std::optional<LONG> ParseControlValue(std::string_view text, bool* outOfRange) {
  if (outOfRange != nullptr) *outOfRange = false;
  bool negative = false;
  if (!text.empty() && text.front() == '-') {
    negative = true;
    text.remove_prefix(1);
  }
  int base = 10;
  // More than two characters are required, so a bare "0x" stays decimal and fails at the "x".
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  if (text.empty()) return std::nullopt;
  unsigned long long magnitude = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude, base);
  // On overflow from_chars still moves end past all the digits. Testing end first therefore
  // separates a number that is too large from one followed by other text, which is malformed
  // whatever its size.
  if (end != text.data() + text.size() || (error != std::errc() && error != std::errc::result_out_of_range))
    return std::nullopt;
  const auto tooLarge = [&]() -> std::optional<LONG> {
    if (outOfRange != nullptr) *outOfRange = true;
    return std::nullopt;
  };
  if (error == std::errc::result_out_of_range) return tooLarge();
  if (negative) {
    if (magnitude > 0x80000000ULL) return tooLarge();
    // Negated in 64 bits because the magnitude 0x80000000 is allowed here, as -2147483648, but
    // does not fit a positive LONG.
    return static_cast<LONG>(-static_cast<long long>(magnitude));
  }
  // Hex may spell the full 32 bits; decimal stays within the signed range.
  if (magnitude > (base == 16 ? 0xFFFFFFFFULL : 0x7FFFFFFFULL)) return tooLarge();
  // Passing through uint32_t keeps the bit pattern, so 0xFFFFFFFF becomes -1.
  return static_cast<LONG>(static_cast<uint32_t>(magnitude));
}

}  // namespace orbcam
