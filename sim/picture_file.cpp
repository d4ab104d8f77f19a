/*
 * Loads a picture from disk into floats from 0 to 1 and resamples such images. LoadPictureFile
 * opens and measures the file, reads it whole into memory and picks a decoder by its first bytes,
 * not by its name. Both decoders compare the dimensions in the header with the pixel limit before
 * they allocate the image. Failures return false with a message that begins with the path, and the
 * output may then be partly filled. ResizeImage is independent of the loading and works on any
 * non-empty RgbImage.
 */
#include "sim/picture_file.h"

#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <exception>

namespace sim {
namespace {

bool LoadPng(const std::string& path, const std::vector<unsigned char>& data, RgbImage* out, std::string* error) {
  png_image image{};
  // libpng's simplified API needs a zeroed struct with the version set before the first call.
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, data.data(), data.size())) {
    *error = path + ": not a readable PNG file (" + image.message + ")";
    return false;
  }
  // Makes libpng convert every colour type to three 8-bit samples per pixel. It has to be set
  // before PNG_IMAGE_SIZE, which computes the buffer size from it.
  image.format = PNG_FORMAT_RGB;
  // The header's size is checked before anything is decoded: a small compressed file could
  // otherwise expand to gigabytes.
  if (image.width == 0 || image.height == 0 ||
      static_cast<uint64_t>(image.width) * image.height > kMaxPicturePixels) {
    // Reading stops between begin and finish, so the decoder state has to be released here.
    png_image_free(&image);
    *error = path + ": the picture is larger than " + std::to_string(kMaxPicturePixels) + " pixels";
    return false;
  }
  std::vector<png_byte> buffer(PNG_IMAGE_SIZE(image));
  // The stride of 0 means tightly packed rows, which matches the interleaved layout of rgb.
  if (!png_image_finish_read(&image, nullptr, buffer.data(), 0, nullptr)) {
    *error = path + ": " + image.message;
    png_image_free(&image);
    return false;
  }
  out->width = static_cast<int>(image.width);
  out->height = static_cast<int>(image.height);
  out->rgb.resize(buffer.size());
  for (size_t i = 0; i < buffer.size(); ++i) out->rgb[i] = buffer[i] / 255.0f;
  return true;
}

// A PPM token reader that skips white space and comments.
class PpmReader {
 public:
  // Keeps a reference, so the data must outlive the reader.
  PpmReader(const std::vector<unsigned char>& data) : d_(data) {}
  // Reads one unsigned decimal number and leaves pos_ on the first byte after its digits; the
  // binary branch of LoadPpm relies on that. On failure value is untouched.
  bool Number(long* value) {
    SkipSpace();
    if (pos_ >= d_.size() || !std::isdigit(d_[pos_])) return false;
    long v = 0;
    while (pos_ < d_.size() && std::isdigit(d_[pos_])) {
      v = v * 10 + (d_[pos_++] - '0');
      // Stops long before v could overflow, however many digits follow. 1,000,000 itself still
      // passes.
      if (v > 1'000'000) return false;
    }
    *value = v;
    return true;
  }
  // Starts behind the two-character type, "P6" or "P3".
  size_t pos_ = 2;
  void SkipSpace() {
    while (pos_ < d_.size()) {
      // A comment runs to the end of its line. The newline is left for the white-space branch, and
      // another comment may follow directly.
      if (d_[pos_] == '#') {
        while (pos_ < d_.size() && d_[pos_] != '\n') ++pos_;
      } else if (std::isspace(d_[pos_])) {
        ++pos_;
      } else {
        break;
      }
    }
  }
  const std::vector<unsigned char>& d_;
};

bool LoadPpm(const std::string& path, const std::vector<unsigned char>& data, RgbImage* out,
             std::string* error) {
  // Needs at least two bytes, which the caller has checked.
  const bool binary = data[1] == '6';
  PpmReader r(data);
  long w = 0, h = 0, maxval = 0;
  if (!r.Number(&w) || !r.Number(&h) || !r.Number(&maxval) || w <= 0 || h <= 0 || maxval <= 0 || maxval > 65535) {
    *error = path + ": bad PPM header";
    return false;
  }
  // Number caps both sides at 1,000,000, so the 64-bit product cannot overflow.
  if (static_cast<uint64_t>(w) * static_cast<uint64_t>(h) > kMaxPicturePixels) {
    *error = path + ": the picture is larger than " + std::to_string(kMaxPicturePixels) + " pixels";
    return false;
  }
  // At most 2048 x 2048 x 3 = 12,582,912 samples after the check above.
  const size_t samples = static_cast<size_t>(w) * h * 3;
  out->width = static_cast<int>(w);
  out->height = static_cast<int>(h);
  out->rgb.resize(samples);
  if (binary) {
    // Exactly one byte is skipped, not all white space, because the first sample may itself have
    // the value of a space or newline.
    size_t pos = r.pos_ + 1;  // one white-space byte after maxval
    // Samples take two bytes, high byte first, once maxval exceeds 255: the bytes 01 00 then mean
    // 256.
    const size_t bytesPer = maxval > 255 ? 2 : 1;
    // Checked once for the whole picture, so the loop can index without tests. A 2x2 picture with
    // maxval 255 needs 12 bytes; extra bytes at the end are ignored.
    if (pos + samples * bytesPer > data.size()) {
      *error = path + ": PPM data truncated";
      return false;
    }
    for (size_t i = 0; i < samples; ++i) {
      long v = bytesPer == 2 ? (data[pos] << 8 | data[pos + 1]) : data[pos];
      pos += bytesPer;
      // Dividing by maxval gives the 0..1 range: 50 with maxval 100 becomes 0.5. The minimum keeps
      // a sample above maxval at 1.
      out->rgb[i] = static_cast<float>(std::min(v, maxval)) / maxval;
    }
  } else {
    // Plain samples are text, so each may be preceded by white space or comments, and their number
    // is known only by reading them.
    for (size_t i = 0; i < samples; ++i) {
      long v = 0;
      if (!r.Number(&v)) {
        *error = path + ": PPM data truncated";
        return false;
      }
      out->rgb[i] = static_cast<float>(std::min(v, maxval)) / maxval;
    }
  }
  return true;
}

}  // namespace

