// Black as the driver shows it: luminance 0 and, in an I420 picture, both chroma planes at their
// midpoint (no colour). Used for the first image of a stream and for the pictures the decoder holds.
#pragma once

#include "driver/platform/types.h"

constexpr UCHAR kBlackChroma = 0x80;

// An I420 picture of `luminanceBytes` of luminance followed by `chromaBytes` of both chroma planes.
inline VOID FillBlackI420(PUCHAR planes, SIZE_T luminanceBytes, SIZE_T chromaBytes) {
  __builtin_memset(planes, 0, luminanceBytes);
  __builtin_memset(planes + luminanceBytes, kBlackChroma, chromaBytes);
}
