// Where `orbcam capture` puts the delivered images: a Y4M stream (file or stdout), PNG files (one
// picture, or one per frame through a %d pattern) or raw RGB / I420 frames back to back.
#pragma once

#include <cstdint>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

namespace orbcam {

enum class OutputKind {
  Y4m,  // C420jpeg for I420 captures, C444 for RGB24, full range
  Png,  // 8-bit RGB
  Rgb,  // rows top-down, bytes R, G, B
  Yuv,  // I420
};

struct OutputSpec {
  OutputKind kind = OutputKind::Y4m;
  std::string path;  // "-" for stdout; a pattern as given, a single file's name with %% as %
  bool toStdout = false;
  bool pattern = false;  // the path holds one %d (or %0Nd): a file per frame
};

// From the -o argument: "-" is Y4M on stdout; otherwise the extension (of the path, pattern
// included) says the kind. nullopt with `error` for an unknown extension or a malformed pattern.
std::optional<OutputSpec> ParseOutputPath(const std::string& path, std::string* error);

// The pattern's file name for frame `number` ("frame-%04d.png", 7 -> "frame-0007.png").
std::string PatternFileName(const std::string& pattern, uint64_t number);

// Creates an empty file for writing `path` under a temporary name in the same folder (so that a
// rename puts it in place). Empty with `error` when the folder cannot take it.
std::string CreateTemporaryFor(const std::string& path, std::string* error);

// The Y4M frame rate for an interval in 100 ns, as a reduced fraction of half-frame steps:
// 333,333 -> 30:1, 1,333,333 -> 15:2.
void Y4mRate(int64_t interval, int* numerator, int* denominator);

class FrameWriter {
 public:
  // `stdoutStream` receives a "-" output.
  FrameWriter(OutputSpec spec, std::ostream& stdoutStream) : spec_(std::move(spec)), stdout_(stdoutStream) {}
  ~FrameWriter();

  // `i420`: the images come as I420, else as the driver's RGB24 (B, G, R rows).
  bool Begin(int width, int height, bool i420, int rateNumerator, int rateDenominator, std::string* error);
  // Image `index` (0 for the first delivered one).
  bool Write(const uint8_t* image, uint64_t index, std::string* error);
  // Flushes and closes; a single PNG is written here from the last image. Files are written under a
  // temporary name in the output's folder and renamed into place here, so that an existing file is
  // only replaced by a finished one.
  bool Finish(std::string* error);
  // Removes what was begun without touching the output path (for a capture that failed before its
  // first frame). Also what happens to an unfinished output when the writer goes.
  void Discard();

  const OutputSpec& Spec() const { return spec_; }
  // The last failed write went to stdout whose reader has gone (EPIPE): a stop, not a failure.
  bool ReaderGone() const { return readerGone_; }

 private:
  std::ostream* Stream() { return spec_.toStdout ? &stdout_ : file_.get(); }
  bool WritePng(const std::string& path, const uint8_t* image, std::string* error);
  // Writes `bytes` (or a PNG of `image` when `bytes` is null) to `path` through a temporary file.
  bool WriteWhole(const std::string& path, const uint8_t* bytes, size_t size, const uint8_t* image,
                  std::string* error);
  bool StdoutFailed(std::string* error);

  OutputSpec spec_;
  std::ostream& stdout_;
  std::unique_ptr<std::ofstream> file_;
  std::string temporary_;  // the stream file's temporary name until it is renamed into place
  bool readerGone_ = false;
  int width_ = 0;
  int height_ = 0;
  bool i420_ = false;
  std::string lastImage_;  // for a single PNG
  bool haveImage_ = false;
};

}  // namespace orbcam
