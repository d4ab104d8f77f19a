#include "host/registry/process_registry.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace host {
namespace {

// Read from the driver's worker and event threads; set by the host before they start.
std::atomic<RegistryStore*> processRegistry{nullptr};

std::mutex observerMutex;
std::shared_ptr<const RegistryWriteObserver> observer;  // guarded by observerMutex

}  // namespace

void SetProcessRegistry(RegistryStore* store) { processRegistry.store(store, std::memory_order_release); }

RegistryStore* ProcessRegistry() { return processRegistry.load(std::memory_order_acquire); }

void SetRegistryWriteObserver(RegistryWriteObserver function) {
  std::lock_guard<std::mutex> lock(observerMutex);
  observer = function ? std::make_shared<const RegistryWriteObserver>(std::move(function)) : nullptr;
}

void ObserveRegistryWrite(std::string_view key, const RegistryValue& value) {
  std::shared_ptr<const RegistryWriteObserver> current;
  {
    std::lock_guard<std::mutex> lock(observerMutex);
    current = observer;
  }
  if (current) (*current)(key, value);  // outside the lock: the observer may block
}

}  // namespace host
