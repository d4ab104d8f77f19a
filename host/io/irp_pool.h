// Pool tags of the I/O manager's own allocations, so that tests can count request packets and
// buffered-I/O copies apart from the driver's blocks.
#pragma once

#include <cstdint>

namespace host::io {

// The bytes "Irp " in memory order: request packets from IoAllocateIrp and IoBuildDeviceIoControlRequest.
constexpr uint32_t kIrpPoolTag = 0x20707249;
// The bytes "IoBf" in memory order: system buffers of buffered device-control requests.
constexpr uint32_t kSystemBufferPoolTag = 0x66426F49;

}  // namespace host::io
