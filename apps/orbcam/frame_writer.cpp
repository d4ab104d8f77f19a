/*
 * Checks an output path, then writes pictures to it as one stream or as one file per picture. The
 * order is ParseOutputPath, Begin, Write for each picture, then Finish. Files are built under a
 * temporary name and renamed once complete, so a reader of the final name does not see a
 * half-written one. A single PNG is the exception to streaming: Write keeps the latest picture and
 * Finish encodes it.
 */
#include "apps/orbcam/frame_writer.h"

#include <fcntl.h>
#include <png.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <numeric>
#include <vector>

#include "apps/orbcam/picture_convert.h"

namespace orbcam {
namespace {

// Only the text is lowered, so the suffix must be given in lower case; ".PNG" then matches ".png".
bool EndsWith(const std::string& text, const char* suffix) {
  const size_t n = std::strlen(suffix);
  if (text.size() < n) return false;
  for (size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(text[text.size() - n + i])) != suffix[i]) return false;
  return true;
}

// Finds the one "%d" / "%0Nd" conversion: its position and length. -1: none; -2: malformed or more
// than one.
struct Conversion {
  long position = -1;
  size_t length = 0;
  int width = 0;
};
// For "shot-%04d.png" this gives position 5, length 4 and width 4; "%d" gives length 2 and width
// 0. "%%" is skipped as an escaped percent sign. A width needs its leading zero, so "%4d" counts
// as malformed.
Conversion FindConversion(const std::string& pattern) {
  Conversion found;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '%') continue;
    if (i + 1 < pattern.size() && pattern[i + 1] == '%') {
      ++i;
      continue;
    }
    size_t j = i + 1;
    int width = 0;
    if (j < pattern.size() && pattern[j] == '0') {
      ++j;
      // Stopping once width reaches 100 keeps a long run of digits from overflowing it; the check
      // below then rejects the pattern.
      while (j < pattern.size() && std::isdigit(static_cast<unsigned char>(pattern[j])) && width < 100)
        width = width * 10 + (pattern[j++] - '0');
    }
    if (j >= pattern.size() || pattern[j] != 'd' || found.position != -1 || width >= 100) return {-2, 0, 0};
    found = {static_cast<long>(i), j + 1 - i, width};
    i = j;
  }
  return found;
}

// Each "%%" becomes one "%", and a single "%" is kept as it is.
std::string Unescape(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    out += text[i];
    if (text[i] == '%' && i + 1 < text.size() && text[i + 1] == '%') ++i;
  }
  return out;
}

}  // namespace

std::optional<OutputSpec> ParseOutputPath(const std::string& path, std::string* error) {
  OutputSpec spec;
  spec.path = path;
  if (path == "-") {
    spec.toStdout = true;
    return spec;
  }
  if (path.empty()) {
    *error = "the output path is empty";
    return std::nullopt;
  }
  const Conversion conversion = FindConversion(path);
  if (conversion.position == -2) {
    *error = "'" + path + "': a pattern takes one %d (or %0Nd) and %% for a percent sign";
    return std::nullopt;
  }
  // A pattern stays escaped in spec.path because PatternFileName parses it again for each picture.
  // Unescaped here, "a%%d-%d.png" would turn into a name with two conversions.
  spec.pattern = conversion.position >= 0;
  if (!spec.pattern) spec.path = Unescape(path);  // a single file: %% is a percent sign
  if (EndsWith(path, ".y4m")) {
    spec.kind = OutputKind::Y4m;
  } else if (EndsWith(path, ".png")) {
    spec.kind = OutputKind::Png;
  } else if (EndsWith(path, ".rgb")) {
    spec.kind = OutputKind::Rgb;
  } else if (EndsWith(path, ".yuv")) {
    spec.kind = OutputKind::Yuv;
  } else {
    *error = "'" + path + "': the output's extension must be .y4m, .png, .rgb or .yuv (or '-' for Y4M on stdout)";
    return std::nullopt;
  }
  if (spec.pattern && spec.kind == OutputKind::Y4m) {
    *error = "'" + path + "': a Y4M file holds every frame; a %d pattern needs .png, .rgb or .yuv";
    return std::nullopt;
  }
  return spec;
}

// "shot-%04d.png" gives "shot-0007.png" for 7 and "shot-12345.png" for 12345: the width pads but
// does not cut. The text on either side is unescaped separately, after the conversion has been
// located.
std::string PatternFileName(const std::string& pattern, uint64_t number) {
  const Conversion conversion = FindConversion(pattern);
  if (conversion.position < 0) return Unescape(pattern);
  std::string digits = std::to_string(number);
  if (static_cast<int>(digits.size()) < conversion.width)
    digits.insert(0, static_cast<size_t>(conversion.width) - digits.size(), '0');
  return Unescape(pattern.substr(0, static_cast<size_t>(conversion.position))) + digits +
         Unescape(pattern.substr(static_cast<size_t>(conversion.position) + conversion.length));
}

