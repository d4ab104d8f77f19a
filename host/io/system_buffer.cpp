#include "host/io/system_buffer.h"

#include "driver/platform/kernel.h"
#include "host/io/irp_pool.h"

namespace host::io {
namespace {

// A small header in front of the buffer keeps the output length; 16 bytes keep the buffer aligned.
struct alignas(16) SystemBufferHeader {
  ULONG outputLength;
};
static_assert(sizeof(SystemBufferHeader) == 16);

SystemBufferHeader* HeaderOf(PVOID buffer) { return static_cast<SystemBufferHeader*>(buffer) - 1; }

}  // namespace

PVOID AllocateSystemBuffer(ULONG size, ULONG outputLength) {
  auto* header = static_cast<SystemBufferHeader*>(
      ExAllocatePoolWithTag(NonPagedPool, sizeof(SystemBufferHeader) + size, kSystemBufferPoolTag));
  if (header == nullptr) return nullptr;
  header->outputLength = outputLength;
  return header + 1;
}

ULONG SystemBufferOutputLength(PVOID buffer) { return HeaderOf(buffer)->outputLength; }

void FreeSystemBuffer(PVOID buffer) {
  if (buffer != nullptr) ExFreePool(HeaderOf(buffer));
}

}  // namespace host::io
