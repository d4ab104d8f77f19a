// The newest delivered picture, handed from the thread that reads the stream to any number of
// viewers. A viewer asks for a frame newer than the last it sent and gets the newest one: a slow
// viewer skips frames, and nothing a viewer does makes the reading thread wait for it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace orbcam {

// What `GET /api/stats` reports of one delivered frame.
struct FrameStats {
  uint64_t delivered = 0;  // frames delivered since the server started
  int64_t dropped = 0;     // the driver's drop count of this frame
  double fps = 0;          // over the last frames' presentation times (device time)
  double luma = 0;         // the brightness the driver metered, 0..255
  double target = 0;       // the automatic exposure's brightness target, 0..255
  double pictureLuma = 0;  // the delivered picture's mean luma, 0..255
  double exposure = 0;     // exposure time, seconds
  double gain = 0;
  int64_t quality = -1;  // the compressor's quality step (0 finest), -1 unknown
  int64_t frameBytes = 0;   // the compressed frame's bytes on the bus
  int64_t budgetBytes = 0;  // the bytes one frame may take at the USB bandwidth in force
  int64_t time = 0;         // presentation time, 100 ns
  int64_t picture = 0;      // the driver's picture number
};

class Frame {
 public:
  Frame(uint64_t sequence, int width, int height, std::vector<uint8_t> rgb, const FrameStats& stats)
      : sequence(sequence), width(width), height(height), rgb(std::move(rgb)), stats(stats) {}

  // Encoded once, by the first viewer that needs it.
  const std::vector<uint8_t>& Jpeg() const;

  const uint64_t sequence;  // from 1
  const int width;
  const int height;
  const std::vector<uint8_t> rgb;  // rows top-down, R, G, B
  const FrameStats stats;

 private:
  mutable std::once_flag encoded_;
  mutable std::vector<uint8_t> jpeg_;
};

class FrameHub {
 public:
  void Publish(std::shared_ptr<const Frame> frame);
  std::shared_ptr<const Frame> Newest() const;
  // Waits for a frame with a sequence above `seen`; null once the hub is closed.
  std::shared_ptr<const Frame> WaitNewer(uint64_t seen) const;
  // The same, giving up after `limit` (null then too).
  std::shared_ptr<const Frame> WaitNewerFor(uint64_t seen, std::chrono::milliseconds limit) const;
  // Wakes every waiter for good.
  void Close();
  bool Closed() const;

 private:
  mutable std::mutex mutex_;  // guards newest_ and closed_
  mutable std::condition_variable changed_;
  std::shared_ptr<const Frame> newest_;
  bool closed_ = false;
};

}  // namespace orbcam