// The interval is in 100 ns units, so 2e7 divided by it counts half frames per second. 1,333,333
// gives 15 halves, written as 15:2; 333,333 gives 60, reduced to 30:1. A missing interval counts
// as 30 fps, and the slowest rate is 1:2.
void Y4mRate(int64_t interval, int* numerator, int* denominator) {
  if (interval <= 0) interval = 333'333;
  // Rates come in half-frame steps (7.5 fps); an interval of 333,333 is 30 fps, not 30.00003.
  long long halves = std::llround(2e7 / static_cast<double>(interval));
  if (halves < 1) halves = 1;
  const long long divisor = std::gcd(halves, 2LL);
  *numerator = static_cast<int>(halves / divisor);
  *denominator = static_cast<int>(2 / divisor);
}

// Creates an empty file and returns its name, leaving the caller to rename or remove it; an empty
// string means failure. It sits in the target's own folder because rename cannot cross file
// systems.
std::string CreateTemporaryFor(const std::string& path, std::string* error) {
  const std::filesystem::path target(path);
  const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
  static unsigned counter = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = "." + target.filename().string() + "." + std::to_string(getpid()) + "-" +
                             std::to_string(counter++) + ".part";
    const std::string temporary = (folder / name).string();
    // O_EXCL makes creation fail if the name is taken, so another file is not overwritten. Only
    // that case is worth another attempt with the next counter value; other errors end the loop
    // with errno intact for the message.
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      close(fd);
      return temporary;
    }
    if (errno != EEXIST) break;
  }
  *error = "cannot create " + path + ": " + std::strerror(errno);
  return std::string();
}

FrameWriter::~FrameWriter() { Discard(); }

// Removes whatever was not finished. Finish clears temporary_ after its rename, so a completed
// file is left alone, and a repeated call does nothing.
void FrameWriter::Discard() {
  if (file_ != nullptr) file_->close();
  file_.reset();
  if (!temporary_.empty()) std::remove(temporary_.c_str());
  temporary_.clear();
  haveImage_ = false;
}

// Reads errno, so it must be called right after the failed write, before anything else can change
// it. It returns false so that callers can return its result directly.
bool FrameWriter::StdoutFailed(std::string* error) {
  readerGone_ = errno == EPIPE;
  *error = readerGone_ ? "the reader of stdout has gone" : "cannot write to stdout";
  return false;
}

bool FrameWriter::Begin(int width, int height, bool i420, int rateNumerator, int rateDenominator, std::string* error) {
  width_ = width;
  height_ = height;
  i420_ = i420;
  // Patterns and a single PNG open nothing here: their files are created whole by WriteWhole.
  const bool stream = spec_.kind == OutputKind::Y4m || (!spec_.pattern && spec_.kind != OutputKind::Png);
  if (stream && !spec_.toStdout) {
    temporary_ = CreateTemporaryFor(spec_.path, error);
    if (temporary_.empty()) return false;
    file_ = std::make_unique<std::ofstream>(temporary_, std::ios::binary | std::ios::trunc);
    if (!*file_) {
      *error = "cannot create " + spec_.path + ": " + std::strerror(errno);
      return false;
    }
  }
  if (spec_.kind == OutputKind::Y4m) {
    *Stream() << "YUV4MPEG2 W" << width << " H" << height << " F" << rateNumerator << ":" << rateDenominator
              << " Ip A1:1 " << (i420 ? "C420jpeg" : "C444") << " XCOLORRANGE=FULL\n";
    // Flushing brings a closed pipe to light here, while errno still belongs to that write.
    if (spec_.toStdout) Stream()->flush();
    if (!*Stream()) {
      if (spec_.toStdout) return StdoutFailed(error);
      *error = "cannot write " + spec_.path;
      return false;
    }
  }
  return true;
}

