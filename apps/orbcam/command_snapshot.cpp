// `orbcam snapshot`: the snapshot exchange as an application plays it. The stream runs, the
// simulated camera's button is pressed, the driver writes the next delivered image to the file
// named by "SnapShotFileName" and moves "SnapShotState" to 3; the command then prints the path.
#include <filesystem>

#include "apps/orbcam/camera_session.h"
#include "apps/orbcam/capture_options.h"
#include "apps/orbcam/command.h"
#include "apps/orbcam/json.h"
#include "apps/orbcam/service_client.h"
#include "apps/orbcam/status_text.h"
#include "apps/orbcam/stop_signals.h"
#include "apps/orbcam/video_capture.h"

namespace orbcam {
namespace {

const char* const kHelp =
    "Hosts the camera named by --device, runs its stream, presses the simulated camera's snapshot\n"
    "button once the driver reports streaming (\"SnapShotState\" 2), keeps reading frames until\n"
    "the driver has written the snapshot file (\"SnapShotState\" 3) and prints the file's path:\n"
    "the --files folder joined with \"SnapShotFileName\". The file holds a 24-byte header and the\n"
    "delivered image as the stream's format lays it out. With --json: {\"file\": PATH}.\n"
    "\n"
    "  --size WxH      the stream's frame size (default: the first offered size)\n"
    "  --format F      rgb24 (default) or i420\n"
    "  --frames N      how many frames to read at most before giving up (default 300)\n";

// The subset of the capture options that this command takes. An empty size means that of the first
// offered format.
struct SnapshotOptions {
  std::optional<std::pair<long, long>> size;
  bool i420 = false;
  long frames = 300;
};

// Filters the arguments first, so that other options the capture parser may know are refused here,
// then leaves the reading of the values to that parser.
std::optional<SnapshotOptions> ParseOptions(const std::vector<std::string>& args, std::string* error) {
  // The capture options parser knows these three; anything else is not a snapshot option.
  std::vector<std::string> captureArgs;
  for (size_t i = 0; i < args.size(); ++i) {
    // Without '=' find returns npos and the whole argument is the name; "--size=640x480" gives
    // "--size".
    std::string name = args[i].substr(0, args[i].find('='));
    if (name != "--size" && name != "--format" && name != "--frames") {
      *error = args[i][0] == '-' ? "unknown option '" + args[i] + "'" : "unexpected argument '" + args[i] + "'";
      return std::nullopt;
    }
    captureArgs.push_back(args[i]);
    // The name equals the argument only in the two-word form, so only then does the next argument
    // belong to it. A missing value is left for the parser to report.
    if (name == args[i] && i + 1 < args.size()) captureArgs.push_back(args[++i]);
  }
  const std::optional<CaptureOptions> capture = ParseCaptureOptions(captureArgs, error);
  if (!capture) return std::nullopt;
  // The capture parser lets 0 through, but a snapshot cannot be taken without reading frames.
  if (capture->frames == 0) {
    *error = "--frames needs at least 1";
    return std::nullopt;
  }
  return SnapshotOptions{capture->size, capture->i420, capture->frames};
}

// An empty optional compares unequal to both 2 and 3, so the loop below needs no separate test for
// a missing value.
std::optional<ULONG> SnapshotState(host::RegistryStore& store, const std::string& key) {
  host::RegistryValue value;
  ULONG state = 0;
  if (!NT_SUCCESS(store.GetValue(key, "SnapShotState", &value)) || !value.GetDword(&state)) return std::nullopt;
  return state;
}

// Opens the session, picks a format, plays the exchange while reading frames, then closes the
// stream and works out the outcome from pressed, state and the stop signal.
int Snapshot(CommandContext& context, const SnapshotOptions& options, StopSignals& stop) {
  CameraSession session;
  int status = session.Open(context);
  if (status != kExitSuccess) return status;
  host::RegistryStore& store = *context.Registry();
  std::string key, why;
  if (!FindDeviceSettingsKey(store, &key, &why)) return context.Fail(STATUS_OBJECT_NAME_NOT_FOUND, why);

  const std::vector<OfferedFormat> offer = OfferedFormats(session.Device());
  if (offer.empty()) return context.Fail(STATUS_UNSUCCESSFUL, "the camera offers no stream");
  // With no --size the first offer gives only the size; the subformat still comes from --format,
  // so the match below may be a different entry.
  const long width = options.size ? options.size->first : offer.front().width;
  const long height = options.size ? options.size->second : offer.front().height;
  const OfferedFormat* format = nullptr;
  for (const OfferedFormat& f : offer)
    if (f.width == width && f.height == height && f.subformat == (options.i420 ? "I420" : "RGB24")) format = &f;
  if (format == nullptr)
    return context.Usage(std::to_string(width) + "x" + std::to_string(height) + " is not offered (see orbcam formats)");

  VideoCapture capture(session.Device());
  NTSTATUS result = capture.Open(*format);
  if (NT_SUCCESS(result)) result = capture.Run();
  if (!NT_SUCCESS(result)) return FailWithCause(context, session, result, "starting the stream");

  bool pressed = false;
  std::optional<ULONG> state;
  // The state is looked at once per frame read. The press and the finished file are seen on
  // different frames, so an exchange takes at least two.
  for (long frame = 0; frame < options.frames && !stop.Arrived(); ++frame) {
    CapturedFrame image;
    result = capture.Read(&image);
    // A cancelled read is not reported as a read error; the loop condition then sees the stop
    // signal, and the interruption is reported below.
    if (!NT_SUCCESS(result) && result != STATUS_CANCELLED) return FailWithCause(context, session, result, "reading a frame");
    state = SnapshotState(store, key);
    if (!pressed && state == 2u) {
      context.Info("streaming (SnapShotState 2): pressing the button");
      session.Camera().PressButton();
      // Pressed once only. The flag also keeps a 3 left from an earlier snapshot from ending the
      // loop.
      pressed = true;
    } else if (pressed && state == 3u) {
      break;
    }
  }
  host::RegistryValue name;
  const NTSTATUS nameStatus = store.GetValue(key, "SnapShotFileName", &name);
  // Closed before the checks below, so every outcome from here on leaves the stream stopped.
  capture.Close();
  if (stop.Which() != 0) return context.Fail(STATUS_CANCELLED, "interrupted before the snapshot was written");
  // Two timeouts are kept apart: the driver never reached state 2, so the button was not pressed,
  // or it was pressed and no file followed. Both name the last state seen.
  if (!pressed)
    return context.Fail(STATUS_IO_TIMEOUT, "the driver never reported streaming (SnapShotState " +
                                               (state ? std::to_string(*state) : std::string("missing")) + ")");
  if (state != 3u)
    return context.Fail(STATUS_IO_TIMEOUT, "no snapshot file after " + std::to_string(options.frames) +
                                               " frames (SnapShotState " +
                                               (state ? std::to_string(*state) : std::string("missing")) + ")");
  // A value that was read but is not a string has a success status, so a type mismatch is reported
  // in its place.
  if (!NT_SUCCESS(nameStatus) || !name.IsString())
    return context.Fail(NT_SUCCESS(nameStatus) ? STATUS_OBJECT_TYPE_MISMATCH : nameStatus, "reading SnapShotFileName");
  const std::filesystem::path path = std::filesystem::path(context.options.filesDir) / std::string(name.Text());
  if (context.options.json) {
    context.out << JsonLine(Json{{"file", path.lexically_normal().string()}}) << "\n";
  } else {
    context.out << path.lexically_normal().string() << "\n";
  }
  context.Info("the snapshot went to " + path.lexically_normal().string());
  return kExitSuccess;
}

int Run(CommandContext& context, const std::vector<std::string>& args) {
  std::string error;
  const std::optional<SnapshotOptions> options = ParseOptions(args, &error);
  if (!options) return context.Usage(error);
  // Created before the session inside Snapshot, as in the serve command, so that threads started
  // later inherit the blocked signals.
  StopSignals stop;
  return Snapshot(context, *options, stop);
}

const Command kSnapshot = {"snapshot", "snapshot [--size WxH] [--format rgb24|i420] [--frames N]",
                           "stream, press the simulated camera's button and print the snapshot file's path", kHelp,
                           Run};
// Built from kSnapshot, so it has to be defined after it.
const CommandRegistration kRegistration(kSnapshot);

}  // namespace
}  // namespace orbcam
