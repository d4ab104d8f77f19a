// `orbcam serve`: hosts the camera, streams it, and serves the control panel and its API on a
// loopback address until SIGINT or SIGTERM.
//
// Threads: the camera thread owns the stream (opens, reads, switches formats, plays the snapshot
// exchange) and publishes each delivered picture to the frame hub; httplib's workers answer
// requests, reading and setting controls through the device's property sets (one at a time) and
// handing stream work to the camera thread; the command's own thread waits for the stop signal.
#include <arpa/inet.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "apps/orbcam/camera_report.h"
#include "apps/orbcam/camera_session.h"
#include "apps/orbcam/command.h"
#include "apps/orbcam/control_access.h"
#include "apps/orbcam/engine_stats.h"
#include "apps/orbcam/frame_hub.h"
#include "apps/orbcam/http_guard.h"
#include "apps/orbcam/json.h"
#include "apps/orbcam/loopback_server.h"
#include "apps/orbcam/page_assets.h"
#include "apps/orbcam/picture_convert.h"
#include "apps/orbcam/serve_requests.h"
#include "apps/orbcam/service_client.h"
#include "apps/orbcam/status_text.h"
#include "apps/orbcam/stop_signals.h"
#include "apps/orbcam/video_capture.h"

namespace orbcam {
namespace {

// Served paths and limits are written out by hand here, so a change to Routes or kMaxStreams has
// to be made in this text too. /app.js and /app.css are served as well, but as parts of the panel
// they are not listed.
const char* const kHelp =
    "Hosts the camera named by --device, streams it, and serves a control panel and its HTTP API\n"
    "until SIGINT (Ctrl-C) or SIGTERM, which stop it cleanly (the stream stopped, the settings\n"
    "saved, exit status 0).\n"
    "\n"
    "  --listen HOST:PORT  where to listen (default 127.0.0.1:8080); loopback addresses only\n"
    "                      (127.x.x.x, localhost, [::1]); port 0 takes a free port\n"
    "\n"
    "The first line on stdout is 'listening on http://HOST:PORT/?token=TOKEN': open it in a\n"
    "browser. TOKEN is new on every run; every request must present it (the token query\n"
    "parameter or the X-Orbcam-Token header), and a Host other than 127.0.0.1:PORT,\n"
    "localhost:PORT or the listening address, or an Origin of another site, is refused (403), so\n"
    "that neither other local users' programs nor web pages you visit can reach the camera.\n"
    "\n"
    "  GET /                 the control panel\n"
    "  GET /frame.jpg        the newest picture as JPEG\n"
    "  GET /stream.mjpg      the live picture (multipart/x-mixed-replace JPEG parts)\n"
    "  GET /api/device       the camera as devices --json shows it, with the format in force\n"
    "  GET /api/formats      as formats --json\n"
    "  GET /api/controls     as controls list --json, with the values' meanings (menu)\n"
    "  PATCH /api/controls   {\"NAME\": VALUE, ...}: checked whole, then set in the order given\n"
    "  POST /api/command     {\"name\": \"reload-defaults\" | \"save-settings\" | \"load-settings\"}\n"
    "  PUT /api/format       {\"subformat\", \"width\", \"height\", \"fps\"} switches the stream\n"
    "  POST /api/snapshot    presses the button; answers {\"file\": PATH} once it is written\n"
    "  GET /api/stats        the newest frame's statistics\n"
    "  GET /api/events       the same as server-sent events, one per delivered frame\n"
    "\n"
    "At most 6 streams (stream.mjpg and events) are open at once; more are answered 503.\n";

// Streams (MJPEG and events) open at once; each holds one of httplib's workers, and the rest stay
// for the API.
constexpr int kMaxStreams = 6;
// 14 workers in all. With 6 streams held, 8 remain for short requests, including those that block
// on the camera thread in OnCameraThread or PostSnapshot.
constexpr int kWorkers = kMaxStreams + 8;
// Frames a snapshot may take before it is given up.
constexpr int kSnapshotFrames = 300;
// Reads in a row without a frame before the stream is reopened.
constexpr int kReadAttempts = 10;
// The first picture is awaited this long by /frame.jpg.
constexpr auto kFirstFrameWait = std::chrono::seconds(10);

struct ListenAddress {
  std::string host;     // as given: "127.0.0.1", "localhost", "[::1]"
  std::string bindTo;   // as the socket takes it
  // 0 asks for a free port; Run then learns the real one from the bind.
  int port = 0;
};

// Splits and checks the --listen value. On failure it returns nullopt with the reason in *error,
// which the caller prints as a usage error.
std::optional<ListenAddress> ParseListen(const std::string& text, std::string* error) {
  // The last colon separates the port, so the colons inside "[::1]:8080" stay in the host. A colon
  // at position 0 means an empty host and is refused.
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) {
    *error = "--listen takes HOST:PORT, not '" + text + "'";
    return std::nullopt;
  }
  ListenAddress address;
  address.host = text.substr(0, colon);
  const std::string port = text.substr(colon + 1);
  bool tooLarge = false;
  const std::optional<LONG> number = ParseControlValue(port, &tooLarge);
  // The sign is tested on the text as well as on the number, because "-0" would pass a check of
  // the value alone. Text that does not parse and text that is too large get the same message, so
  // tooLarge is not looked at.
  if (!number || *number < 0 || *number > 65535 || port.empty() || port[0] == '-') {
    *error = "--listen: '" + port + "' is no port (0..65535)";
    return std::nullopt;
  }
  address.port = *number;
  if (address.host == "localhost") {
    address.bindTo = "127.0.0.1";
  } else if (address.host == "[::1]") {
    address.bindTo = "::1";
  } else {
    in_addr ipv4{};
    if (inet_pton(AF_INET, address.host.c_str(), &ipv4) != 1 || (ntohl(ipv4.s_addr) >> 24) != 127) {
      *error = "--listen: " + address.host + " is no loopback address (127.x.x.x, localhost or [::1])";
      return std::nullopt;
    }
    address.bindTo = address.host;
  }
  return address;
}

// "SnapShotState", or kNoState when it is missing or no number.
constexpr ULONG kNoState = 0xFFFFFFFF;
// kNoState equals neither 2 nor 3, so StepSnapshot treats a missing value as "not yet" and keeps
// counting frames. A null store gives the same result.
ULONG SnapshotState(host::RegistryStore* store, const std::string& key) {
  host::RegistryValue value;
  ULONG state = 0;
  if (store == nullptr || !NT_SUCCESS(store->GetValue(key, "SnapShotState", &value)) || !value.GetDword(&state))
    return kNoState;
  return state;
}

// The delivered picture's mean luma (BT.601), from every 4th pixel of every 4th row.
double MeanLuma(const std::vector<uint8_t>& rgb, int width, int height) {
  double sum = 0;
  size_t count = 0;
  for (int y = 0; y < height; y += 4)
    for (int x = 0; x < width; x += 4) {
      // Three bytes per pixel in R, G, B order with no row padding. A 640x480 picture gives 160 x
      // 120 = 19200 samples.
      const uint8_t* p = rgb.data() + (static_cast<size_t>(y) * width + x) * 3;
      sum += 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2];
      ++count;
    }
  return count != 0 ? sum / static_cast<double>(count) : 0;
}

