#include "host/registry/process_registry.h"

#include <atomic>

namespace host {
namespace {

// Read from the driver's worker and event threads; set by the host before they start.
std::atomic<RegistryStore*> processRegistry{nullptr};

}  // namespace

void SetProcessRegistry(RegistryStore* store) { processRegistry.store(store, std::memory_order_release); }

RegistryStore* ProcessRegistry() { return processRegistry.load(std::memory_order_acquire); }

}  // namespace host