bool FrameWriter::Write(const uint8_t* image, uint64_t index, std::string* error) {
  // The layout given to Begin decides how many bytes are read from image, so the caller must
  // supply pictures of that layout and size.
  const size_t imageSize = i420_ ? I420Size(width_, height_) : RgbSize(width_, height_);
  std::vector<uint8_t> converted;
  const uint8_t* bytes = image;
  size_t size = imageSize;
  switch (spec_.kind) {
    case OutputKind::Y4m:
      // I420 pictures are written unchanged; others become 4:4:4, matching the colour tag that
      // Begin put in the header.
      if (!i420_) {
        converted = BgrToYuv444(image, width_, height_);
        bytes = converted.data();
        size = converted.size();
      }
      *Stream() << "FRAME\n";
      break;
    case OutputKind::Png:
      if (spec_.pattern) return WriteWhole(PatternFileName(spec_.path, index), nullptr, 0, image, error);
      // Copied because the picture is needed again in Finish, after this call has returned. Each
      // picture replaces the one before, so the last one is what gets saved.
      lastImage_.assign(reinterpret_cast<const char*>(image), imageSize);
      haveImage_ = true;
      return true;
    case OutputKind::Rgb:
      converted = i420_ ? I420ToRgb(image, width_, height_) : BgrToRgb(image, width_, height_);
      bytes = converted.data();
      size = converted.size();
      break;
    case OutputKind::Yuv:
      if (!i420_) {
        converted = BgrToI420(image, width_, height_);
        bytes = converted.data();
        size = converted.size();
      }
      break;
  }
  if (spec_.pattern) return WriteWhole(PatternFileName(spec_.path, index), bytes, size, nullptr, error);
  Stream()->write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(size));
  if (spec_.toStdout) Stream()->flush();
  if (!*Stream()) {
    if (spec_.toStdout) return StdoutFailed(error);
    *error = "cannot write " + spec_.path;
    return false;
  }
  return true;
}

// Null bytes select PNG, encoded from image; otherwise size bytes are written as they are. On any
// failure the temporary file is removed and an existing file at path stays untouched.
bool FrameWriter::WriteWhole(const std::string& path, const uint8_t* bytes, size_t size, const uint8_t* image,
                             std::string* error) {
  const std::string temporary = CreateTemporaryFor(path, error);
  if (temporary.empty()) return false;
  bool written = true;
  if (bytes == nullptr) {
    written = WritePng(temporary, image, error);
  } else {
    std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(size));
    // Closed before the check, because buffered data may reach the disk only now and fail then.
    file.close();
    if (!file) {
      *error = "cannot write " + path + ": " + std::strerror(errno);
      written = false;
    }
  }
  if (written && std::rename(temporary.c_str(), path.c_str()) != 0) {
    *error = "cannot write " + path + ": " + std::strerror(errno);
    written = false;
  }
  if (!written) std::remove(temporary.c_str());
  return written;
}

bool FrameWriter::Finish(std::string* error) {
  if (spec_.kind == OutputKind::Png && !spec_.pattern) {
    // No picture arrived, so there is nothing to save; this counts as success and no file appears.
    if (!haveImage_) return true;
    haveImage_ = false;
    return WriteWhole(spec_.path, nullptr, 0, reinterpret_cast<const uint8_t*>(lastImage_.data()), error);
  }
  std::ostream* stream = Stream();
  if (stream == nullptr) return true;
  stream->flush();
  if (!*stream) {
    if (spec_.toStdout) return StdoutFailed(error);
    *error = "cannot write " + spec_.path;
    return false;
  }
  if (file_ != nullptr) {
    // The order matters: close writes out the remaining data and can still fail, and only a file
    // that closed cleanly takes the final name. On failure temporary_ keeps its name, so Discard
    // can remove the file.
    file_->close();
    if (!*file_) {
      *error = "cannot close " + spec_.path;
      return false;
    }
    file_.reset();
    if (std::rename(temporary_.c_str(), spec_.path.c_str()) != 0) {
      *error = "cannot write " + spec_.path + ": " + std::strerror(errno);
      return false;
    }
    temporary_.clear();
  }
  return true;
}

bool FrameWriter::WritePng(const std::string& path, const uint8_t* image, std::string* error) {
  const std::vector<uint8_t> rgb = i420_ ? I420ToRgb(image, width_, height_) : BgrToRgb(image, width_, height_);
  png_image png;
  std::memset(&png, 0, sizeof png);
  // The simplified libpng interface needs a zeroed structure with its version set before any other
  // use.
  png.version = PNG_IMAGE_VERSION;
  png.width = static_cast<png_uint_32>(width_);
  png.height = static_cast<png_uint_32>(height_);
  png.format = PNG_FORMAT_RGB;
  // The converted rows are tightly packed, so the stride is three bytes per pixel. A result of
  // zero means failure, with the reason in png.message.
  if (png_image_write_to_file(&png, path.c_str(), 0, rgb.data(), width_ * 3, nullptr) == 0) {
    *error = "cannot write " + path + ": " + png.message;
    png_image_free(&png);
    return false;
  }
  return true;
}

}  // namespace orbcam