// The one JSON form of the statistics, shared by /api/stats and the event stream so that a client
// can read both alike.
Json StatsJson(const FrameStats& s) {
  return Json{{"delivered", s.delivered}, {"dropped", s.dropped},       {"fps", s.fps},
              {"luma", s.luma},           {"target", s.target},         {"exposure", s.exposure},
              {"gain", s.gain},           {"quality", s.quality},       {"frameBytes", s.frameBytes},
              {"budgetBytes", s.budgetBytes}, {"pictureLuma", s.pictureLuma}, {"time", s.time},
              {"picture", s.picture}};
}

void Answer(httplib::Response& response, int status, const Json& body) {
  // Bytes that are not valid UTF-8 are replaced when dumping; the library's default is to throw,
  // which would turn an answer holding such a path or name into a 500.
  response.status = status;
  response.set_content(body.dump(-1, ' ', false, Json::error_handler_t::replace), "application/json");
}

void Refuse(httplib::Response& response, int status, const std::string& message) {
  Answer(response, status, Json{{"error", message}});
}

// Adds the driver's status by name beside the message, so that a client can tell causes apart
// without parsing the text.
void RefuseStatus(httplib::Response& response, int status, const std::string& message, NTSTATUS ntstatus) {
  Answer(response, status, Json{{"error", message}, {"status", StatusName(ntstatus)}});
}

// Three kinds of thread meet in this class. What only the camera thread touches has no lock;
// workers reach it by queuing jobs, and each piece of state shared directly has its own mutex or
// is atomic.
class Server {
 public:
  Server(CommandContext& context, CameraSession& session, std::string settingsKey)
      : context_(context), session_(session), settingsKey_(std::move(settingsKey)) {}

  int Run(const ListenAddress& address, StopSignals& stop);

 private:
  // ---- the camera thread
  void CameraLoop();
  NTSTATUS OpenStream(const OfferedFormat& format, LONGLONG interval);
  void Deliver(const CapturedFrame& frame);
  void StepSnapshot();
  // Runs `job` on the camera thread between two reads and returns its result.
  Json OnCameraThread(std::function<Json()> job);

  // ---- requests
  void Routes();
  void Stream(httplib::Response& response, bool events);
  void PatchControls(const httplib::Request& request, httplib::Response& response);
  void PutFormat(const httplib::Request& request, httplib::Response& response);
  void PostSnapshot(httplib::Response& response);
  Json FormatInForce();
  LONGLONG StoredInterval(const OfferedFormat& format);

  CommandContext& context_;
  // Held by reference, so the session has to outlive the server.
  CameraSession& session_;
  const std::string settingsKey_;
  LoopbackServer http_;
  // Filled in by Run before the listener thread starts and only read afterwards, which is why the
  // workers use it without a lock.
  AccessRules rules_;
  FrameHub hub_;
  // Counts open /stream.mjpg and /api/events answers together. Stream raises it, and the content
  // provider's releaser lowers it.
  std::atomic<int> streams_{0};

