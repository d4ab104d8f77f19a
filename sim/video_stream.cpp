/*
 * Runs the video output on the time its caller passes in. Advance steps through the capture times
 * that have come due, lets the source fill a scratch frame and hands it to Emit, which weighs it
 * against the bandwidth, applies requested corruptions and appends the bytes. Take and Drop
 * consume from the front of the same queue by moving `head_`, so the backlog they leave counts
 * against the next frame. `pending_` carries one payload's status over to the following header.
 */
#include "sim/video_stream.h"

#include <algorithm>
#include <cmath>

namespace sim {
namespace {
constexpr size_t kFrameOverhead = sizeof(kStartMarker) + kHeaderSize;
// A payload above this share of the frame's bandwidth asks the host for a coarser quality step.
constexpr double kNearBudget = 7.0 / 8.0;
// One quality step shrinks a frame by roughly this factor.
constexpr double kStepShrink = 1.06;
// A reader this many frame periods behind has lost the pictures in between.
constexpr int kLostAfterPeriods = 3;
constexpr size_t kOversizePayload = kHostFrameLimit + 4096;
constexpr int kFalseStartBytes = 20;
}  // namespace

VideoStream::VideoStream(FrameSource* source, uint64_t seed) : source_(source), rng_(seed) {}

// Enabling twice keeps the running schedule. Disabling only stops new captures: bytes already
// queued can still be taken.
void VideoStream::SetCapture(bool on, int64_t now) {
  if (on == Capturing()) return;
  if (on) {
    nextCapture_ = now + source_->FramePeriod();
    pending_ = FrameStatusFields{};  // the first header describes no payload
  } else {
    nextCapture_.reset();
  }
}

void VideoStream::Advance(int64_t until) {
  while (nextCapture_ && *nextCapture_ <= until) {
    const int64_t time = *nextCapture_;
    // The lower bound of one USB frame keeps the loop moving forward even if the source reports a
    // period of 0.
    const int64_t period = std::max<int64_t>(source_->FramePeriod(), kUsbFrame);
    *nextCapture_ = time + period;
    ++counters_.captured;
    // With a period of 333'333, a picture more than 999'999 units before `until` is lost along
    // with all queued bytes. Neither Capture nor Sent is called for it.
    if (until - time > kLostAfterPeriods * period) {
      // Nobody has been reading the pipe: the bridge's buffer overflowed long ago.
      ++counters_.lost;
      queue_.clear();
      head_ = 0;
      continue;
    }
    // The schedule and the captured count have already moved on, so only the readout and sending
    // are left out.
    if (sendLimit_ != 0 && counters_.sent >= sendLimit_) continue;
    scratch_.payload.clear();
    scratch_.status = FrameStatusFields{};
    source_->Capture(time, counters_.captured, &scratch_);
    source_->Sent(counters_.captured, Emit(scratch_, period));
  }
}

bool VideoStream::Emit(CapturedFrame& frame, int64_t period) {
  const bool raw = frame.status.rawFrame;
  if (raw && Queued() > 0) {
    // Uncompressed frames leave at their own pace; the bridge reads out no new one while busy.
    ++counters_.lost;
    return false;
  }
  // Uses up one requested corruption of this kind, if there is one, and records the frame as
  // corrupted. A raw frame lost above returns earlier and uses up none.
  auto take = [this](Corruption c) {
    int& n = corruptions_[static_cast<int>(c)];
    if (n == 0) return false;
    --n;
    lastCorrupted_ = counters_.captured;
    return true;
  };
  if (garbageQueued_) {
    // The junk sits right before this frame's start marker.
    lastCorrupted_ = counters_.captured;
    garbageQueued_ = false;
  }
  const bool oversize = take(Corruption::Oversize);
  if (!raw && !oversize) {
    // Whole milliseconds only: a period of 333'333 at 1023 bytes per ms gives 33 * 1023 = 33'759
    // bytes.
    const double budget = static_cast<double>(bytesPerMs_) * std::max<int64_t>(1, period / kUsbFrame);
    const double size = static_cast<double>(frame.payload.size() + kFrameOverhead);
    if (Queued() + size > budget) {
      frame.status.skipFrame = true;
      // Solves 1.06^steps >= overshoot: a total 1.2 times the budget gives 3.13, rounded up to 4.
      // The clamp holds the result to 1 to 7.
      const double steps = std::ceil(std::log((Queued() + size) / budget) / std::log(kStepShrink));
      frame.status.qualityRaise = static_cast<uint8_t>(std::clamp(steps, 1.0, 7.0));
      frame.payload.clear();
      ++counters_.skipped;
    } else if (size > kNearBudget * budget) {
      frame.status.qualityRaise = 1;
    }
  }
  if (oversize) frame.payload.resize(kOversizePayload, 0x00);
  if (take(Corruption::Truncate)) frame.payload.resize(frame.payload.size() / 2);
  if (take(Corruption::DropEndMarker) && frame.payload.size() >= 2) frame.payload.resize(frame.payload.size() - 2);

  // Must be packed before `pending_` is overwritten below, or the header would describe its own
  // payload.
  const FrameHeader header = PackFrameHeader(pending_);
  if (take(Corruption::MarkerInHeader)) {
    Append(kStartMarker, sizeof kStartMarker);
    Append(header.data(), kFalseStartBytes);
  }
  Append(kStartMarker, sizeof kStartMarker);
  Append(header.data(), header.size());
  Append(frame.payload.data(), frame.payload.size());
  // Truncated frames and those without an end marker still count as sent with a picture.
  const bool withPicture = !oversize && !frame.status.skipFrame && !frame.payload.empty();
  pending_ = frame.status;
  ++counters_.sent;
  if (keepSent_ > 0) {
    sent_.push_back(SentFrame{counters_.sent, header, frame.payload});
    while (sent_.size() > keepSent_) sent_.pop_front();
  }
  return withPicture;
}

void VideoStream::Append(const uint8_t* data, size_t count) {
  // Erasing the consumed front only once it makes up half the queue keeps the cost of moving bytes
  // low.
  if (head_ > 0 && head_ >= queue_.size() / 2) {
    queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(head_));
    head_ = 0;
  }
  queue_.insert(queue_.end(), data, data + count);
}

size_t VideoStream::Take(uint8_t* dst, size_t max) {
  const size_t n = std::min(max, Queued());
  std::copy_n(queue_.begin() + static_cast<std::ptrdiff_t>(head_), n, dst);
  head_ += n;
  if (head_ == queue_.size()) {
    queue_.clear();
    head_ = 0;
  }
  return n;
}

// Counts the bytes actually discarded, which may be fewer than asked for.
void VideoStream::Drop(size_t count) {
  count = std::min(count, Queued());
  counters_.droppedBytes += count;
  head_ += count;
  if (head_ == queue_.size()) {
    queue_.clear();
    head_ = 0;
  }
}

void VideoStream::KeepSentFrames(size_t frames) {
  keepSent_ = frames;
  while (sent_.size() > keepSent_) sent_.pop_front();
}

// Requests add up and are used one per frame; different kinds can hit the same frame.
void VideoStream::Corrupt(Corruption kind, int frames) { corruptions_[static_cast<int>(kind)] += frames; }

// The junk depends on the seed, so a run can be repeated. The flag makes the next emitted frame
// count as corrupted.
void VideoStream::InjectGarbage(size_t bytes) {
  std::vector<uint8_t> junk(bytes);
  for (auto& b : junk) b = static_cast<uint8_t>(rng_());
  Append(junk.data(), junk.size());
  garbageQueued_ = true;
}

}  // namespace sim
