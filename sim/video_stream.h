// The bridge's video output: while capture is enabled it reads out a picture every frame period,
// frames it as start marker + status header + payload, and queues the bytes for the video pipe,
// which takes them one isochronous packet per USB frame or one bulk read at a time. A payload's
// status goes out in the header of the next frame. A payload that the pipe cannot carry within one
// frame period is not sent; the next header says so (skipFrame).
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <random>
#include <vector>

#include "sim/frame_header.h"

namespace sim {

constexpr int64_t kUsbFrame = 10'000;  // 1 ms in host units
// The host's frame buffer: a frame longer than this can never be assembled.
constexpr size_t kHostFrameLimit = 618'496;
// The bulk pipe moves about as much per millisecond as the largest isochronous packet.
constexpr uint32_t kBulkBytesPerMs = 1023;

struct CapturedFrame {
  std::vector<uint8_t> payload;  // scan data through FF D9, or raw luminance
  FrameStatusFields status;      // describes this payload; sent in the next header
};

class FrameSource {
 public:
  virtual ~FrameSource() = default;
  // Current frame period (host units) from the sensor's registers and the bridge clock.
  virtual int64_t FramePeriod() = 0;
  // Reads out, measures and compresses the picture whose last row is read at `time`.
  virtual void Capture(int64_t time, uint64_t number, CapturedFrame* out) = 0;
  // After Capture: whether the frame went out with its picture. A frame the bridge lost, skipped
  // for bandwidth or padded beyond the host's buffer did not.
  virtual void Sent(uint64_t number, bool withPicture) {}
};

enum class Corruption {
  Truncate,        // only the first half of the payload is sent
  DropEndMarker,   // the payload lacks its FF D9
  MarkerInHeader,  // a start marker and a partial header precede the real ones
  Oversize,        // the payload is padded beyond the host's frame buffer
};

// One frame as it went out: the header that opened it (describing the payload before it) and its
// payload, as sent (after any corruption).
struct SentFrame {
  uint64_t number = 0;  // VideoCounters::sent after it
  FrameHeader header{};
  std::vector<uint8_t> payload;
};

struct VideoCounters {
  uint64_t captured = 0;  // pictures read out
  uint64_t sent = 0;      // frames (marker + header) queued
  uint64_t skipped = 0;   // payloads withheld for lack of bandwidth
  uint64_t lost = 0;      // frames lost because nobody read the pipe
  uint64_t droppedBytes = 0;  // bytes the pipe lost: USB frames nobody asked for, failed packets
};

class VideoStream {
 public:
  VideoStream(FrameSource* source, uint64_t seed);

  void SetCapture(bool on, int64_t now);
  bool Capturing() const { return nextCapture_.has_value(); }
  void SetBytesPerMs(uint32_t bytes) { bytesPerMs_ = bytes; }

  // Reads out every picture due by `until`.
  void Advance(int64_t until);
  size_t Take(uint8_t* dst, size_t max);
  void Drop(size_t count);
  size_t Queued() const { return queue_.size() - head_; }
  std::optional<int64_t> NextCaptureTime() const { return nextCapture_; }
  const VideoCounters& Counters() const { return counters_; }

  void Corrupt(Corruption kind, int frames);
  // No frame is sent once `frames` have been (0: no limit); the bridge keeps reading out pictures.
  void SetSendLimit(uint64_t frames) { sendLimit_ = frames; }
  void InjectGarbage(size_t bytes);

  // The number (VideoCounters::captured) of the last frame a corruption or injected garbage went
  // out with; 0 for none.
  uint64_t LastCorruptedFrame() const { return lastCorrupted_; }

  // Keeps the last `frames` frames sent (0: none, the default).
  void KeepSentFrames(size_t frames);
  const std::deque<SentFrame>& SentFrames() const { return sent_; }

 private:
  // Queues the frame; true when its picture goes out with it.
  bool Emit(CapturedFrame& frame, int64_t period);
  void Append(const uint8_t* data, size_t count);

  FrameSource* source_;
  std::mt19937_64 rng_;
  std::optional<int64_t> nextCapture_;
  uint32_t bytesPerMs_ = kBulkBytesPerMs;
  FrameStatusFields pending_;  // status of the last payload sent
  std::vector<uint8_t> queue_;
  size_t head_ = 0;
  VideoCounters counters_;
  int corruptions_[4] = {};
  CapturedFrame scratch_;
  size_t keepSent_ = 0;
  uint64_t sendLimit_ = 0;
  uint64_t lastCorrupted_ = 0;
  bool garbageQueued_ = false;  // junk went out since the last frame
  std::deque<SentFrame> sent_;
};

}  // namespace sim
