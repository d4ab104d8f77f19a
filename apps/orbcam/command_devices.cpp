// `orbcam devices`: the cameras the driver serves, with what it found out about each.
#include <cstdio>

#include "apps/orbcam/camera_session.h"
#include "apps/orbcam/command.h"
#include "apps/orbcam/camera_report.h"

namespace orbcam {
namespace {

// Opens a session on the selected camera, has DeviceReport describe it as a Json object and prints
// that object. Both output forms read the same object, so the text line and the JSON cannot
// disagree. Arguments are refused before the session is opened, and the report needs the session
// open.
const char* const kHelp =
    "Hosts the camera named by --device, lets the driver start it, and prints one line per\n"
    "camera: its friendly name, USB vendor and product ID, the bridge chip with the variant code\n"
    "the driver identified, and the sensor it found from the USB IDs.\n"
    "With --json: an array of objects {\"name\", \"vid\", \"pid\", \"bridge\", \"variant\", \"sensor\"}.\n"
    "A camera the driver cannot serve (USB IDs no sensor lists, an unknown bridge) is a failure.\n";

int Run(CommandContext& context, const std::vector<std::string>& args) {
  if (!args.empty()) return context.Usage("devices takes no arguments");
  CameraSession session;
  int status = session.Open(context);
  if (status != kExitSuccess) return status;

  Json device;
  std::string why;
  // On failure the explanation comes back in why and nothing has been printed yet.
  if (!DeviceReport(session, &device, &why)) return context.Fail(STATUS_UNSUCCESSFUL, why);
  if (context.options.json) {
    // The object is wrapped in an array of one, so readers parse a list.
    context.out << JsonLine(Json::array({device})) << "\n";
  } else {
    char vidpid[16];
    // IDs are padded to four hex digits: 0x12 and 0xabc give 0012:0abc, nine characters and a
    // terminator for 16-bit IDs.
    std::snprintf(vidpid, sizeof vidpid, "%04x:%04x", device["vid"].get<unsigned>(), device["pid"].get<unsigned>());
    context.out << device["name"].get<std::string>() << "  " << vidpid << "  " << device["bridge"].get<std::string>()
                << " (variant " << device["variant"].get<long>() << ")  " << device["sensor"].get<std::string>() << "\n";
  }
  return kExitSuccess;
}

const Command kDevices = {"devices", "devices", "list the cameras: name, USB IDs, bridge chip and variant, sensor",
                          kHelp, Run};
const CommandRegistration kRegistration(kDevices);

}  // namespace
}  // namespace orbcam
