/*
 * Makes test pictures, compresses them with libjpeg and decodes them again as a reference for the
 * driver's decoder. A scene goes through EncodePayload, which keeps only the scan; MakeWorkFrame
 * or CompleteJpeg then puts that scan where a decoder expects it, and the reference decoders read
 * the complete stream. Quantisation tables travel beside the payload, not in it, so the same pair
 * must be given to EncodePayload and CompleteJpeg. Errors in libjpeg leave by longjmp to the
 * setjmp of the function that is running.
 */
#include "tests/support/jpeg_frames.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>

#include <jpeglib.h>

#include "driver/decode/header_template.h"

namespace testsupport {
namespace {

// T.81 Annex K Tables K.1 and K.2 in natural order.
constexpr uint8_t kLuminanceK1[64] = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,  14, 13, 16, 24, 40,  57,
    69, 56, 14, 17, 22,  29,  51,  87,  80, 62, 18, 22, 37,  56,  68,  109, 103, 77, 24, 35, 55, 64,
    81, 104, 113, 92, 49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
constexpr uint8_t kChrominanceK2[64] = {
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99,
    99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

// Maps a zigzag position to its index in row order: position 2 holds index 8, the first
// coefficient of the second row.
constexpr int kZigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                             12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                             35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                             58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// Must equal the number of bytes WriteHeaderTemplate produces, as the payload is copied directly
// behind them.
constexpr size_t kTemplateSize = 589;
constexpr size_t kHeaderSize = 56;
// Leaves 618496 bytes after the template, which the payload must fit into.
constexpr size_t kWorkBufferSize = 619085;

// The base member has to stay first: ErrorExit gets a pointer to it and casts that to the whole
// structure.
struct ErrorManager {
  jpeg_error_mgr base;
  std::jmp_buf jump;
};

// An error_exit handler must not return to libjpeg, and the default one ends the process. The jump
// is valid only while the function that called setjmp is still running.
void ErrorExit(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1); }
// The bridge's scans carry zero spectral-selection bytes; libjpeg-turbo warns and decodes them.
void SilentMessage(j_common_ptr, int) {}

// Saturates instead of wrapping: a busy scene's chroma can reach 228 + 30 = 258, which becomes 255
// and not 2.
uint8_t Clamp(int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

YccPicture Blank() {
  YccPicture p;
  p.width = kFrameWidth;
  p.height = kFrameHeight;
  p.y.resize(kFrameWidth * kFrameHeight);
  p.cb.resize(kFrameWidth / 2 * kFrameHeight);
  p.cr.resize(kFrameWidth / 2 * kFrameHeight);
  return p;
}

}  // namespace

// The same seed repeats the same picture with a given standard library; the distributions may
// differ between libraries.
YccPicture MakeBusyScene(uint32_t seed) {
  YccPicture p = Blank();
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> noise(-60, 60);
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) {
      // Cells of 7 x 5 pixels alternate between 60 and 180 before noise, so x = 7, y = 0 lands
      // between 120 and 240.
      int v = ((x / 7 + y / 5) % 2) * 120 + 60 + noise(rng);
      if ((x + y * 3 + static_cast<int>(seed)) % 97 < 8) v = 255;
      // Runs after the white stripes, so black wins where the two cross.
      if ((x * 5 + y) % 89 < 6) v = 0;
      p.y[y * p.width + x] = Clamp(v);
    }
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width / 2; ++x) {
      // The index is evaluated as (y * width) / 2 + x, which is exact because the width is even.
      p.cb[y * p.width / 2 + x] = Clamp(((x / 9) % 2) * 200 + 28 + noise(rng) / 2);
      p.cr[y * p.width / 2 + x] = Clamp(((y / 11) % 2) * 220 + 18 + noise(rng) / 2);
    }
  return p;
}

// Luminance and chrominance draw from one generator in turn, so adding or removing a draw changes
// every sample after it. The seed also shifts the first wave through the phase.
YccPicture MakeTexturedScene(uint32_t seed) {
  YccPicture p = Blank();
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0.0, 3.0);
  const double phase = seed * 0.7;
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) {
      double v = 120 + 50 * std::sin(x * 0.045 + phase) * std::cos(y * 0.031) + 30 * std::sin((x + 2 * y) * 0.11);
      if ((x - 320) * (x - 320) + (y - 240) * (y - 240) < 120 * 120) v += 40;  // a bright disc
      p.y[y * p.width + x] = Clamp(static_cast<int>(std::lround(v + noise(rng))));
    }
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width / 2; ++x) {
      p.cb[y * p.width / 2 + x] = Clamp(static_cast<int>(128 + 30 * std::sin(x * 0.05 + y * 0.02) + noise(rng)));
      p.cr[y * p.width / 2 + x] = Clamp(static_cast<int>(128 + 35 * std::cos(y * 0.04 - x * 0.01) + noise(rng)));
    }
  return p;
}

