// Non-paged pool on the host: every block comes from the C allocator, so AddressSanitizer sees its
// bounds, and is counted per tag so tests can prove a device's life leaks nothing.
#include <cstdlib>
#include <map>
#include <mutex>
#include <unordered_map>

#include "driver/platform/kernel.h"
#include "host/kernel/pool_stats.h"

namespace {

struct Block {
  size_t size;
  uint32_t tag;
};

struct PoolBook {
  std::mutex mutex;
  std::unordered_map<void*, Block> blocks;
  std::map<uint32_t, host::PoolCounts> counts;
  std::function<bool(size_t, uint32_t)> failureFilter;
};

PoolBook& Book() {
  static PoolBook* book = new PoolBook;  // never destroyed: threads may free during exit
  return *book;
}

}  // namespace

extern "C" PVOID ExAllocatePoolWithTag(POOL_TYPE PoolType, SIZE_T NumberOfBytes, ULONG Tag) {
  PoolBook& book = Book();
  std::lock_guard<std::mutex> lock(book.mutex);
  if (book.failureFilter && book.failureFilter(NumberOfBytes, Tag)) return nullptr;
  void* memory = std::malloc(NumberOfBytes == 0 ? 1 : NumberOfBytes);
  if (memory == nullptr) return nullptr;
  book.blocks[memory] = Block{NumberOfBytes, Tag};
  host::PoolCounts& counts = book.counts[Tag];
  ++counts.outstandingBlocks;
  counts.outstandingBytes += static_cast<int64_t>(NumberOfBytes);
  ++counts.totalAllocations;
  return memory;
}

extern "C" VOID ExFreePool(PVOID P) {
  if (P == nullptr) return;
  PoolBook& book = Book();
  {
    std::lock_guard<std::mutex> lock(book.mutex);
    auto it = book.blocks.find(P);
    if (it == book.blocks.end()) {
      // Freeing what the pool never gave out corrupts the real pool: stop at once.
      std::abort();
    }
    host::PoolCounts& counts = book.counts[it->second.tag];
    --counts.outstandingBlocks;
    counts.outstandingBytes -= static_cast<int64_t>(it->second.size);
    book.blocks.erase(it);
  }
  std::free(P);
}

namespace host {

PoolCounts GetPoolCounts(uint32_t tag) {
  PoolBook& book = Book();
  std::lock_guard<std::mutex> lock(book.mutex);
  auto it = book.counts.find(tag);
  return it == book.counts.end() ? PoolCounts{} : it->second;
}

void SetPoolFailureFilter(std::function<bool(size_t size, uint32_t tag)> fail) {
  std::lock_guard<std::mutex> lock(Book().mutex);
  Book().failureFilter = std::move(fail);
}

void ClearPoolFailureFilter() { SetPoolFailureFilter(nullptr); }

}  // namespace host
