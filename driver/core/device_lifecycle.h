// The driver-wide counters of initialized devices, shared by every camera of the driver. The
// request handlers themselves are declared with the other handlers (request_handlers.h).
#pragma once

#include "driver/platform/types.h"

// Bridge chips as the registry counts them: "QX20P", "QX25", "QX40", "QX30".
constexpr ULONG kBridgeChipCount = 4;

struct LifecycleCounters {
  volatile LONG liveInstances;    // initialized and not yet uninitialized
  volatile LONG instanceCounter;  // raised at every successful initialization, never lowered
  volatile LONG variantCount[kBridgeChipCount];
};

// The counters of the loaded driver. They start at zero when the driver loads.
LifecycleCounters* DriverLifecycleCounters();
// Back to the state of a freshly loaded driver (for a host that loads the driver more than once
// in one process). No device may be initialized.
VOID ResetLifecycleCounters();

// The counter (0..3) and registry name of a bridge variant code; -1 and null for an unknown code.
LONG BridgeChipOfVariant(LONG bridgeVariant);
PCWSTR BridgeChipName(LONG chip);