// Luminance runs from 40 at the top left to 40 + 149 + 59 = 248 at the bottom right, so noise of 2
// either way never reaches the clamp. Chroma has no noise: Cb rises from 100 to 159 and Cr falls
// from 150 to 101.
YccPicture MakeFlatScene(uint32_t seed) {
  YccPicture p = Blank();
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> noise(-2, 2);
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) p.y[y * p.width + x] = Clamp(40 + (x * 150) / p.width + y / 8 + noise(rng));
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width / 2; ++x) {
      p.cb[y * p.width / 2 + x] = Clamp(100 + (y * 60) / p.height);
      p.cr[y * p.width / 2 + x] = Clamp(150 - (x * 50) / (p.width / 2));
    }
  return p;
}

YccPicture MakeUniformScene(uint8_t y, uint8_t cb, uint8_t cr) {
  YccPicture p = Blank();
  std::fill(p.y.begin(), p.y.end(), y);
  std::fill(p.cb.begin(), p.cb.end(), cb);
  std::fill(p.cr.begin(), p.cr.end(), cr);
  return p;
}

// Quality must be 1 to 100, as 0 would divide by zero. At 75 the scale is 50 and the first
// luminance entry becomes (16 * 50 + 50) / 100 = 8; at 100 the scale is 0 and each entry is raised
// to 1. At 10, an entry of 99 gives 495 and is held at 255, the limit of an 8-bit table.
std::array<uint8_t, 64> QuantTable(bool chrominance, int quality) {
  const uint8_t* base = chrominance ? kChrominanceK2 : kLuminanceK1;
  const int scale = quality < 50 ? 5000 / quality : 200 - quality * 2;
  std::array<uint8_t, 64> zz{};
  for (int k = 0; k < 64; ++k) {
    int q = (base[kZigzag[k]] * scale + 50) / 100;
    zz[k] = static_cast<uint8_t>(q < 1 ? 1 : q > 255 ? 255 : q);
  }
  return zz;
}

// Returns an empty vector when libjpeg reports an error.
std::vector<uint8_t> EncodePayload(const YccPicture& picture, const std::array<uint8_t, 64>& luminance,
                                   const std::array<uint8_t, 64>& chrominance) {
  jpeg_compress_struct cinfo;
  ErrorManager err;
  cinfo.err = jpeg_std_error(&err.base);
  err.base.error_exit = ErrorExit;
  err.base.emit_message = SilentMessage;
  // Starting from null makes libjpeg allocate the output buffer, which is released here with free.
  unsigned char* out = nullptr;
  unsigned long outSize = 0;
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&cinfo);
    std::free(out);
    return {};
  }
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, &out, &outSize);
  cinfo.image_width = picture.width;
  cinfo.image_height = picture.height;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_YCbCr;
  jpeg_set_defaults(&cinfo);
  jpeg_set_colorspace(&cinfo, JCS_YCbCr);
  // Optimised Huffman tables would be written to the header that is cut off below, leaving a scan
  // that the standard tables cannot decode.
  cinfo.optimize_coding = FALSE;
  cinfo.restart_interval = 0;
  cinfo.write_JFIF_header = FALSE;
  // The planes are already subsampled, so libjpeg skips colour conversion and downsampling and
  // takes them as they are.
  cinfo.raw_data_in = TRUE;
  cinfo.comp_info[0].h_samp_factor = 2;
  cinfo.comp_info[0].v_samp_factor = 1;
  for (int c = 1; c < 3; ++c) {
    cinfo.comp_info[c].h_samp_factor = 1;
    cinfo.comp_info[c].v_samp_factor = 1;
  }
  // libjpeg expects row order here, so the zigzag tables are turned back. A scale of 100 keeps the
  // values unchanged.
  unsigned int natural[2][64];
  for (int k = 0; k < 64; ++k) {
    natural[0][kZigzag[k]] = luminance[k];
    natural[1][kZigzag[k]] = chrominance[k];
  }
  jpeg_add_quant_table(&cinfo, 0, natural[0], 100, TRUE);
  jpeg_add_quant_table(&cinfo, 1, natural[1], 100, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  const int cw = picture.width / 2;
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW rowsY[8], rowsCb[8], rowsCr[8];
    for (int i = 0; i < 8; ++i) {
      // Rows below the picture repeat its last row. With 480 lines, 60 blocks of 8 fit exactly and
      // this does not occur.
      const int y = std::min<int>(cinfo.next_scanline + i, picture.height - 1);
      rowsY[i] = const_cast<uint8_t*>(&picture.y[y * picture.width]);
      rowsCb[i] = const_cast<uint8_t*>(&picture.cb[y * cw]);
      rowsCr[i] = const_cast<uint8_t*>(&picture.cr[y * cw]);
    }
    JSAMPARRAY planes[3] = {rowsY, rowsCb, rowsCr};
    jpeg_write_raw_data(&cinfo, planes, 8);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);

  std::vector<uint8_t> payload;
  for (unsigned long i = 0; i + 3 < outSize; ++i) {
    if (out[i] == 0xFF && out[i + 1] == 0xDA) {
      // The segment length includes its own two bytes. With three components it is 12, so the scan
      // starts 14 bytes after the FF.
      const size_t length = (out[i + 2] << 8) | out[i + 3];
      payload.assign(out + i + 2 + length, out + outSize);
      break;
    }
  }
  std::free(out);
  return payload;
}

