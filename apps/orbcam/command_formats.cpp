// `orbcam formats`: the formats the capture pin offers, in offer order, with their frame rates.
#include "apps/orbcam/camera_session.h"
#include "apps/orbcam/command.h"
#include "apps/orbcam/camera_report.h"
#include "apps/orbcam/status_text.h"
#include "apps/orbcam/video_capture.h"

namespace orbcam {
namespace {

// Hosts the camera for the length of the command, gathers the formats through ReportFormats and
// prints them as text or JSON. The session must stay open while the report is made, because it
// works on the session's device.
const char* const kHelp =
    "Hosts the camera named by --device and prints the formats its capture pin offers, in offer\n"
    "order, one per line: the index in the offer, the subformat (RGB24 or I420), width x height,\n"
    "and the frame rates the driver lists for that width (frames per second).\n"
    "With --json: an array of objects {\"index\", \"subformat\", \"width\", \"height\", \"fps\"}, fps\n"
    "being the distinct rates in ascending order.\n";

int Run(CommandContext& context, const std::vector<std::string>& args) {
  if (!args.empty()) return context.Usage("formats takes no arguments");
  CameraSession session;
  int status = session.Open(context);
  if (status != kExitSuccess) return status;
  // The order matters: stream 0 is asked for only when the session has a stream.
  if (!session.HasStream() || session.Device().StreamInfo(0) == nullptr)
    return context.Fail(STATUS_UNSUCCESSFUL, "the camera offers no stream");

  NTSTATUS ratesStatus = STATUS_SUCCESS;
  const std::vector<FormatReport> formats = ReportFormats(session.Device(), &ratesStatus);
  // An empty offer ends the command, whereas a failed rate query only warns below and the formats
  // are still printed.
  if (formats.empty()) return context.Fail(STATUS_UNSUCCESSFUL, "the camera offers no format");
  if (!NT_SUCCESS(ratesStatus)) context.Warn("the driver lists no frame rates: " + StatusName(ratesStatus));

  if (context.options.json) {
    context.out << JsonLine(FormatsJson(formats)) << "\n";
    return kExitSuccess;
  }
  for (size_t i = 0; i < formats.size(); ++i) {
    const FormatReport& f = formats[i];
    context.out << i << "  " << f.subformat << "  " << f.width << "x" << f.height;
    // Two spaces set the first rate off from the size and one separates the rest; a format without
    // rates ends after its size.
    for (size_t r = 0; r < f.fps.size(); ++r) context.out << (r == 0 ? "  " : " ") << RateText(f.fps[r]);
    context.out << "\n";
  }
  return kExitSuccess;
}

const Command kFormats = {"formats", "formats", "list the offered formats in offer order with their frame rates", kHelp,
                          Run};
const CommandRegistration kRegistration(kFormats);

}  // namespace
}  // namespace orbcam
