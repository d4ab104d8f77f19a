// What compiled C++ expects of a run-time library, for the Windows build only (the kernel has none).
// Classes with virtual destructors get deleting destructors that refer to operator delete; the
// driver destroys its objects with PoolDelete and never with delete, so these only give pool
// memory back, as a delete of pool memory would.
#include "driver/platform/kernel.h"

void operator delete(void* p) noexcept {
  if (p != nullptr) ExFreePool(p);
}

void operator delete(void* p, size_t) noexcept {
  if (p != nullptr) ExFreePool(p);
}