  std::mutex controlsMutex_;  // one control request at a time, so that a PATCH applies as a whole

  std::mutex jobsMutex_;  // guards jobs_ and stopping_
  std::condition_variable jobsChanged_;
  std::deque<std::function<void()>> jobs_;
  // Set once, under jobsMutex_. After that no job is accepted, so the camera thread's final sweep
  // of jobs_ misses none.
  bool stopping_ = false;

  // Camera thread only.
  std::unique_ptr<VideoCapture> capture_;
  // Doubles as the frame sequence number in the hub. It is not reset when the format changes, so
  // numbers keep rising and open viewers carry on across a switch.
  uint64_t delivered_ = 0;
  // At most 31 presentation times, that is 30 intervals; emptied when a stream opens.
  std::deque<LONGLONG> recentTimes_;
  // One waiting /api/snapshot request. The worker blocks on the future of this promise, so each
  // entry must be answered exactly once before it is dropped.
  struct PendingSnapshot {
    std::promise<Json> answer;
    bool pressed = false;
    // Frames that brought neither the press nor the written file; past kSnapshotFrames the request
    // is given up.
    int frames = 0;
  };
  // Served strictly from the front. The driver has a single SnapShotState, so two exchanges cannot
  // overlap.
  std::deque<PendingSnapshot> snapshots_;

  std::mutex formatMutex_;  // guards format_ and interval_
  // What the open stream uses, or the last one that opened. It is read by the workers and, for a
  // reopen, by the camera thread.
  OfferedFormat format_;
  LONGLONG interval_ = 0;
};

// Replaces the current stream. An interval of 0 means the format's own. Run calls it before the
// camera thread exists; from then on only the camera thread may, since capture_ has no lock.
NTSTATUS Server::OpenStream(const OfferedFormat& format, LONGLONG interval) {
  // The old stream is closed before the new one is tried, so after a failure there is no stream at
  // all, rather than the previous one.
  if (capture_ != nullptr) capture_->Close();
  capture_ = std::make_unique<VideoCapture>(session_.Device());
  NTSTATUS status = capture_->Open(format, interval);
  if (NT_SUCCESS(status)) status = capture_->Run();
  if (!NT_SUCCESS(status)) {
    capture_->Close();
    return status;
  }
  // Times from the old stream would give a false rate across the gap between the two.
  recentTimes_.clear();
  std::lock_guard<std::mutex> lock(formatMutex_);
  // Recorded only after success: a failed switch leaves the last working format here. The default
  // interval is resolved at this point, so FormatInForce can report a rate even when none was
  // asked for.
  format_ = format;
  interval_ = interval > 0 ? interval : format.interval;
  return status;
}

// Converts one frame to RGB, gathers its statistics and publishes both as one immutable object, so
// viewers on several threads can share it without copying or locking.
void Server::Deliver(const CapturedFrame& frame) {
  const OfferedFormat& format = capture_->Format();
  const bool i420 = format.subformat == "I420";
  // The height may be negative, as DIB formats use the sign for row order; sizes need the
  // magnitude.
  const int width = format.width, height = std::abs(format.height);
  // A buffer shorter than the format needs is dropped before the converters could read past its
  // end. It does not count as delivered, though CameraLoop still steps the snapshot exchange for
  // it.
  if (frame.data.size() < (i420 ? I420Size(width, height) : RgbSize(width, height))) return;
  std::vector<uint8_t> rgb = i420 ? I420ToRgb(frame.data.data(), width, height) : BgrToRgb(frame.data.data(), width, height);
  FrameStats stats;
  stats.delivered = ++delivered_;
  stats.dropped = frame.drops;
  stats.time = frame.time;
  stats.picture = frame.picture;
  // The rate over the last second or so of presentation times: the device's clock, not ours.
  recentTimes_.push_back(frame.time);
  while (recentTimes_.size() > 31) recentTimes_.pop_front();
  // Times are in 100 ns units. With 31 times spanning 10,000,000 units, 30 * 1e7 / 1e7 gives 30
  // fps. With fewer than two times, or times that do not advance, fps keeps its default instead of
  // dividing by zero.
  if (recentTimes_.size() >= 2 && recentTimes_.back() > recentTimes_.front())
    stats.fps = static_cast<double>(recentTimes_.size() - 1) * 1e7 /
                static_cast<double>(recentTimes_.back() - recentTimes_.front());
  stats.pictureLuma = MeanLuma(rgb, width, height);
  ReadEngineStats(session_, &stats);
  hub_.Publish(std::make_shared<const Frame>(delivered_, width, height, std::move(rgb), stats));
}

