// Observation and fault injection for the pool (ExAllocatePoolWithTag / ExFreePool).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace host {

struct PoolCounts {
  int64_t outstandingBlocks = 0;  // allocated and not yet freed
  int64_t outstandingBytes = 0;
  int64_t totalAllocations = 0;  // every successful allocation since start
};

PoolCounts GetPoolCounts(uint32_t tag);

// While set, an allocation for which `fail(size, tag)` returns true fails (returns null).
void SetPoolFailureFilter(std::function<bool(size_t size, uint32_t tag)> fail);
void ClearPoolFailureFilter();

}  // namespace host
