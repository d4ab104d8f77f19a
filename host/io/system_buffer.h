// System buffers of buffered device-control requests. Each remembers how many bytes of it go back
// to the caller's output buffer at completion.
#pragma once

#include "driver/platform/types.h"

namespace host::io {

PVOID AllocateSystemBuffer(ULONG size, ULONG outputLength);
ULONG SystemBufferOutputLength(PVOID buffer);
void FreeSystemBuffer(PVOID buffer);

}  // namespace host::io
