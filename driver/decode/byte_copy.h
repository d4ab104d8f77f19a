// Block copies and fills of the decoder's buffers. The compiler lowers these to the C runtime's
// memcpy and memset, which the kernel's runtime provides as well.
#pragma once

#include "driver/platform/types.h"

inline void CopyBytes(void* destination, const void* source, SIZE_T count) {
  __builtin_memcpy(destination, source, count);
}

inline void FillBytes(void* destination, UCHAR value, SIZE_T count) { __builtin_memset(destination, value, count); }
