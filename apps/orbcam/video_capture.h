// The capture pin as an application uses it: the offered formats, opening the stream on one of
// them with a master clock, running it, reading time-stamped frames, and stopping and closing it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "driver/platform/ks.h"
#include "host/stream/device_handle.h"

namespace orbcam {

struct OfferedFormat {
  ULONG index = 0;        // position in the offer
  std::string subformat;  // "RGB24" or "I420"
  LONG width = 0;
  LONG height = 0;
  ULONG imageSize = 0;    // biSizeImage
  LONGLONG interval = 0;  // AvgTimePerFrame, 100 ns
  KS_DATARANGE_VIDEO range{};
};

// The formats the device's capture pin offers, in offer order (empty without a stream).
std::vector<OfferedFormat> OfferedFormats(host::stream::DeviceHandle& device);

// The frame intervals (100 ns) the driver's frame-rate list offers for one format, as the video
// control property reports them.
NTSTATUS FrameRateIntervals(host::stream::DeviceHandle& device, const OfferedFormat& format,
                            std::vector<LONGLONG>* intervals);

// One delivered frame.
struct CapturedFrame {
  std::vector<uint8_t> data;  // DataUsed bytes
  LONGLONG picture = 0;       // KS_FRAME_INFO PictureNumber
  LONGLONG drops = 0;         // KS_FRAME_INFO DropCount
  LONGLONG time = 0;          // PresentationTime.Time, 100 ns, as delivered
  ULONG options = 0;          // OptionsFlags
};

class VideoCapture {
 public:
  explicit VideoCapture(host::stream::DeviceHandle& device) : device_(device) {}
  // Stops and closes the stream if it is still open.
  ~VideoCapture();
  VideoCapture(const VideoCapture&) = delete;
  VideoCapture& operator=(const VideoCapture&) = delete;

  // OPEN_STREAM with the offered format, then a master clock starting at stream time 0.
  // `interval` (100 ns) replaces the format's AvgTimePerFrame when not 0: the driver takes the
  // stream's rate from it.
  NTSTATUS Open(const OfferedFormat& format, LONGLONG interval = 0);
  // To ACQUIRE, then RUN, as a capture graph starts its pin.
  NTSTATUS Run();
  // One read of a single frame. STATUS_CANCELLED when the driver had no frame within its waits.
  NTSTATUS Read(CapturedFrame* frame, int64_t timeout = host::stream::kDefaultCallWait);
  // To STOP (if running) and CLOSE_STREAM. Returns the first failure.
  NTSTATUS Close();

  const OfferedFormat& Format() const { return format_; }
  bool IsOpen() const { return stream_ != nullptr; }
  host::stream::Stream* StreamObject() { return stream_; }
  // Forgets the stream without a request, for when the class has closed it already (the device was
  // uninitialized under it).
  void Abandon() {
    stream_ = nullptr;
    running_ = false;
  }

 private:
  host::stream::DeviceHandle& device_;
  host::stream::Stream* stream_ = nullptr;
  OfferedFormat format_;
  bool running_ = false;
  // The last read, kept until the next one has its buffer: like a capture graph's buffer pool, each
  // read brings a buffer other than the previous read's (the driver gives a read into the same
  // buffer as the last one only two frame times).
  host::stream::RequestPtr previous_;
};

}  // namespace orbcam
