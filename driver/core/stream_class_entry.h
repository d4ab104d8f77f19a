// The driver's entry points as the stream class sees them.
#pragma once

#include "driver/platform/stream.h"

// Size of the per-request workspace asked of the class. The driver keeps nothing in it; the value
// is what the class has always been given.
constexpr ULONG kPerRequestExtensionSize = 56;

NTSTATUS RegisterAdapter(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath);
// The one arrival callback of every device and stream request.
VOID STREAMAPI ReceivePacket(PHW_STREAM_REQUEST_BLOCK srb);
// Cancel and time-out callback: marks the request cancelled; the worker or the running handler
// completes it.
VOID STREAMAPI CancelPacket(PHW_STREAM_REQUEST_BLOCK srb);

extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath);
