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

// Submits an isochronous read (or write) of as many packets as the pipe's maximum transfer size
// holds, at most 24, and counts it in `inFlight`. Completion rules as for SubmitBulkTransfer.
NTSTATUS SubmitIsoTransfer(UsbCamera* camera, TransferContext* transfer, const USBD_PIPE_INFORMATION* pipe,
                           bool directionIn, PVOID buffer, PIO_COMPLETION_ROUTINE completion, PVOID context);
// Resets the video pipe of the current mode and submits both video reads.
NTSTATUS StartVideoTransfers(UsbCamera* camera);
// Event thread: after repeated transfer errors, drains, resets the ring and restarts both reads
// (on bulk after three isochronous error bursts).
VOID RecoverTransfers(UsbCamera* camera);
// Completions stop resubmitting; the video pipe is aborted when video reads are out. Always succeeds.
NTSTATUS PauseStreaming(UsbCamera* camera);
