// The store behind the driver's Rtl*Registry* calls in this process.
#pragma once

#include "host/registry/registry_store.h"

namespace host {

// The caller keeps the store alive while it is set; nullptr detaches it (the Rtl calls then fail
// with STATUS_UNSUCCESSFUL). Set it before the driver starts and clear it after the driver is gone.
void SetProcessRegistry(RegistryStore* store);
RegistryStore* ProcessRegistry();

}  // namespace host