// The snapshot exchange, one step per delivered frame, as an application plays it: press while
// the driver reports streaming (2), wait for the written file (3), then arm again (2).
void Server::StepSnapshot() {
  // Advances only the oldest request. A second one presses the button only after the first has
  // been answered and removed.
  if (snapshots_.empty()) return;
  PendingSnapshot& pending = snapshots_.front();
  host::RegistryStore* store = context_.Registry();
  const ULONG state = SnapshotState(store, settingsKey_);
  Json answer;
  // The press waits for state 2, and state 3 counts only after our own press, so a 3 left over
  // from earlier is not taken for this request's file.
  if (!pending.pressed && state == 2) {
    session_.Camera().PressButton();
    pending.pressed = true;
  } else if (pending.pressed && state == 3) {
    host::RegistryValue name;
    if (NT_SUCCESS(store->GetValue(settingsKey_, "SnapShotFileName", &name)) && name.IsString()) {
      const std::filesystem::path path = std::filesystem::path(context_.options.filesDir) / std::string(name.Text());
      // An answer with "error" also carries "code", the HTTP status; PostSnapshot turns it into
      // the response status and removes it from the body.
      answer = Json{{"file", path.lexically_normal().string()}};
    } else {
      answer = Json{{"error", "the driver names no snapshot file"}, {"code", 500}};
    }
    // Armed again even when no file name could be read; otherwise the state would stay at 3 and
    // the next request could never press.
    store->SetDword(settingsKey_, "SnapShotState", 2);
  } else if (++pending.frames > kSnapshotFrames) {
    answer = Json{{"error", "no snapshot file after " + std::to_string(kSnapshotFrames) + " frames (SnapShotState " +
                                (state != kNoState ? std::to_string(state) : std::string("missing")) + ")"},
                  {"status", StatusName(STATUS_IO_TIMEOUT)},
                  {"code", 504}};
  }
  // Still null means that the exchange goes on with the next frame.
  if (answer.is_null()) return;
  pending.answer.set_value(answer);
  snapshots_.pop_front();
}

// Blocks the calling worker until the job has run. It must not be called on the camera thread,
// which would then wait for itself.
Json Server::OnCameraThread(std::function<Json()> job) {
  // A packaged_task can only be moved, while std::function needs something copyable, hence the
  // shared pointer. An exception in the job travels through the future and is rethrown in the
  // worker.
  auto task = std::make_shared<std::packaged_task<Json()>>(std::move(job));
  std::future<Json> result = task->get_future();
  {
    std::lock_guard<std::mutex> lock(jobsMutex_);
    // Checked under the same lock as the push: a job is either refused here or certain to be run
    // by CameraLoop, so the wait below ends.
    if (stopping_) return Json{{"error", "the server is stopping"}, {"code", 503}};
    jobs_.push_back([task] { (*task)(); });
  }
  jobsChanged_.notify_all();
  return result.get();
}

// Each round runs the queued jobs, then reads one frame. Jobs therefore never overlap a read, but
// a job may have to wait for the read in progress.
void Server::CameraLoop() {
  int failedReads = 0;
  for (;;) {
    std::deque<std::function<void()>> jobs;
    {
      std::unique_lock<std::mutex> lock(jobsMutex_);
      // Without a stream there is nothing to read: wait for a job (a format switch) or the stop.
      jobsChanged_.wait(lock, [&] { return stopping_ || !jobs_.empty() || (capture_ && capture_->IsOpen()); });
      if (stopping_) break;
      // The jobs are taken out so that they run without the lock; a format switch can be slow, and
      // other workers must be able to queue meanwhile.
      jobs.swap(jobs_);
    }
    for (auto& job : jobs) job();
    // A job may just have failed to open a stream; going round again leads to the wait above
    // instead of a read on a closed one.
    if (!capture_ || !capture_->IsOpen()) continue;
    CapturedFrame frame;
    const NTSTATUS status = capture_->Read(&frame);
    if (!NT_SUCCESS(status)) {
      // Tested before the failure is counted, so a removed camera does not lead to reopen
      // attempts.
      if (session_.Camera().Unplugged()) {
        context_.Warn("the camera was removed");
        capture_->Abandon();
        continue;
      }
      // Only failures in a row count, as a good read sets the counter back to 0. The tenth one
      // triggers the reopen.
      if (++failedReads >= kReadAttempts) {
        // A stream that gave nothing for many reads is opened again on its format.
        context_.Warn("no frames (" + StatusName(status) + "); opening the stream again");
        failedReads = 0;
        OfferedFormat format;
        LONGLONG interval;
        {
          // Copied, and the lock released, before OpenStream is called: that locks formatMutex_
          // itself, and the mutex is not recursive.
          std::lock_guard<std::mutex> lock(formatMutex_);
          format = format_;
          interval = interval_;
        }
        const NTSTATUS reopened = OpenStream(format, interval);
        // There is no second try after a failed reopen. The stream is closed, so the loop waits
        // until PUT /api/format queues a new open.
        if (!NT_SUCCESS(reopened)) context_.Warn("opening the stream again: " + StatusName(reopened));
      }
      continue;
    }
    failedReads = 0;
    Deliver(frame);
    StepSnapshot();
  }
  // Snapshots still waiting are answered; the stream is stopped before the device goes.
  std::deque<std::function<void()>> left;
  {
    std::lock_guard<std::mutex> lock(jobsMutex_);
    left.swap(jobs_);
  }
  // Run rather than discarded, because a worker is waiting on each. This comes before the
  // snapshots are answered, since a leftover job can still add one.
  for (auto& job : left) job();
  for (PendingSnapshot& pending : snapshots_)
    pending.answer.set_value(Json{{"error", "the server is stopping"}, {"code", 503}});
  snapshots_.clear();
  // Last, because a leftover format switch may just have opened a stream.
  if (capture_ != nullptr) capture_->Close();
}

