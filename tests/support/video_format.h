// A video format as an application opens the stream with: the bitmap header of the picture size
// and bit count, with its image size and a frame time.
#pragma once

#include "driver/platform/ks.h"

namespace testsupport {

inline KS_VIDEOINFOHEADER VideoFormat(LONG width, LONG height, USHORT bitCount, LONGLONG avgTimePerFrame = 333'333) {
  KS_VIDEOINFOHEADER format{};
  format.AvgTimePerFrame = avgTimePerFrame;
  format.bmiHeader.biSize = sizeof(KS_BITMAPINFOHEADER);
  format.bmiHeader.biWidth = width;
  format.bmiHeader.biHeight = height;
  format.bmiHeader.biPlanes = 1;
  format.bmiHeader.biBitCount = bitCount;
  format.bmiHeader.biSizeImage = static_cast<DWORD>(width * height * bitCount / 8);
  return format;
}

}  // namespace testsupport
