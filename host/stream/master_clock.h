// Master clocks of the host: handles whose stream time follows the host clock. The class call
// StreamClassQueryMasterClockSync answers from them.
#pragma once

#include <cstdint>

#include "driver/platform/types.h"

namespace host::stream {

// A clock whose stream time is `streamTimeNow` now and advances with host::Now().
HANDLE CreateMasterClock(int64_t streamTimeNow);
// Moves the clock so that its stream time is `streamTimeNow` now.
void SetMasterClockTime(HANDLE clock, int64_t streamTimeNow);
void DestroyMasterClock(HANDLE clock);

}  // namespace host::stream
