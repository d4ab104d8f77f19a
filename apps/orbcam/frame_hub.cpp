/*
 * Hands the newest frame from a publisher to waiting viewers under one mutex. Publish replaces the
 * shared pointer, so a viewer still holding an older frame keeps it alive. Closing is final: later
 * frames are dropped and waits return null, though Newest still returns the last frame.
 */
#include "apps/orbcam/frame_hub.h"

#include "apps/orbcam/jpeg_encode.h"

namespace orbcam {

const std::vector<uint8_t>& Frame::Jpeg() const {
  // Viewers share the frame, so call_once makes simultaneous callers wait for a single encoding.
  std::call_once(encoded_, [this] { jpeg_ = EncodeJpeg(rgb.data(), width, height); });
  return jpeg_;
}

void FrameHub::Publish(std::shared_ptr<const Frame> frame) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return;
    newest_ = std::move(frame);
  }
  changed_.notify_all();
}

std::shared_ptr<const Frame> FrameHub::Newest() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return newest_;
}

std::shared_ptr<const Frame> FrameHub::WaitNewer(uint64_t seen) const {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] { return closed_ || (newest_ != nullptr && newest_->sequence > seen); });
  return closed_ ? nullptr : newest_;
}

std::shared_ptr<const Frame> FrameHub::WaitNewerFor(uint64_t seen, std::chrono::milliseconds limit) const {
  std::unique_lock<std::mutex> lock(mutex_);
  const bool arrived = changed_.wait_for(
      lock, limit, [&] { return closed_ || (newest_ != nullptr && newest_->sequence > seen); });
  // A close also satisfies the wait, so arrival alone does not mean that there is a frame to
  // return.
  return arrived && !closed_ ? newest_ : nullptr;
}

void FrameHub::Close() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
  }
  changed_.notify_all();
}

bool FrameHub::Closed() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return closed_;
}

}  // namespace orbcam
