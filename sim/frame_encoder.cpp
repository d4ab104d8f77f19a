/*
 * Compresses one planar 4:2:2 picture with libjpeg and returns just its scan data. The constructor
 * sets up a compressor that lives as long as the object; each Encode configures it afresh, feeds
 * it eight rows at a time and collects a complete JPEG stream in a buffer owned by Impl. It then
 * walks the marker segments of that stream and copies what follows the scan header. Library errors
 * come back through longjmp to the setjmp of the running call, so each function that can raise one
 * must set its own jump point first.
 */
#include "sim/frame_encoder.h"

// clang-format off
#include <cstdio>
#include <csetjmp>
#include <jpeglib.h>
// clang-format on

#include <algorithm>

namespace sim {

// Index 2, for example, maps to 8: row 1, column 0.
const uint8_t kZigZagToNatural[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

namespace {

constexpr uint8_t kMarkerSos = 0xDA;

// base must stay the first member: libjpeg hands back a pointer to it, and OnError casts that to
// the whole struct to reach jump.
struct ErrorManager {
  jpeg_error_mgr base;
  std::jmp_buf jump;
};

// libjpeg requires that error_exit never returns, and its default handler ends the process. The
// jump gives control back to the caller instead.
void OnError(j_common_ptr info) {
  auto* err = reinterpret_cast<ErrorManager*>(info->err);
  std::longjmp(err->jump, 1);
}

// Drops libjpeg's warnings and trace messages.
void OnMessage(j_common_ptr, int) {}

// Writes the compressed stream into a growing vector that is reused from frame to frame.
struct VectorDestination {
  // First for the same reason as in ErrorManager: the callbacks cast info->dest back to this
  // struct.
  jpeg_destination_mgr base;
  std::vector<uint8_t>* out;
  static constexpr size_t kChunk = 64 * 1024;

  // Called by jpeg_start_compress. Shrinking a vector keeps its capacity, so later frames rarely
  // allocate.
  static void Init(j_compress_ptr info) {
    auto* self = reinterpret_cast<VectorDestination*>(info->dest);
    self->out->resize(kChunk);
    self->base.next_output_byte = self->out->data();
    self->base.free_in_buffer = self->out->size();
  }
  // libjpeg calls this when the buffer is full, so all of it counts as used. The write pointer is
  // taken again after resize, which may have moved the data: a full 65,536 bytes grow to 131,072
  // and writing goes on at offset 65,536.
  static boolean Empty(j_compress_ptr info) {
    auto* self = reinterpret_cast<VectorDestination*>(info->dest);
    const size_t used = self->out->size();
    self->out->resize(used + kChunk);
    self->base.next_output_byte = self->out->data() + used;
    self->base.free_in_buffer = kChunk;
    return TRUE;
  }
  // Cuts off the unused tail: with 131,072 bytes and 30,000 of them free, 101,072 remain.
  static void Term(j_compress_ptr info) {
    auto* self = reinterpret_cast<VectorDestination*>(info->dest);
    self->out->resize(self->out->size() - self->base.free_in_buffer);
  }
};

}  // namespace

struct FrameEncoder::Impl {
  jpeg_compress_struct info{};
  ErrorManager err{};
  VectorDestination dest{};
  std::vector<uint8_t> stream;
  // Stays false if creation failed; Encode then refuses to run and the destructor skips the
  // library call.
  bool created = false;
};

FrameEncoder::FrameEncoder() : impl_(std::make_unique<Impl>()) {
  // Fills in the default handlers, so the two overrides have to come after it.
  impl_->info.err = jpeg_std_error(&impl_->err.base);
  impl_->err.base.error_exit = OnError;
  impl_->err.base.emit_message = OnMessage;
  if (setjmp(impl_->err.jump) == 0) {
    jpeg_create_compress(&impl_->info);
    impl_->created = true;
  }
  impl_->dest.base.init_destination = VectorDestination::Init;
  impl_->dest.base.empty_output_buffer = VectorDestination::Empty;
  impl_->dest.base.term_destination = VectorDestination::Term;
  impl_->dest.out = &impl_->stream;
}

FrameEncoder::~FrameEncoder() {
  if (impl_->created) jpeg_destroy_compress(&impl_->info);
}

bool FrameEncoder::Encode(const Picture& picture, const QuantTable& luma, const QuantTable& chroma,
                          std::vector<uint8_t>* scan) {
  if (!impl_->created) return false;
  jpeg_compress_struct& c = impl_->info;
  // Must be set again in each call, since a jump into a function that has returned is undefined.
  // The abort resets the compressor but keeps it usable for the next picture.
  if (setjmp(impl_->err.jump) != 0) {
    jpeg_abort_compress(&c);
    return false;
  }
  c.dest = &impl_->dest.base;
  c.image_width = kFrameWidth;
  c.image_height = kFrameHeight;
  c.input_components = 3;
  c.in_color_space = JCS_YCbCr;
  // Depends on in_color_space and overwrites most other parameters, so the settings below must
  // follow it.
  jpeg_set_defaults(&c);  // installs the Annex K Huffman tables
  jpeg_set_colorspace(&c, JCS_YCbCr);
  c.write_JFIF_header = FALSE;
  c.optimize_coding = FALSE;
  c.restart_interval = 0;
  // The planes already have their final subsampling, so libjpeg skips colour conversion and
  // downsampling.
  c.raw_data_in = TRUE;
  c.dct_method = JDCT_ISLOW;
  // Luma has twice the horizontal resolution of chroma and the same vertical one. One coding unit
  // covers 16x8 pixels, and 640 is a multiple of 16, so rows need no padding.
  c.comp_info[0].h_samp_factor = 2;
  c.comp_info[0].v_samp_factor = 1;
  for (int k = 1; k < 3; ++k) {
    c.comp_info[k].h_samp_factor = 1;
    c.comp_info[k].v_samp_factor = 1;
  }
  unsigned int natural[2][64];
  // The banks are in zig-zag order, while jpeg_add_quant_table expects natural order.
  for (int k = 0; k < 64; ++k) {
    // A zero entry is no valid divisor; the compressor treats it as 1.
    natural[0][kZigZagToNatural[k]] = std::max<unsigned>(luma[k], 1);
    natural[1][kZigZagToNatural[k]] = std::max<unsigned>(chroma[k], 1);
  }
  // A scale of 100 leaves the entries as they are; TRUE limits them to 255 for baseline JPEG.
  jpeg_add_quant_table(&c, 0, natural[0], 100, TRUE);
  jpeg_add_quant_table(&c, 1, natural[1], 100, TRUE);

  jpeg_start_compress(&c, TRUE);
  JSAMPROW yRows[8], cbRows[8], crRows[8];
  JSAMPARRAY planes[3] = {yRows, cbRows, crRows};
  // With vertical factors of 1, each call takes exactly eight rows of every plane, which makes 60
  // calls for 480 rows.
  for (int row = 0; row < kFrameHeight; row += 8) {
    for (int i = 0; i < 8; ++i) {
      const size_t r = static_cast<size_t>(row + i);
      // The cast only satisfies libjpeg's non-const row type; compression reads the samples.
      yRows[i] = const_cast<JSAMPLE*>(&picture.y[r * kFrameWidth]);
      cbRows[i] = const_cast<JSAMPLE*>(&picture.cb[r * (kFrameWidth / 2)]);
      crRows[i] = const_cast<JSAMPLE*>(&picture.cr[r * (kFrameWidth / 2)]);
    }
    jpeg_write_raw_data(&c, planes, 8);
  }
  jpeg_finish_compress(&c);

  // Keep only what follows the scan header: the entropy-coded data and the end marker. Walk the
  // marker segments; table bytes could look like a marker.
  const std::vector<uint8_t>& s = impl_->stream;
  size_t i = 2;  // after SOI
  while (i + 3 < s.size() && s[i] == 0xFF) {
    // The length is big-endian and counts its own two bytes but not the marker. A segment FF DB 00
    // 43 has length 67, so the next marker is 69 bytes on.
    const size_t length = static_cast<size_t>(s[i + 2]) << 8 | s[i + 3];
    if (s[i + 1] == kMarkerSos) {
      const size_t start = i + 2 + length;
      if (start > s.size()) return false;
      scan->assign(s.begin() + static_cast<std::ptrdiff_t>(start), s.end());
      return true;
    }
    i += 2 + length;
  }
  // No scan header was found; scan keeps its previous content.
  return false;
}

}  // namespace sim
