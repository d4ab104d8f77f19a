#include "apps/orbcam/frame_writer.h"

#include <png.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <numeric>
#include <vector>

#include "apps/orbcam/picture_convert.h"

namespace orbcam {
namespace {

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
      while (j < pattern.size() && std::isdigit(static_cast<unsigned char>(pattern[j])) && width < 100)
        width = width * 10 + (pattern[j++] - '0');
    }
    if (j >= pattern.size() || pattern[j] != 'd' || found.position != -1 || width >= 100) return {-2, 0, 0};
    found = {static_cast<long>(i), j + 1 - i, width};
    i = j;
  }
  return found;
}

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
  spec.pattern = conversion.position >= 0;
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

std::string PatternFileName(const std::string& pattern, uint64_t number) {
  const Conversion conversion = FindConversion(pattern);
  if (conversion.position < 0) return Unescape(pattern);
  std::string digits = std::to_string(number);
  if (static_cast<int>(digits.size()) < conversion.width)
    digits.insert(0, static_cast<size_t>(conversion.width) - digits.size(), '0');
  return Unescape(pattern.substr(0, static_cast<size_t>(conversion.position))) + digits +
         Unescape(pattern.substr(static_cast<size_t>(conversion.position) + conversion.length));
}

void Y4mRate(int64_t interval, int* numerator, int* denominator) {
  if (interval <= 0) interval = 333'333;
  // Rates come in half-frame steps (7.5 fps); an interval of 333,333 is 30 fps, not 30.00003.
  long long halves = std::llround(2e7 / static_cast<double>(interval));
  if (halves < 1) halves = 1;
  const long long divisor = std::gcd(halves, 2LL);
  *numerator = static_cast<int>(halves / divisor);
  *denominator = static_cast<int>(2 / divisor);
}

FrameWriter::~FrameWriter() = default;

bool FrameWriter::Begin(int width, int height, bool i420, int rateNumerator, int rateDenominator, std::string* error) {
  width_ = width;
  height_ = height;
  i420_ = i420;
  const bool stream = spec_.kind == OutputKind::Y4m || (!spec_.pattern && spec_.kind != OutputKind::Png);
  if (stream && !spec_.toStdout) {
    file_ = std::make_unique<std::ofstream>(spec_.path, std::ios::binary | std::ios::trunc);
    if (!*file_) {
      *error = "cannot create " + spec_.path + ": " + std::strerror(errno);
      return false;
    }
  }
  if (spec_.kind == OutputKind::Y4m) {
    *Stream() << "YUV4MPEG2 W" << width << " H" << height << " F" << rateNumerator << ":" << rateDenominator
              << " Ip A1:1 " << (i420 ? "C420jpeg" : "C444") << " XCOLORRANGE=FULL\n";
    if (!*Stream()) {
      *error = "cannot write " + (spec_.toStdout ? std::string("to stdout") : spec_.path);
      return false;
    }
  }
  return true;
}

bool FrameWriter::Write(const uint8_t* image, uint64_t index, std::string* error) {
  const size_t imageSize = i420_ ? I420Size(width_, height_) : RgbSize(width_, height_);
  std::vector<uint8_t> converted;
  const uint8_t* bytes = image;
  size_t size = imageSize;
  switch (spec_.kind) {
    case OutputKind::Y4m:
      if (!i420_) {
        converted = BgrToYuv444(image, width_, height_);
        bytes = converted.data();
        size = converted.size();
      }
      *Stream() << "FRAME\n";
      break;
    case OutputKind::Png:
      if (spec_.pattern) return WritePng(PatternFileName(spec_.path, index), image, error);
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
  if (spec_.pattern) {
    const std::string path = PatternFileName(spec_.path, index);
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(size));
    if (!file) {
      *error = "cannot write " + path + ": " + std::strerror(errno);
      return false;
    }
    return true;
  }
  Stream()->write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(size));
  if (!*Stream()) {
    *error = "cannot write " + (spec_.toStdout ? std::string("to stdout") : spec_.path);
    return false;
  }
  return true;
}

bool FrameWriter::Finish(std::string* error) {
  if (spec_.kind == OutputKind::Png && !spec_.pattern) {
    if (!haveImage_) return true;
    return WritePng(spec_.path, reinterpret_cast<const uint8_t*>(lastImage_.data()), error);
  }
  std::ostream* stream = Stream();
  if (stream == nullptr) return true;
  stream->flush();
  if (!*stream) {
    *error = "cannot write " + (spec_.toStdout ? std::string("to stdout") : spec_.path);
    return false;
  }
  if (file_ != nullptr) {
    file_->close();
    if (!*file_) {
      *error = "cannot close " + spec_.path;
      return false;
    }
  }
  return true;
}

bool FrameWriter::WritePng(const std::string& path, const uint8_t* image, std::string* error) {
  const std::vector<uint8_t> rgb = i420_ ? I420ToRgb(image, width_, height_) : BgrToRgb(image, width_, height_);
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  png.width = static_cast<png_uint_32>(width_);
  png.height = static_cast<png_uint_32>(height_);
  png.format = PNG_FORMAT_RGB;
  if (png_image_write_to_file(&png, path.c_str(), 0, rgb.data(), width_ * 3, nullptr) == 0) {
    *error = "cannot write " + path + ": " + png.message;
    png_image_free(&png);
    return false;
  }
  return true;
}

}  // namespace orbcam
