/*
 * Compresses one picture in memory with libjpeg and returns a copy of the result. A fatal libjpeg
 * error must not return to the library, so it jumps back into EncodeJpeg, which releases
 * everything and returns an empty vector.
 */
#include "apps/orbcam/jpeg_encode.h"

#include <csetjmp>
#include <cstdlib>
#include <cstdio>

#include <jpeglib.h>

namespace orbcam {
namespace {

struct ErrorJump {
  // Must stay the first member: LeaveOnError gets a pointer to it and casts that to the whole
  // ErrorJump.
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

// libjpeg's default error exit ends the process; this one returns to the encoder's caller.
void LeaveOnError(j_common_ptr info) { std::longjmp(reinterpret_cast<ErrorJump*>(info->err)->jump, 1); }

}  // namespace

std::vector<uint8_t> EncodeJpeg(const uint8_t* rgb, int width, int height, int quality) {
  if (rgb == nullptr || width <= 0 || height <= 0) return {};
  jpeg_compress_struct info{};
  ErrorJump error{};
  info.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = LeaveOnError;
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  // Set before the first call that can fail. `info` starts zeroed, so destroying it works even
  // when creation itself failed.
  if (setjmp(error.jump) != 0) {
    jpeg_destroy_compress(&info);
    std::free(buffer);
    return {};
  }
  jpeg_create_compress(&info);
  // libjpeg allocates and grows the buffer, but freeing it is left to this function.
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = static_cast<JDIMENSION>(width);
  info.image_height = static_cast<JDIMENSION>(height);
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, quality, TRUE);
  jpeg_start_compress(&info, TRUE);
  const size_t stride = static_cast<size_t>(width) * 3;
  // jpeg_write_scanlines advances next_scanline, which makes it the loop counter.
  while (info.next_scanline < info.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(rgb + info.next_scanline * stride);
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  std::vector<uint8_t> jpeg(buffer, buffer + size);
  jpeg_destroy_compress(&info);
  std::free(buffer);
  return jpeg;
}

}  // namespace orbcam
