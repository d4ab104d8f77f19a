// The store behind the driver's Rtl*Registry* calls in this process.
#pragma once

#include <functional>
#include <string_view>

#include "host/registry/registry_store.h"

namespace host {

// The caller keeps the store alive while it is set; nullptr detaches it (the Rtl calls then fail
// with STATUS_UNSUCCESSFUL). Set it before the driver starts and clear it after the driver is gone.
void SetProcessRegistry(RegistryStore* store);
RegistryStore* ProcessRegistry();

// Tests: called on the writing thread just before a value the driver writes reaches the store, so
// that a test can run another thread at exactly that point. An empty function removes it.
using RegistryWriteObserver = std::function<void(std::string_view key, const RegistryValue& value)>;
void SetRegistryWriteObserver(RegistryWriteObserver observer);
void ObserveRegistryWrite(std::string_view key, const RegistryValue& value);

}  // namespace host