bool LoadPictureFile(const std::string& path, RgbImage* out, std::string* error) {
  // Without blocking, so that a FIFO with no writer cannot hold the open; only regular files are
  // read, and only up to a bounded size, so that a device such as /dev/zero or a huge sparse file
  // is refused before a byte is read.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    *error = path + ": cannot open (" + std::strerror(errno) + ")";
    return false;
  }
  // Closes the descriptor on every way out, including exceptions.
  struct FdCloser {
    int fd;
    ~FdCloser() { close(fd); }
  } closer{fd};
  struct stat info {};
  // Asks the open descriptor rather than the path, so the answer holds for the very file that is
  // read.
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    *error = path + ": not a regular file";
    return false;
  }
  if (info.st_size > static_cast<off_t>(kMaxPictureFileBytes)) {
    *error = path + ": the file is larger than " + std::to_string(kMaxPictureFileBytes >> 20) + " MiB";
    return false;
  }
  // The vectors here and in the decoders may throw when memory runs out; the handler turns that
  // into an ordinary failure.
  try {
    std::vector<unsigned char> data;
    // Only saves reallocations; the loop reads until end of file, whatever size was reported.
    data.reserve(static_cast<size_t>(info.st_size));
    unsigned char chunk[65536];
    for (;;) {
      const ssize_t n = read(fd, chunk, sizeof chunk);
      // A signal interrupted the read before it delivered anything, so it is repeated.
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        *error = path + ": cannot read (" + std::strerror(errno) + ")";
        return false;
      }
      if (n == 0) break;
      // The file may have grown since it was measured.
      if (data.size() + static_cast<size_t>(n) > kMaxPictureFileBytes) {
        *error = path + ": the file is larger than " + std::to_string(kMaxPictureFileBytes >> 20) + " MiB";
        return false;
      }
      data.insert(data.end(), chunk, chunk + n);
    }
    // Four of the eight signature bytes choose the decoder; libpng checks the full signature
    // itself.
    if (data.size() >= 8 && data[0] == 0x89 && data[1] == 'P' && data[2] == 'N' && data[3] == 'G') {
      return LoadPng(path, data, out, error);
    }
    if (data.size() >= 3 && data[0] == 'P' && (data[1] == '6' || data[1] == '3')) {
      return LoadPpm(path, data, out, error);
    }
  } catch (const std::exception& e) {
    *error = path + ": cannot read the picture (" + e.what() + ")";
    return false;
  }
  *error = path + ": neither a PNG nor a PPM picture";
  return false;
}

// Each output pixel blends the four input pixels around its centre, first along x, then along y.
// Both images need at least one pixel in each direction, or the divisions and clamps have no valid
// range.
RgbImage ResizeImage(const RgbImage& in, int width, int height) {
  RgbImage out;
  out.width = width;
  out.height = height;
  out.rgb.resize(static_cast<size_t>(width) * height * 3);
  const double sx = static_cast<double>(in.width) / width;
  const double sy = static_cast<double>(in.height) / height;
  for (int y = 0; y < height; ++y) {
    // Maps pixel centres, not corners. From 4 rows to 2, sy is 2 and row 0 lands on 0.5, halfway
    // between input rows 0 and 1. From 2 to 4, row 0 would land on -0.25 and is clamped to 0.
    const double fy = std::clamp((y + 0.5) * sy - 0.5, 0.0, in.height - 1.0);
    const int y0 = static_cast<int>(fy);
    // On the last row both neighbours are the same row, so nothing past the image is read.
    const int y1 = std::min(y0 + 1, in.height - 1);
    const double wy = fy - y0;
    for (int x = 0; x < width; ++x) {
      const double fx = std::clamp((x + 0.5) * sx - 0.5, 0.0, in.width - 1.0);
      const int x0 = static_cast<int>(fx);
      const int x1 = std::min(x0 + 1, in.width - 1);
      const double wx = fx - x0;
      for (int c = 0; c < 3; ++c) {
        // Reads channel c of one input pixel from the interleaved rows.
        auto at = [&](int xx, int yy) { return in.rgb[(static_cast<size_t>(yy) * in.width + xx) * 3 + c]; };
        const double top = at(x0, y0) * (1 - wx) + at(x1, y0) * wx;
        const double bottom = at(x0, y1) * (1 - wx) + at(x1, y1) * wx;
        out.rgb[(static_cast<size_t>(y) * width + x) * 3 + c] = static_cast<float>(top * (1 - wy) + bottom * wy);
      }
    }
  }
  return out;
}

}  // namespace sim