WorkFrame MakeWorkFrame(const std::vector<uint8_t>& payload) {
  WorkFrame frame;
  frame.buffer.assign(kWorkBufferSize, 0);
  std::memcpy(frame.buffer.data() + kTemplateSize, payload.data(), payload.size());
  // Both headers count although their bytes stay zero: a payload of 30000 gives 30112.
  frame.frameLength = static_cast<int32_t>(payload.size() + 2 * kHeaderSize);
  return frame;
}

std::vector<uint8_t> CompleteJpeg(const std::vector<uint8_t>& payload, const std::array<uint8_t, 64>& luminance,
                                  const std::array<uint8_t, 64>& chrominance) {
  std::vector<uint8_t> jpeg(kTemplateSize + payload.size());
  // The height is passed before the width.
  WriteHeaderTemplate(jpeg.data(), kFrameHeight, kFrameWidth, luminance.data(), chrominance.data());
  std::memcpy(jpeg.data() + kTemplateSize, payload.data(), payload.size());
  return jpeg;
}

// The picture in out is complete only when this returns true.
bool ReferenceDecodeRaw(const std::vector<uint8_t>& jpeg, YccPicture* out, bool accurateTransform) {
  jpeg_decompress_struct cinfo;
  ErrorManager err;
  cinfo.err = jpeg_std_error(&err.base);
  err.base.error_exit = ErrorExit;
  err.base.emit_message = SilentMessage;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, jpeg.data(), jpeg.size());
  jpeg_read_header(&cinfo, TRUE);
  // Gives the decoded planes before upsampling and colour conversion, in blocks of 8 rows because
  // no component is sampled vertically at more than 1.
  cinfo.raw_data_out = TRUE;
  cinfo.dct_method = accurateTransform ? JDCT_ISLOW : JDCT_IFAST;
  cinfo.out_color_space = JCS_YCbCr;
  jpeg_start_decompress(&cinfo);
  *out = Blank();
  // The planes keep the size Blank gave them, so the stream has to be 640 x 480.
  out->width = cinfo.image_width;
  out->height = cinfo.image_height;
  const int cw = out->width / 2;
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW rowsY[8], rowsCb[8], rowsCr[8];
    const int base = cinfo.output_scanline;
    for (int i = 0; i < 8; ++i) {
      rowsY[i] = &out->y[(base + i) * out->width];
      rowsCb[i] = &out->cb[(base + i) * cw];
      rowsCr[i] = &out->cr[(base + i) * cw];
    }
    JSAMPARRAY planes[3] = {rowsY, rowsCb, rowsCr};
    jpeg_read_raw_data(&cinfo, planes, 8);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

// Keeps the libjpeg types out of the header. The error manager lives beside the decompressor,
// which points to it for its whole life.
struct ReferenceBgrDecoder::State {
  jpeg_decompress_struct cinfo;
  ErrorManager err;
};

ReferenceBgrDecoder::ReferenceBgrDecoder() : state_(new State) {
  state_->cinfo.err = jpeg_std_error(&state_->err.base);
  state_->err.base.error_exit = ErrorExit;
  state_->err.base.emit_message = SilentMessage;
  jpeg_create_decompress(&state_->cinfo);
}

ReferenceBgrDecoder::~ReferenceBgrDecoder() {
  jpeg_destroy_decompress(&state_->cinfo);
  delete state_;
}

// Needs room for width * 3 bytes per line without padding, 921600 for a 640 x 480 picture, written
// from the top line down.
bool ReferenceBgrDecoder::Decode(const uint8_t* jpeg, size_t length, uint8_t* bgr) {
  jpeg_decompress_struct& cinfo = state_->cinfo;
  if (setjmp(state_->err.jump)) {
    // Aborting, unlike destroying, returns the decompressor to its idle state, so the next call
    // can use it again.
    jpeg_abort_decompress(&cinfo);
    return false;
  }
  jpeg_mem_src(&cinfo, jpeg, length);
  jpeg_read_header(&cinfo, TRUE);
  // These settings must follow jpeg_read_header, which resets them to defaults.
  cinfo.dct_method = JDCT_IFAST;
  cinfo.out_color_space = JCS_EXT_BGR;
  cinfo.do_fancy_upsampling = FALSE;
  jpeg_start_decompress(&cinfo);
  const size_t stride = static_cast<size_t>(cinfo.output_width) * 3;
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW rows[4];
    // libjpeg may deliver fewer than four rows per call, so the pointers are worked out anew from
    // output_scanline each time.
    for (int i = 0; i < 4; ++i) rows[i] = bgr + (cinfo.output_scanline + i) * stride;
    jpeg_read_scanlines(&cinfo, rows, 4);
  }
  jpeg_finish_decompress(&cinfo);
  return true;
}

}  // namespace testsupport