Json Server::FormatInForce() {
  std::lock_guard<std::mutex> lock(formatMutex_);
  // The rate is rounded to two decimals: an interval of 333333 gives 1e9 / 333333 = 3000.003,
  // rounded to 3000 and shown as 30; 333667 gives 29.97.
  return Json{{"subformat", format_.subformat},
              {"width", format_.width},
              {"height", format_.height},
              {"fps", interval_ > 0 ? RateJson(std::round(1e9 / static_cast<double>(interval_)) / 100.0) : Json(nullptr)}};
}

// Sets up an endless answer and returns at once; httplib then calls the provider for one part
// after another on the same worker until it returns false.
void Server::Stream(httplib::Response& response, bool events) {
  // fetch_add returns the count before this stream: the sixth sees 5 and is let in, the seventh
  // sees 6 and gives its place back. Adding first keeps two simultaneous requests from both taking
  // the last place.
  if (streams_.fetch_add(1) >= kMaxStreams) {
    streams_.fetch_sub(1);
    response.set_header("Retry-After", "5");
    Refuse(response, 503, "too many open streams (at most " + std::to_string(kMaxStreams) + ")");
    return;
  }
  LoopbackServer::CloseAfterThisAnswer();
  // Shared because the provider is stored as a copyable function and its captures are const, yet
  // the number must carry over between calls. It starts at 0 and frames count from 1, so the first
  // call accepts any frame.
  auto seen = std::make_shared<uint64_t>(0);
  const auto provider = [this, seen, events](size_t, httplib::DataSink& sink) {
    const std::shared_ptr<const Frame> frame = hub_.WaitNewer(*seen);
    // No frame means that the hub was closed: Run does this on shutdown so that the workers
    // blocked here come free.
    if (frame == nullptr) {
      sink.done();
      return false;
    }
    *seen = frame->sequence;
    std::string part;
    if (events) {
      // The blank line ends a server-sent event. The compact dump has no line breaks, so one data
      // line holds the whole object.
      part = "data: " + StatsJson(frame->stats).dump() + "\n\n";
    } else {
      const std::vector<uint8_t>& jpeg = frame->Jpeg();
      // "--frame" must match the boundary named in the content type below. The length lets a
      // client take the picture without searching it for the boundary.
      part = "--frame\r\nContent-Type: image/jpeg\r\nContent-Length: " + std::to_string(jpeg.size()) +
             "\r\nX-Frame: " + std::to_string(frame->sequence) + "\r\nX-Time: " + std::to_string(frame->stats.time) +
             "\r\n\r\n";
      part.append(reinterpret_cast<const char*>(jpeg.data()), jpeg.size());
      part += "\r\n";
    }
    // False when the viewer has gone, which ends the stream.
    return sink.write(part.data(), part.size());
  };
  // The releaser runs however the stream ends, so the place is given back exactly once for each
  // stream let in.
  response.set_chunked_content_provider(events ? "text/event-stream" : "multipart/x-mixed-replace; boundary=frame",
                                        provider, [this](bool) { streams_.fetch_sub(1); });
}

// Works in three passes: check all ranges, set all, read all back. Only the first pass can promise
// that nothing was set; when the driver refuses a value in the second, those set before it stay.
void Server::PatchControls(const httplib::Request& request, httplib::Response& response) {
  BodyError error;
  const std::optional<std::vector<ControlAssignment>> assignments = ParseControlPatch(request.body, &error);
  if (!assignments) return Refuse(response, error.status, error.message);
  std::lock_guard<std::mutex> lock(controlsMutex_);
  // The ranges the driver declares, before anything is set.
  for (const ControlAssignment& a : *assignments) {
    ControlRange range;
    // A control whose range cannot be read is not refused here; SetControl decides.
    if (!NT_SUCCESS(QueryControlRange(session_.Device(), a.control, &range))) continue;
    if ((range.minimum && a.value < *range.minimum) || (range.maximum && a.value > *range.maximum))
      return RefuseStatus(response, 422,
                          a.control.name + " takes " + std::to_string(range.minimum.value_or(a.value)) + ".." +
                              std::to_string(range.maximum.value_or(a.value)) + ", not " + std::to_string(a.value) +
                              "; nothing was set",
                          STATUS_INVALID_PARAMETER);
  }
  for (const ControlAssignment& a : *assignments) {
    const NTSTATUS status = SetControl(session_.Device(), a.control, a.value);
    if (!NT_SUCCESS(status))
      return RefuseStatus(response, 422,
                          "setting " + a.control.name + " to " + std::to_string(a.value) + ": " + StatusName(status),
                          status);
  }
  // The answer holds what the driver reports after the last assignment, not the values asked for,
  // so a client sees any adjustment.
  Json values = Json::object();
  for (const ControlAssignment& a : *assignments) {
    LONG value = 0;
    const NTSTATUS status = GetControl(session_.Device(), a.control, &value);
    if (!NT_SUCCESS(status)) return RefuseStatus(response, 500, "reading " + a.control.name, status);
    values[a.control.name] = value;
  }
  Answer(response, 200, values);
}

