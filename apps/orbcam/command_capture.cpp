// `orbcam capture`: opens the capture pin on one offered format, runs it and writes the delivered
// frames to a Y4M stream, PNG pictures or raw files, with per-frame statistics on request.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <sstream>

#include "apps/orbcam/camera_session.h"
#include "apps/orbcam/capture_options.h"
#include "apps/orbcam/command.h"
#include "apps/orbcam/control_access.h"
#include "apps/orbcam/frame_writer.h"
#include "apps/orbcam/jpeg_dump.h"
#include "apps/orbcam/service_client.h"
#include "apps/orbcam/status_text.h"
#include "apps/orbcam/stop_signals.h"
#include "apps/orbcam/video_capture.h"
#include "host/kernel/clock.h"

namespace orbcam {
namespace {

const char* const kHelp =
    "Hosts the camera named by --device, opens its capture pin on one offered format, runs it and\n"
    "writes the delivered frames.\n"
    "\n"
    "  --frames N        frames to write (default 30; 0: until Ctrl-C); 0x hex is taken too\n"
    "  --size WxH        the frame size (default: the first offered size; see orbcam formats)\n"
    "  --format F        rgb24 (default) or i420\n"
    "  --fps N           the frame rate, one the camera lists for the size (orbcam formats; 7.5\n"
    "                    where offered); the stream opens at it and it stays for later\n"
    "                    captures. Default: the rate stored for the camera (frame-rate)\n"
    "  -o, --output PATH where the frames go (default capture.y4m):\n"
    "                      .y4m   a YUV4MPEG2 stream: C420jpeg for i420, C444 for rgb24, BT.601\n"
    "                             full range; '-' writes it to stdout\n"
    "                      .png   8-bit RGB; a single file gets the last frame, a pattern with %d\n"
    "                             (or %0Nd) one file per frame, numbered from 0\n"
    "                      .rgb   raw frames back to back, rows top-down, bytes R, G, B\n"
    "                      .yuv   raw I420 frames back to back\n"
    "                    .rgb and .yuv take a %d pattern too (a file per frame)\n"
    "  --dump-jpeg DIR   also write each delivered image's compressed source frame as a complete\n"
    "                    JPEG file DIR/frame-%06d.jpg, numbered like the written images (the\n"
    "                    first delivered image is then skipped: the driver keeps no copy of its\n"
    "                    source); DIR is made when missing, its parent must exist\n"
    "  --stats           a line per delivered frame: its number (from 0, as the progress line\n"
    "                    and the files count), picture number, drop count, presentation time\n"
    "                    (100 ns) and bytes; a JSON object per line with --json. On stdout, or\n"
    "                    on stderr when the frames go to stdout\n"
    "\n"
    "On a terminal a progress line shows on stderr. Ctrl-C (or SIGTERM) ends the capture early,\n"
    "and so does a reader of stdout that goes away (orbcam capture -o - | head -c 1000): the\n"
    "frames so far are kept, the stream is stopped, the device uninitialized and its settings\n"
    "saved; the exit status is then 0.\n"
    "Files are written under a temporary name in the output's folder and renamed into place at\n"
    "the end: a capture that fails before its first frame leaves an existing file as it was; one\n"
    "that fails later keeps the frames so far (exit status 1). A camera that stops sending\n"
    "pictures after its first is reported on stderr, and the clip goes on in black for as long\n"
    "as it sends none, a frame per frame time, so that it keeps the stream's time.\n";

// Reads the driver cannot serve in a row before the capture gives up. Each waits many frame times;
// on a busy machine a real-time stream can still miss one now and then, which a capture rides out.
constexpr int kReadAttempts = 10;

const OfferedFormat* ChooseFormat(const std::vector<OfferedFormat>& offer, const CaptureOptions& options) {
  const char* subformat = options.i420 ? "I420" : "RGB24";
  long width = 0, height = 0;
  if (options.size) {
    width = options.size->first;
    height = options.size->second;
  } else if (!offer.empty()) {
    width = offer.front().width;
    height = offer.front().height;
  }
  for (const OfferedFormat& format : offer)
    if (format.subformat == subformat && format.width == width && format.height == height) return &format;
  return nullptr;
}

std::string OfferedSizes(const std::vector<OfferedFormat>& offer, bool i420) {
  std::string sizes;
  for (const OfferedFormat& format : offer)
    if (format.subformat == (i420 ? "I420" : "RGB24"))
      sizes += (sizes.empty() ? "" : ", ") + std::to_string(format.width) + "x" + std::to_string(format.height);
  return sizes;
}

void PrintStats(std::ostream& out, bool json, uint64_t index, const CapturedFrame& frame) {
  if (json) {
    out << "{\"frame\": " << index << ", \"picture\": " << frame.picture << ", \"drops\": " << frame.drops
        << ", \"time\": " << frame.time << ", \"bytes\": " << frame.data.size() << "}\n";
  } else {
    out << "frame " << index << " picture " << frame.picture << " drops " << frame.drops << " time " << frame.time
        << " bytes " << frame.data.size() << "\n";
  }
}

class Progress {
 public:
  Progress(CommandContext& context, long total)
      : err_(context.err),
        total_(total),
        on_(&context.err == &std::cerr && context.options.verbosity >= 0 && isatty(STDERR_FILENO) != 0) {}
  void Update(uint64_t frames, const CapturedFrame& frame) {
    if (!on_) return;
    char line[160];
    const double seconds = static_cast<double>(frame.time) / 1e7;
    // The frame is numbered as its --stats line and its file are (from 0); the count follows.
    if (total_ > 0)
      std::snprintf(line, sizeof line, "\rframe %llu (%llu/%ld)  picture %lld  drops %lld  %.2f s ",
                    static_cast<unsigned long long>(frames - 1), static_cast<unsigned long long>(frames), total_,
                    static_cast<long long>(frame.picture), static_cast<long long>(frame.drops), seconds);
    else
      std::snprintf(line, sizeof line, "\rframe %llu  picture %lld  drops %lld  %.2f s  (Ctrl-C stops) ",
                    static_cast<unsigned long long>(frames - 1), static_cast<long long>(frame.picture),
                    static_cast<long long>(frame.drops), seconds);
    err_ << line << std::flush;
    shown_ = true;
  }
  // Takes the line off the terminal so that a statistics line written to the same terminal does
  // not run into it; the next update draws it again.
  void Clear() {
    if (shown_) err_ << "\r\033[K" << std::flush;
    shown_ = false;
  }
  void End() {
    if (shown_) err_ << "\n";
    shown_ = false;
  }

