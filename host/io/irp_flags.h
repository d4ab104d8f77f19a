// Flags the I/O manager keeps in IRP::Flags. The first three carry the kit's values; the last marks
// a packet the I/O manager built itself and frees at completion.
#pragma once

#include "driver/platform/types.h"

namespace host::io {

constexpr ULONG kIrpBufferedIo = 0x00000010;
constexpr ULONG kIrpDeallocateBuffer = 0x00000020;
constexpr ULONG kIrpInputOperation = 0x00000040;
constexpr ULONG kIrpOwnedByIoManager = 0x40000000;

// Set in a stack location's Control by IoMarkIrpPending.
constexpr UCHAR kSlPendingReturned = 0x01;

// Status of a request that no dispatch routine takes (the kit's STATUS_INVALID_DEVICE_REQUEST).
constexpr NTSTATUS kStatusInvalidDeviceRequest = static_cast<NTSTATUS>(0xC0000010L);

// IRP::Type and DEVICE_OBJECT::Type / DRIVER_OBJECT::Type, as the kernel numbers its objects.
constexpr SHORT kIoTypeDevice = 3;
constexpr SHORT kIoTypeDriver = 4;
constexpr SHORT kIoTypeIrp = 6;

}  // namespace host::io