// Finds the asked format and rate in the camera's offer on this worker, so a bad request is
// refused without disturbing the running stream; only the switch itself goes to the camera thread.
void Server::PutFormat(const httplib::Request& request, httplib::Response& response) {
  BodyError error;
  const std::optional<FormatRequest> asked = ParseFormatRequest(request.body, &error);
  if (!asked) return Refuse(response, error.status, error.message);
  const std::vector<OfferedFormat> offer = OfferedFormats(session_.Device());
  const auto format = std::find_if(offer.begin(), offer.end(), [&](const OfferedFormat& f) {
    return f.subformat == asked->subformat && f.width == asked->width && f.height == asked->height;
  });
  const std::string name =
      asked->subformat + " " + std::to_string(asked->width) + "x" + std::to_string(asked->height);
  if (format == offer.end()) return Refuse(response, 422, name + " is not offered (see /api/formats)");
  // Stays 0 when no fps was given, which OpenStream takes as the format's default.
  LONGLONG interval = 0;
  if (asked->fps) {
    std::vector<LONGLONG> intervals;
    FrameRateIntervals(session_.Device(), *format, &intervals);
    const auto offered = std::find_if(intervals.begin(), intervals.end(), [&](LONGLONG i) {
      // Intervals are whole 100 ns units and seldom give an exact rate: 333333 is 30.00003 fps and
      // matches 30, while 29.97 is 0.03 away and does not.
      return std::fabs(1e7 / static_cast<double>(i) - *asked->fps) < 0.01;
    });
    if (offered == intervals.end())
      return Refuse(response, 422, RateText(*asked->fps) + " fps is not offered at " + name);
    interval = *offered;
  }
  const OfferedFormat chosen = *format;
  const Json result = OnCameraThread([this, chosen, interval] {
    const NTSTATUS status = OpenStream(chosen, interval);
    // By now the old stream is closed, so after this 422 there is no picture until a later switch
    // succeeds.
    if (!NT_SUCCESS(status))
      return Json{{"error", "opening the stream: " + StatusName(status)}, {"status", StatusName(status)}, {"code", 422}};
    return FormatInForce();
  });
  if (result.contains("error")) {
    response.status = result.value("code", 500);
    Json body = result;
    // "code" only carries the HTTP status between threads and is not part of the API's answer.
    body.erase("code");
    return Answer(response, response.status, body);
  }
  Answer(response, 200, result);
}

// Does not use OnCameraThread, whose result is ready when the job returns. Here the job only
// queues the request, and the promise is kept until StepSnapshot settles it many frames later.
void Server::PostSnapshot(httplib::Response& response) {
  auto promise = std::make_shared<std::promise<Json>>();
  std::future<Json> answer = promise->get_future();
  {
    std::lock_guard<std::mutex> lock(jobsMutex_);
    if (stopping_) return Refuse(response, 503, "the server is stopping");
    jobs_.push_back([this, promise] {
      // Without a stream no frames arrive, StepSnapshot would not run and the worker would wait
      // on, so the request is refused right away.
      if (capture_ == nullptr || !capture_->IsOpen()) {
        promise->set_value(Json{{"error", "the camera is not streaming"}, {"code", 503}});
        return;
      }
      snapshots_.push_back(PendingSnapshot{std::move(*promise), false, 0});
    });
  }
  jobsChanged_.notify_all();
  // Holds this worker for the whole exchange, plus those of requests queued earlier.
  Json result = answer.get();
  if (result.contains("error")) {
    const int code = result.value("code", 500);
    result.erase("code");
    return Answer(response, code, result);
  }
  Answer(response, 200, result);
}

