// `orbcam controls`: the camera's controls through the property sets, as an application sees them.
#include <cstdio>
#include <optional>

#include "apps/orbcam/camera_session.h"
#include "apps/orbcam/command.h"
#include "apps/orbcam/control_access.h"
#include "apps/orbcam/control_names.h"
#include "apps/orbcam/camera_report.h"
#include "apps/orbcam/json.h"
#include "apps/orbcam/status_text.h"
#include "apps/orbcam/video_capture.h"

namespace orbcam {
namespace {

// Checks the whole argument list first and hosts the camera only when it is sound, so a usage
// error never starts the device. Run resolves names into Control values, or into Assignments for
// set, then opens one CameraSession and passes it to List, Get or Set, which reach the driver
// through session.Device(). Set also notes whether a written control restarts the stream and, if
// so, has StopUnreadStream stop it while the session is still open. The exit status the handler
// returns is the command's result.
const char* const kHelp =
    "Hosts the camera named by --device and reads or writes its controls through the driver's\n"
    "property sets.\n"
    "\n"
    "  controls list                 every control: name, property set and id, range, default and\n"
    "                                current value (--json: an object of {set, id, min, max,\n"
    "                                default, value}, min and max null where the driver declares\n"
    "                                no range)\n"
    "  controls get NAME...          the current values (--json: an object in the order asked)\n"
    "  controls set NAME=VALUE...    writes the values in order; a refused value stops there with\n"
    "                                exit status 1 and the driver's status, e.g.\n"
    "                                STATUS_INVALID_PARAMETER\n"
    "  controls set COMMAND          runs reload-defaults, save-settings or load-settings\n"
    "\n"
    "Standard controls, in their own units: brightness, contrast, hue, saturation, sharpness,\n"
    "gamma, whitebalance (processing amplifier), exposure (camera control).\n"
    "Private controls (CameraSettings units): mirror, vertical-flip, usb-bandwidth-auto,\n"
    "usb-bandwidth, exposure-auto, white-balance-auto, red-gain, blue-gain, green-gain,\n"
    "in-out-door, flicker, backlight-comp, snapshot-image-size, low-light, aux-led-mode, bw-mode,\n"
    "frame-rate, auto-ctrl, exposure-ctrl, wb-ctrl, and any private id as private:ID.\n"
    "Values are decimal or hex with 0x. Where the values have listed meanings, others are refused:\n"
    "mirror, vertical-flip, usb-bandwidth-auto, exposure-auto, white-balance-auto, low-light,\n"
    "bw-mode and auto-ctrl take 0 (off) or 1 (on); in-out-door 0 (indoor) or 1 (outdoor); flicker\n"
    "0 (50 Hz) or 1 (60 Hz); aux-led-mode 0..3; frame-rate 0..30 (0 = 30); exposure-ctrl 0..100;\n"
    "wb-ctrl 0..2 (presets) or 3 (keep the gains). Some controls (usb-bandwidth, frame-rate, auto-ctrl,\n"
    "reload-defaults, load-settings) restart the camera's stream. The device saves the settings\n"
    "when it is uninitialized at the end of the command.\n";

// Renders a missing value as the caller's placeholder, so that 0 and "not declared" stay distinct:
// a default of 0 prints as 0, an absent one as the "-" that List passes.
std::string Optional(const std::optional<LONG>& value, const char* none) {
  return value ? std::to_string(*value) : std::string(none);
}

// ReportControls gathers every control before anything is printed, so a failed read gives an error
// and no partial table.
int List(CommandContext& context, CameraSession& session) {
  std::vector<ControlReport> controls;
  std::string failed;
  const NTSTATUS status = ReportControls(session.Device(), &controls, &failed);
  if (!NT_SUCCESS(status)) return context.Fail(status, "reading " + failed);
  if (context.options.json) {
    context.out << JsonLine(ControlsJson(controls, false)) << "\n";
    return kExitSuccess;
  }
  for (const ControlReport& c : controls) {
    const std::string where = std::string(ControlSetName(c.control.set)) + " " + std::to_string(c.control.id);
    // A span needs both ends: minimum 0 and maximum 255 print as 0..255, while a range with only
    // one end prints as "-".
    const std::string span = c.range.minimum && c.range.maximum
                                 ? std::to_string(*c.range.minimum) + ".." + std::to_string(*c.range.maximum)
                                 : "-";
    char line[200];
    // The widths are minimums, so a long name shifts its row's columns and is not cut by them. The
    // cast makes the argument match %ld whatever integer type LONG is.
    std::snprintf(line, sizeof line, "%-20s %-16s %-10s default %-8s value %ld\n", c.control.name.c_str(),
                  where.c_str(), span.c_str(), Optional(c.range.defaultValue, "-").c_str(),
                  static_cast<long>(c.value));
    context.out << line;
  }
  return kExitSuccess;
}

// Values are collected first and printed after the last read, so a failure on any control leaves
// stdout empty. They are keyed by control name, which relies on Run having refused repeated names.
int Get(CommandContext& context, CameraSession& session, const std::vector<Control>& controls) {
  Json values = Json::object();
  for (const Control& control : controls) {
    LONG value = 0;
    const NTSTATUS status = GetControl(session.Device(), control, &value);
    if (!NT_SUCCESS(status)) return context.Fail(status, "reading " + control.name);
    values[control.name] = value;
  }
  if (context.options.json) {
    context.out << JsonLine(values) << "\n";
  } else {
    for (const auto& [name, value] : values.items()) context.out << name << "=" << value.get<LONG>() << "\n";
  }
  return kExitSuccess;
}

// One write for Set to carry out. For a command the value stays 0: it is still passed to
// SetControl, but the messages leave it out.
struct Assignment {
  Control control;
  LONG value = 0;
};

// Private ids whose set restarts the stream (USB bandwidth, low light on some sensors, reload and
// load of the settings, frame rate, automatic control): the driver leaves it running even when no
// stream was open.
bool RestartsTheStream(const Control& control) {
  constexpr ULONG kRestarting[] = {9, 10, 24, 25, 27, 31, 32};
  // Ids are told apart only together with their set: id 9 counts as restarting in the private set,
  // while the same number in another set does not.
  if (control.set != ControlSet::Private) return false;
  for (ULONG id : kRestarting)
    if (control.id == id) return true;
  return false;
}

// A stream started by a control with nobody reading is stopped the way an application stops its
// own: open the pin on the format in force (the built-in 320x240 RGB24), set it to stop, close it.
NTSTATUS StopUnreadStream(CameraSession& session) {
  // The first match decides the result, as the body returns once it has tried to open that format;
  // the other entries are skipped.
  for (const OfferedFormat& format : OfferedFormats(session.Device())) {
    if (format.subformat != "RGB24" || format.width != 320 || format.height != 240) continue;
    KS_DATAFORMAT_VIDEOINFOHEADER open{};
    open.DataFormat = format.range.DataRange;
    // The copied data range carries the size of the range structure. The pin is opened with a
    // format block, so the size has to be that of the block passed.
    open.DataFormat.FormatSize = sizeof open;
    open.VideoInfoHeader = format.range.VideoInfoHeader;
    host::stream::Stream* stream = nullptr;
    NTSTATUS status = session.Device().OpenStream(0, &open, sizeof open, &stream);
    if (!NT_SUCCESS(status)) return status;
    status = session.Device().SetState(stream, KSSTATE_STOP);
    // The close runs even when the stop was refused, so the opened stream is not left behind. The
    // stop's failure is then the one reported; the close's status counts only after a successful
    // stop.
    const NTSTATUS closed = session.Device().CloseStream(stream);
    return NT_SUCCESS(status) ? closed : status;
  }
  return STATUS_SUCCESS;
}

// Writes in the order given and ends at the first refusal. Values written before it are not rolled
// back: if the second of three fails, the first stays set and the third is never tried.
int Set(CommandContext& context, CameraSession& session, const std::vector<Assignment>& assignments) {
  bool restarted = false;
  for (const Assignment& a : assignments) {
    // Once set, the flag stays set, so one restarting control anywhere in the list is enough,
    // whatever follows it.
    restarted = restarted || RestartsTheStream(a.control);
    const NTSTATUS status = SetControl(session.Device(), a.control, a.value);
    if (!NT_SUCCESS(status))
      return context.Fail(status, a.control.command ? "running " + a.control.name
                                                    : "setting " + a.control.name + " to " + std::to_string(a.value));
    context.Info(a.control.command ? a.control.name + " done" : a.control.name + " = " + std::to_string(a.value));
  }
  // The stop waits until the last write, because a later restarting control would start the stream
  // again. With frame-rate=15 mirror=1 it runs once, after mirror.
  if (restarted) {
    const NTSTATUS status = StopUnreadStream(session);
    if (!NT_SUCCESS(status)) return context.Fail(status, "stopping the stream the controls started");
  }
  return kExitSuccess;
}

int Run(CommandContext& context, const std::vector<std::string>& args) {
  if (args.empty()) return context.Usage("a subcommand is needed: list, get NAME... or set NAME=VALUE...");
  const std::string& sub = args[0];
  const std::vector<std::string> rest(args.begin() + 1, args.end());
  // Catches mistyped options for every subcommand. An argument with '=' passes on to the
  // subcommand's own checks, and so does a lone "-": --all is refused here, -x=1 is not.
  for (const std::string& arg : rest)
    if (arg.size() > 1 && arg[0] == '-' && arg.find('=') == std::string::npos)
      return context.Usage("unknown option '" + arg + "'");

  // Every name and value is checked before the camera is hosted.
  std::vector<Control> controls;
  std::vector<Assignment> assignments;
  if (sub == "list") {
    if (!rest.empty()) return context.Usage("list takes no arguments");
  } else if (sub == "get") {
    if (rest.empty()) return context.Usage("get needs at least one NAME");
    for (const std::string& name : rest) {
      const std::optional<Control> control = FindControl(name);
      if (!control) return context.Usage("unknown control '" + name + "'");
      if (control->command) return context.Usage(name + " is a command; it can only be set");
      bool repeated = false;
      // Compares the resolved control's name, not the typed text, since that name is the key under
      // which Get stores the value.
      for (const Control& asked : controls) repeated = repeated || asked.name == control->name;
      if (repeated) return context.Usage(name + " is asked for twice");
      controls.push_back(*control);
    }
  } else if (sub == "set") {
    if (rest.empty()) return context.Usage("set needs at least one NAME=VALUE");
    for (const std::string& arg : rest) {
      const size_t equals = arg.find('=');
      // Splits at the first '='. Without one, equals is npos and substr takes the whole argument,
      // which is how a command such as save-settings gets its name.
      const std::string name = arg.substr(0, equals);
      const std::optional<Control> control = FindControl(name);
      if (!control) return context.Usage("unknown control '" + name + "'");
      Assignment assignment{*control, 0};
      if (control->command) {
        if (equals != std::string::npos) return context.Usage(name + " is a command and takes no value");
      } else {
        if (equals == std::string::npos) return context.Usage("set takes NAME=VALUE, not '" + arg + "'");
        const std::string text = arg.substr(equals + 1);
        bool outOfRange = false;
        const std::optional<LONG> value = ParseControlValue(text, &outOfRange);
        // Both kinds of failure return no value and only the flag separates them, so the range
        // case must be tested before the general one.
        if (!value && outOfRange) return context.Usage(name + ": '" + text + "' is out of range (32 bits)");
        if (!value) return context.Usage(name + ": '" + text + "' is not a number (decimal or 0x hex)");
        const std::string problem = ValueProblem(*control, *value, text);
        if (!problem.empty()) return context.Usage(problem);
        assignment.value = *value;
      }
      // Repeats are kept here, unlike for get: mirror=1 mirror=0 makes two writes, and the last
      // one stands.
      assignments.push_back(assignment);
    }
  } else {
    return context.Usage("unknown subcommand '" + sub + "'");
  }

  CameraSession session;
  const int status = session.Open(context);
  if (status != kExitSuccess) return status;
  // Open can succeed for a camera that has no stream, so this is tested separately before any
  // handler touches a control.
  if (!session.HasStream()) return context.Fail(STATUS_UNSUCCESSFUL, "the driver started the camera without controls");
  if (sub == "list") return List(context, session);
  if (sub == "get") return Get(context, session, controls);
  return Set(context, session, assignments);
}

const Command kControls = {"controls", "controls list | get NAME... | set NAME=VALUE...",
                           "list, read or write the camera's controls", kHelp, Run};
// Registers the command during static initialization. It must stay below kControls, as objects in
// one file are initialized from top to bottom.
const CommandRegistration kRegistration(kControls);

}  // namespace
}  // namespace orbcam
