// The five reusable transfers of a camera: two isochronous and two bulk video reads and the button
// read, each with its own request packet, request block and buffer, made at device start.
#pragma once

#include "driver/usb/usb_camera.h"

// Allocates the packets, request blocks and buffers of all five transfers.
// STATUS_INSUFFICIENT_RESOURCES when any is missing; what was allocated stays for FreeTransfers.
NTSTATUS AllocateTransfers(UsbCamera* camera);
// Releases them; transfers must no longer be in flight.
VOID FreeTransfers(UsbCamera* camera);

// Submits a bulk or interrupt read (or write) on `pipe` and counts it in `inFlight` while the USB
// stack holds it. The completion routine must give the count back (InterlockedDecrement) unless it
// resubmits, and must return STATUS_MORE_PROCESSING_REQUIRED: the packet stays with the camera.
// STATUS_INVALID_PARAMETER (nothing submitted, nothing counted) when an argument is missing.
NTSTATUS SubmitBulkTransfer(UsbCamera* camera, TransferContext* transfer, const USBD_PIPE_INFORMATION* pipe,
                            bool directionIn, PVOID buffer, ULONG length, PIO_COMPLETION_ROUTINE completion,
                            PVOID context);