void Server::Routes() {
  // Runs before routing, so a newly added route is covered by the token, Host and Origin checks
  // without doing anything itself. A refusal status of 0 lets the request through.
  http_.set_pre_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
    const Refusal refusal = CheckAccess(request, rules_);
    if (refusal.status == 0) return httplib::Server::HandlerResponse::Unhandled;
    // The body of a refused request is never read: the connection cannot carry another request.
    LoopbackServer::CloseAfterThisAnswer();
    Refuse(response, refusal.status, refusal.message);
    return httplib::Server::HandlerResponse::Handled;
  });
  http_.set_error_handler([](const httplib::Request&, httplib::Response& response) {
    // httplib calls this for any error status, including those set by Refuse; only an empty body
    // is filled in, so that specific messages survive.
    if (response.body.empty())
      Refuse(response, response.status, response.status == 404 ? "no such resource" : "the request was refused");
  });
  http_.set_exception_handler([](const httplib::Request&, httplib::Response& response, std::exception_ptr) {
    Refuse(response, 500, "the request failed");
  });

  http_.Get("/", [this](const httplib::Request&, httplib::Response& response) {
    // The page's own script and style are fetched with the token; it is hex digits only.
    std::string page(PageHtml());
    // 9 is the length of "{{TOKEN}}". The search resumes at the replaced spot, which ends because
    // hex digits cannot form the placeholder again.
    for (size_t at = page.find("{{TOKEN}}"); at != std::string::npos; at = page.find("{{TOKEN}}", at))
      page.replace(at, 9, rules_.token);
    response.set_content(page, "text/html; charset=utf-8");
  });
  http_.Get("/app.js", [](const httplib::Request&, httplib::Response& response) {
    response.set_content(std::string(PageScript()), "text/javascript; charset=utf-8");
  });
  http_.Get("/app.css", [](const httplib::Request&, httplib::Response& response) {
    response.set_content(std::string(PageStyle()), "text/css; charset=utf-8");
  });
  http_.Get("/frame.jpg", [this](const httplib::Request&, httplib::Response& response) {
    std::shared_ptr<const Frame> frame = hub_.Newest();
    // Newer than 0 means any frame, since sequence numbers start at 1.
    if (frame == nullptr) frame = hub_.WaitNewerFor(0, kFirstFrameWait);
    if (frame == nullptr) return Refuse(response, 503, "no picture yet");
    const std::vector<uint8_t>& jpeg = frame->Jpeg();
    response.set_header("X-Frame", std::to_string(frame->sequence));
    response.set_content(reinterpret_cast<const char*>(jpeg.data()), jpeg.size(), "image/jpeg");
  });
  http_.Get("/stream.mjpg", [this](const httplib::Request&, httplib::Response& response) { Stream(response, false); });
  http_.Get("/api/events", [this](const httplib::Request&, httplib::Response& response) { Stream(response, true); });
  http_.Get("/api/device", [this](const httplib::Request&, httplib::Response& response) {
    Json device;
    std::string why;
    if (!DeviceReport(session_, &device, &why)) return Refuse(response, 500, why);
    device["format"] = FormatInForce();
    Answer(response, 200, device);
  });
  http_.Get("/api/formats", [this](const httplib::Request&, httplib::Response& response) {
    NTSTATUS ratesStatus = STATUS_SUCCESS;
    Answer(response, 200, FormatsJson(ReportFormats(session_.Device(), &ratesStatus)));
  });
  http_.Get("/api/controls", [this](const httplib::Request&, httplib::Response& response) {
    std::vector<ControlReport> controls;
    std::string failed;
    // Held while all controls are read, so the list cannot show a PATCH half applied.
    std::lock_guard<std::mutex> lock(controlsMutex_);
    const NTSTATUS status = ReportControls(session_.Device(), &controls, &failed);
    if (!NT_SUCCESS(status)) return RefuseStatus(response, 500, "reading " + failed, status);
    Answer(response, 200, ControlsJson(controls, true));
  });
  http_.Patch("/api/controls", [this](const httplib::Request& request, httplib::Response& response) {
    PatchControls(request, response);
  });
  http_.Post("/api/command", [this](const httplib::Request& request, httplib::Response& response) {
    BodyError error;
    const std::optional<Control> command = ParseCommandRequest(request.body, &error);
    if (!command) return Refuse(response, error.status, error.message);
    std::lock_guard<std::mutex> lock(controlsMutex_);
    // A command is a control that acts when it is set; the value 0 is just a filler. It shares the
    // mutex with PATCH, so loading settings cannot fall between a PATCH's writes and its reading
    // back.
    const NTSTATUS status = SetControl(session_.Device(), *command, 0);
    if (!NT_SUCCESS(status)) return RefuseStatus(response, 422, "running " + command->name, status);
    Answer(response, 200, Json{{"name", command->name}});
  });
  http_.Put("/api/format", [this](const httplib::Request& request, httplib::Response& response) {
    PutFormat(request, response);
  });
  http_.Post("/api/snapshot", [this](const httplib::Request&, httplib::Response& response) { PostSnapshot(response); });
  http_.Get("/api/stats", [this](const httplib::Request&, httplib::Response& response) {
    const std::shared_ptr<const Frame> frame = hub_.Newest();
    // Before the first frame this answers with default statistics rather than an error.
    Answer(response, 200, StatsJson(frame != nullptr ? frame->stats : FrameStats{}));
  });
}

// The frame interval of the rate stored for the camera (frame-rate; 0 means 30) where the format
// offers it, else 0 (the format's own).
LONGLONG Server::StoredInterval(const OfferedFormat& format) {
  // Private id 31 holds 1000 + the rate while a forced rate waits for the next stream start.
  constexpr LONG kForcedRateOffset = 1000;
  LONG stored = 0;
  if (!NT_SUCCESS(GetControl(session_.Device(), *FindControl("frame-rate"), &stored))) return 0;
  // 1015 becomes 15. Anything outside 1..30 after this step, including 0, counts as 30.
  if (stored >= kForcedRateOffset) stored -= kForcedRateOffset;
  const double rate = stored > 0 && stored <= 30 ? stored : 30;
  std::vector<LONGLONG> intervals;
  // Falling back to 0 on any failure means that an unreadable rate never keeps the stream from
  // starting.
  if (!NT_SUCCESS(FrameRateIntervals(session_.Device(), format, &intervals))) return 0;
  for (LONGLONG interval : intervals)
    if (std::fabs(1e7 / static_cast<double>(interval) - rate) < 0.01) return interval;
  return 0;
}

