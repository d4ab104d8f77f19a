// `orbcam capture --dump-jpeg`: the compressed frame behind each delivered image, as a complete
// JPEG file. A diagnostic that looks into the hosted driver: after each read the camera's work
// buffer holds the frame the read decoded, with the header the host puts in front of the bridge's
// scan data, which makes it a baseline JPEG stream any decoder reads. The decoder's output lags one
// picture behind its input, so the frame decoded by one read is the picture of the next one: it is
// kept until then. The source of the very first image was decoded and replaced within the first
// read, so the first call only keeps the frame for the next.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orbcam {

class CameraSession;

class JpegDump {
 public:
  // Nothing is written when `directory` is empty.
  JpegDump(CameraSession& session, std::string directory) : session_(session), directory_(std::move(directory)) {}

  bool Enabled() const { return !directory_.empty(); }
  // After a read whose image is written as number `index`: writes DIR/frame-<index>.jpg from what
  // the previous read decoded (nothing on the first call), and keeps what this read decoded for the
  // next image.
  bool Write(uint64_t index, std::string* error);

  // The JPEG stream at the start of `buffer` (SOI through EOI), or empty when the buffer holds
  // none. `size` bounds the search.
  static std::vector<uint8_t> ExtractJpeg(const uint8_t* buffer, size_t size);

 private:
  CameraSession& session_;
  std::string directory_;
  std::vector<uint8_t> next_;  // the source of the next image
  bool haveNext_ = false;
};

}  // namespace orbcam
