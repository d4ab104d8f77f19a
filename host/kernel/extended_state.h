// Observation and fault injection for KeSaveExtendedProcessorState / KeRestoreExtendedProcessorState.
#pragma once

#include <cstdint>

namespace host {

struct ExtendedStateCounts {
  int64_t saves = 0;     // successful saves since start
  int64_t restores = 0;  // restores since start
  int64_t refused = 0;   // saves that failed
};

ExtendedStateCounts GetExtendedStateCounts();

// While set, every save fails with STATUS_INSUFFICIENT_RESOURCES (as the kernel's does when it
// cannot allocate the save area).
void SetExtendedStateSaveFails(bool fails);

}  // namespace host