int Server::Run(const ListenAddress& address, StopSignals& stop) {
  // The stream opens on the first offered format at the rate stored for the camera.
  const std::vector<OfferedFormat> offer = OfferedFormats(session_.Device());
  if (offer.empty()) return context_.Fail(STATUS_UNSUCCESSFUL, "the camera offers no stream");
  // Opened on this thread, before the camera thread exists, so a failure can end the command with
  // its cause before anything is listening.
  NTSTATUS status = OpenStream(offer.front(), StoredInterval(offer.front()));
  if (!NT_SUCCESS(status)) return FailWithCause(context_, session_, status, "starting the stream");

  rules_.token = NewToken();
  // httplib takes ownership of the pool and deletes it.
  http_.new_task_queue = [] { return new httplib::ThreadPool(kWorkers); };
  http_.set_payload_max_length(kBodyLimit);
  Routes();
  // From here on 0 stands for "not bound", whichever way of binding was used.
  int port = address.port;
  if (port == 0) {
    port = http_.bind_to_any_port(address.bindTo);
    if (port < 0) port = 0;
  } else if (!http_.bind_to_port(address.bindTo, port)) {
    port = 0;
  }
  if (port == 0)
    return context_.Fail(STATUS_UNSUCCESSFUL,
                         "cannot listen on " + address.host + ":" + std::to_string(address.port));
  const std::string hostPort = address.host + ":" + std::to_string(port);
  rules_.hosts = {"127.0.0.1:" + std::to_string(port), "localhost:" + std::to_string(port), hostPort};

  std::thread camera([this] { CameraLoop(); });
  // Lets the wait below end if the listener returns without ever running; is_running alone would
  // then spin for good.
  std::atomic<bool> listenerEnded{false};
  std::thread listener([this, &listenerEnded] {
    http_.listen_after_bind();
    listenerEnded = true;
  });
  // The address is printed once the accepting loop runs (a stop before that would not reach it).
  while (!http_.is_running() && !listenerEnded) std::this_thread::yield();
  context_.out << "listening on http://" << hostPort << "/?token=" << rules_.token << std::endl;
  if (context_.options.verbosity >= 0)
    context_.err << "orbcam serve: open the address above in a browser; stop with Ctrl-C or SIGTERM" << std::endl;

  const int signal = stop.Wait();
  context_.Info(std::string("stopping on ") + (signal == SIGINT ? "SIGINT" : "SIGTERM"));
  // Viewers first (their streams end), then the camera thread stops the stream; the device is
  // uninitialized, saving its settings, when the session ends.
  hub_.Close();
  http_.Shutdown();
  // The camera thread is still running at this point, so workers waiting for a job or a snapshot
  // can get their answers and finish. Stopping it first would turn those into 503 errors.
  listener.join();
  {
    std::lock_guard<std::mutex> lock(jobsMutex_);
    // Changed under the mutex, so the camera thread cannot test the flag, miss the notification
    // and then sleep.
    stopping_ = true;
  }
  jobsChanged_.notify_all();
  camera.join();
  return kExitSuccess;
}

// Accepts "--listen X" and "--listen=X"; if the option is repeated, the last one counts.
int Run(CommandContext& context, const std::vector<std::string>& args) {
  std::string listen = "127.0.0.1:8080";
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--listen" && i + 1 < args.size()) {
      listen = args[++i];
    } else if (args[i].rfind("--listen=", 0) == 0) {
      listen = args[i].substr(9);
    } else {
      return context.Usage(args[i] == "--listen" ? "--listen needs HOST:PORT"
                                                 : args[i][0] == '-' ? "unknown option '" + args[i] + "'"
                                                                     : "unexpected argument '" + args[i] + "'");
    }
  }
  std::string error;
  const std::optional<ListenAddress> address = ParseListen(listen, &error);
  if (!address) return context.Usage(error);

  // Before the driver's threads and the server's exist, so that they inherit the blocked signals.
  StopSignals stop;
  // Declared before the server, so it is destroyed after it: the stream's owner goes first, then
  // the device.
  CameraSession session;
  const int status = session.Open(context);
  if (status != kExitSuccess) return status;
  if (!session.HasStream()) return context.Fail(STATUS_UNSUCCESSFUL, "the camera offers no stream");
  host::RegistryStore& store = *context.Registry();
  std::string key, why;
  // Looked up only after the session has opened. The server uses this key to follow the snapshot
  // state.
  if (!FindDeviceSettingsKey(store, &key, &why)) return context.Fail(STATUS_OBJECT_NAME_NOT_FOUND, why);
  Server server(context, session, key);
  return server.Run(*address, stop);
}

const Command kServe = {"serve", "serve [--listen HOST:PORT]",
                        "host the camera and serve its live picture and controls to a browser on this machine",
                        kHelp, Run};
// Must stay below kServe: objects in one file are initialized in the order of their definitions,
// and this one is built from it.
const CommandRegistration kRegistration(kServe);

}  // namespace
}  // namespace orbcam