 private:
  std::ostream& err_;
  long total_;
  bool on_;
  bool shown_ = false;
};

// A picture of black only: what the driver delivers while the camera sends none.
bool IsBlack(const std::vector<uint8_t>& image, bool i420, LONG width, LONG height) {
  const size_t luma = i420 ? static_cast<size_t>(width) * static_cast<size_t>(height) : image.size();
  const uint8_t limit = i420 ? 16 : 0;
  for (size_t i = 0; i < luma && i < image.size(); ++i)
    if (image[i] > limit) return false;
  return true;
}

// The black picture written for frames the camera did not send: zeros in RGB; in I420 a black
// luminance plane and chroma in the middle of its range.
std::vector<uint8_t> BlackImage(size_t size, bool i420, LONG width, LONG height) {
  std::vector<uint8_t> image(size, 0);
  const size_t luma = static_cast<size_t>(width) * static_cast<size_t>(height);
  if (i420 && luma < size) std::fill(image.begin() + static_cast<std::ptrdiff_t>(luma), image.end(), 128);
  return image;
}

// Stops a stream that ends before its first frame without a failure of its own.
int CloseQuietly(CommandContext& context, VideoCapture& capture) {
  const NTSTATUS closed = capture.Close();
  return NT_SUCCESS(closed) ? kExitSuccess : context.Fail(closed, "stopping the stream");
}

std::string FormatRate(double fps) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", fps);
  std::string out = text;
  while (out.back() == '0') out.pop_back();
  if (out.back() == '.') out.pop_back();
  return out;
}

// Private id 31 holds 1000 + the rate while a forced rate waits for the next stream start.
constexpr LONG kForcedRateOffset = 1000;

// What orbcam can tell about a read that failed for good, as the start of the message.
std::string ReadFailureCause(CameraSession& session, NTSTATUS status) {
  if (status == STATUS_CANCELLED && !session.Camera().Unplugged()) return "the camera stopped sending pictures: ";
  return std::string();
}

int Capture(CommandContext& context, const CaptureOptions& options, StopSignals& stop) {
  if (!options.dumpJpegDir.empty()) {
    // The folder itself may be new; its parent must exist, as for the output file.
    std::error_code error;
    std::filesystem::create_directory(options.dumpJpegDir, error);
    if (!error && !std::filesystem::is_directory(options.dumpJpegDir, error))
      error = std::make_error_code(std::errc::not_a_directory);
    if (error)
      return context.Fail(STATUS_OBJECT_PATH_NOT_FOUND,
                          "cannot create " + options.dumpJpegDir + ": " + error.message());
  }

  CameraSession session;
  int status = session.Open(context);
  if (status != kExitSuccess) return status;
  const std::vector<OfferedFormat> offer = OfferedFormats(session.Device());
  if (offer.empty()) return context.Fail(STATUS_UNSUCCESSFUL, "the camera offers no stream");
  const OfferedFormat* format = ChooseFormat(offer, options);
  if (format == nullptr)
    return context.Usage(
        (options.size ? std::to_string(options.size->first) + "x" + std::to_string(options.size->second)
                      : std::string("the first offered size")) +
        " is not offered in " + (options.i420 ? "i420" : "rgb24") + "; offered: " + OfferedSizes(offer, options.i420));

  // The rate: --fps, else the one stored for the camera (0 meaning 30). The driver takes it from the
  // interval the stream is opened with, so that it holds from the first frame on.
  const Control frameRate = *FindControl("frame-rate");
  double rate = 0;
  LONG stored = 0;
  bool forced = false;  // a rate the driver forces at the next start, over the opened interval
  if (NT_SUCCESS(GetControl(session.Device(), frameRate, &stored))) {
    forced = stored >= kForcedRateOffset;
    if (forced) stored -= kForcedRateOffset;
    stored = stored > 0 && stored <= 30 ? stored : 30;
    rate = stored;
  }
  if (options.fps) rate = *options.fps;
  std::vector<LONGLONG> intervals;
  if (!NT_SUCCESS(FrameRateIntervals(session.Device(), *format, &intervals))) intervals.clear();
  const auto offered = [&](double fps) {
    for (LONGLONG offer : intervals)
      if (std::fabs(1e7 / static_cast<double>(offer) - fps) < 0.01) return true;
    return intervals.empty();  // a driver that lists nothing takes what it is given
  };
  if (options.fps && !offered(rate)) {
    std::string rates;
    std::vector<double> listed;
    for (LONGLONG offer : intervals) listed.push_back(std::round(1e7 / static_cast<double>(offer) * 100) / 100);
    std::sort(listed.begin(), listed.end());
    listed.erase(std::unique(listed.begin(), listed.end()), listed.end());
    for (double fps : listed) rates += (rates.empty() ? "" : ", ") + FormatRate(fps);
    return context.Usage(FormatRate(rate) + " fps is not offered at " + std::to_string(format->width) + "x" +
                         std::to_string(format->height) + "; offered: " + rates);
  }
  // A stored rate this size does not offer gives way to the size's own.
  LONGLONG interval = format->interval;
  if (rate > 0 && offered(rate)) interval = static_cast<LONGLONG>(1e7 / rate);

  JpegDump dump(session, options.dumpJpegDir);
  VideoCapture capture(session.Device());
  NTSTATUS result = capture.Open(*format, interval);
  if (!NT_SUCCESS(result)) return FailWithCause(context, session, result, "opening the stream");
  result = capture.Run();
  if (!NT_SUCCESS(result)) return FailWithCause(context, session, result, "running the stream");
  if (forced && options.fps && std::fabs(*options.fps - stored) >= 0.01) {
    // A new camera's first start forces its default rate over the opened interval; the frame-rate
    // control restarts the stream on the format in force at the rate asked for.
    result = SetControl(session.Device(), frameRate, static_cast<LONG>(*options.fps));
    if (!NT_SUCCESS(result)) return context.Fail(result, "setting the frame rate to " + FormatRate(*options.fps));
  }
  int rateNumerator = 30, rateDenominator = 1;
  Y4mRate(interval, &rateNumerator, &rateDenominator);
  context.Info("capturing " + format->subformat + " " + std::to_string(format->width) + "x" +
               std::to_string(format->height) + " at " + std::to_string(rateNumerator) + "/" +
               std::to_string(rateDenominator) + " fps");

  FrameWriter writer(options.output, context.out);
  std::string error;
  if (!writer.Begin(format->width, format->height, options.i420, rateNumerator, rateDenominator, &error)) {
    if (writer.ReaderGone()) {
      context.Info("stopping: " + error);
      return CloseQuietly(context, capture);
    }
    return context.Fail(STATUS_UNSUCCESSFUL, error);
  }
  std::ostream& statsOut = options.output.toStdout ? context.err : context.out;
  Progress progress(context, options.frames);

  uint64_t written = 0;
  int failedReads = 0;
  bool dumpPrimed = false;
  bool readerGone = false;
  bool stalled = false;  // the camera sends no pictures: black frames stand in
  LONGLONG drops = 0;
  NTSTATUS failure = STATUS_SUCCESS;
  std::string failedWrite;
  const auto wanted = [&] { return options.frames == 0 || written < static_cast<uint64_t>(options.frames); };
  // Writes one image with its dump, statistics and progress; false ends the capture.
  const auto deliver = [&](const CapturedFrame& frame, bool fromDriver) {
    if (dump.Enabled() && fromDriver && !dumpPrimed) {
      // The source of the first image is gone before its read returns; this read's frame is the
      // source of the next image.
      dump.Write(0, &error);
      dumpPrimed = true;
      return true;
    }
    if (!writer.Write(frame.data.data(), written, &error)) {
      if (writer.ReaderGone()) {
        readerGone = true;
      } else {
        failedWrite = error;
      }
      return false;
    }
    if (dump.Enabled() && fromDriver && !dump.Write(written, &error)) context.Warn(error);
    if (options.stats) {
      progress.Clear();
      PrintStats(statsOut, context.options.json, written, frame);
      statsOut.flush();
    }
    ++written;
    progress.Update(written, frame);
    return true;
  };
  const auto reportStall = [&] {
    if (!stalled) context.Warn("the camera stopped sending pictures (black frames from frame " + std::to_string(written) +
                               " on)");
    stalled = true;
  };
  CapturedFrame last;  // the last image written, for the numbers of the black ones after it
  bool lastIsBlack = false;
  while (wanted() && !stop.Arrived()) {
    CapturedFrame frame;
    const int64_t readStart = host::Now();
    result = capture.Read(&frame);
    if (!NT_SUCCESS(result)) {
      if (result == STATUS_CANCELLED && written > 0 && !session.Camera().Unplugged()) {
        // A camera that stopped sending after its first pictures: the clip goes on in black for the
        // frame times the read waited, so that it keeps the stream's time.
        reportStall();
        const int64_t waited = host::Now() - readStart;
        int64_t count = std::max<int64_t>(1, waited / std::max<LONGLONG>(interval, 1));
        if (!lastIsBlack) {
          last.data = BlackImage(format->imageSize, options.i420, format->width, format->height);
          lastIsBlack = true;
        }
        bool goOn = true;
        for (; count > 0 && goOn && wanted(); --count) {
          last.picture += 1;
          last.time += interval;
          goOn = deliver(last, false);
        }
        if (!goOn) break;
        continue;
      }
      if (result == STATUS_CANCELLED && ++failedReads < kReadAttempts) {
        context.Info("no frame for read " + std::to_string(written) + " (" + StatusName(result) + "); reading again");
        continue;
      }
      failure = result;
      break;
    }
    failedReads = 0;
    if (frame.data.size() != format->imageSize) continue;  // a header the driver marked discontinuous
    if (IsBlack(frame.data, options.i420, format->width, format->height)) {
      reportStall();
    } else {
      if (stalled) context.Info("pictures again from frame " + std::to_string(written) + " on");
      stalled = false;
    }
    drops = frame.drops;
    if (!deliver(frame, true)) break;
    last = std::move(frame);
    lastIsBlack = false;
  }
  progress.End();
  if (stop.Which() != 0) context.Info(std::string("stopping on ") + (stop.Which() == SIGINT ? "SIGINT" : "SIGTERM"));
  if (readerGone) context.Info("stopping: the reader of stdout has gone");
  const NTSTATUS closed = capture.Close();
  const bool failed = !NT_SUCCESS(failure) || !failedWrite.empty();
  if (failed && written == 0) {
    // Nothing was captured: an existing output file stays as it was.
    writer.Discard();
  } else if (!writer.Finish(&error) && !writer.ReaderGone()) {
    return context.Fail(STATUS_UNSUCCESSFUL, error);
  }
  if (!failedWrite.empty()) return context.Fail(STATUS_UNSUCCESSFUL, failedWrite);
  if (!NT_SUCCESS(failure))
    return FailWithCause(context, session, failure,
                         ReadFailureCause(session, failure) + "reading frame " + std::to_string(written) + " (" +
                             std::to_string(written) + " written" +
                             (written > 0 ? " to " + options.output.path : std::string()) + ")");
  if (!NT_SUCCESS(closed)) return context.Fail(closed, "stopping the stream");
  context.Info(std::to_string(written) + " frames written to " + options.output.path + ", " + std::to_string(drops) +
               " dropped by the driver");
  return kExitSuccess;
}

int Run(CommandContext& context, const std::vector<std::string>& args) {
  std::string error;
  const std::optional<CaptureOptions> options = ParseCaptureOptions(args, &error);
  if (!options) return context.Usage(error);
  if (options->output.toStdout && context.options.tracePath == "-")
    return context.Usage("-o - and --trace - would both write to stdout");
  // Before the driver's threads exist, so that they inherit the blocked signals.
  StopSignals stop;
  return Capture(context, *options, stop);  // the camera is torn down before the signals return
}

const Command kCapture = {
    "capture",
    "capture [--frames N] [--size WxH] [--format rgb24|i420] [--fps N] [-o PATH] [--dump-jpeg DIR] [--stats]",
    "stream from the camera and write the frames (Y4M, PNG, raw)", kHelp, Run};
const CommandRegistration kRegistration(kCapture);

}  // namespace
}  // namespace orbcam
