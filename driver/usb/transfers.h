// The five reusable transfers of a camera: two isochronous and two bulk video reads and the button
// read, each with its own request packet, request block and buffer, made at device start; the
// video reads' completions with their error counting, the recovery after repeated errors and the
// pause.
#pragma once

#include "driver/usb/usb_camera.h"

// UsbCamera::runState. Completions hand data to frame assembly and resubmit only while streaming.
enum RunState : LONG {
  RunIdle = 0,       // construction, stop, failed recovery
  RunStopping = 2,   // PauseStreaming
  RunStreaming = 3,  // stream start, once both video reads are out
};

// How the video reads are built and how many errors they live through.
struct VideoTransferLimits {
  static constexpr ULONG kMaxIsoPackets = 24;        // packets of one isochronous read
  static constexpr ULONG kIsoBlockBase = 152;        // isochronous request block without its packets...
  static constexpr ULONG kIsoPacketRecord = 12;      // ...plus this per packet
  static constexpr ULONG kBulkReadSize = 1024;       // bytes of one bulk video read
  static constexpr LONG kToleratedErrors = 4;        // failed completions in a row that still resubmit
  static constexpr LONG kRecoveryErrors = 6;         // from here on a failure asks for recovery
  static constexpr LONG kBurstsBeforeBulk = 3;       // isochronous error bursts that end isochronous reads
  static constexpr ULONG kDrainPollMs = 5;           // recovery's wait for the video reads to end
  // Recoveries that brought no frame: from the third in a row on, the next waits first, from 100 ms
  // doubling up to 2 s.
  static constexpr LONG kFruitlessBeforePause = 3;
  static constexpr ULONG kFirstPauseMs = 100;
  static constexpr ULONG kLongestPauseMs = 2000;
  // Isochronous reads end on the bus's schedule, one packet per millisecond whatever the camera
  // sends: none ending for this long (100-ns units) means they are stuck below the driver.
  static constexpr ULONGLONG kStuckIsoReadsTime = 500 * 10'000ULL;
};

// An interlocked read of runState: the stops set it and then look at the in-flight count, the event
// thread counts itself in and then looks at runState; with full barriers on both sides one of them
// always sees the other.
// (Exchanging 0 for 0 changes nothing and returns the value.)
inline LONG ReadRunState(UsbCamera* camera) { return InterlockedCompareExchange(&camera->runState, 0, 0); }

// The pipe the video reads of the current mode go to.
inline ULONG VideoPipeOf(const UsbCamera* camera) {
  return ReadLongAcquire(&camera->isoMode) == 1 ? VideoIsoPipe : VideoBulkPipe;
}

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
// holds, at most 24 and never more than `transfer`'s buffer takes (`buffer` is that buffer), and
// counts it in `inFlight`. Completion rules as for SubmitBulkTransfer. STATUS_INVALID_PARAMETER
// (nothing submitted, nothing counted) also for a pipe without isochronous bandwidth: a maximum
// packet size of 0, as alternate setting 0 has, or one larger than the buffer.
NTSTATUS SubmitIsoTransfer(UsbCamera* camera, TransferContext* transfer, const USBD_PIPE_INFORMATION* pipe,
                           bool directionIn, PVOID buffer, PIO_COMPLETION_ROUTINE completion, PVOID context);

// Submits one video read with its completion: an isochronous read on VideoIsoPipe or a 1,024-byte
// bulk read on VideoBulkPipe, with the pipe information as it stands now.
NTSTATUS SubmitVideoRead(UsbCamera* camera, TransferContext* transfer, bool isochronous);

// Resets the video pipe of the current mode and submits both video reads; the first failure ends it
// with its status (a read already out stays counted until it completes). Reads lost while it submits
// ask for a recovery only once both reads are out, so that no read packet goes to the USB stack twice.
NTSTATUS StartVideoTransfers(UsbCamera* camera);

// Gives back one count of videoReadsOut; the last one, while the stream runs, posts the
// transfer-error event for a recovery of the current stream.
VOID GiveBackVideoRead(UsbCamera* camera);

// Stream start: forgets the error history of the previous stream.
VOID ResetVideoErrorCounts(UsbCamera* camera);

// Event thread, after the transfer-error event, holding its own count in `inFlight`: waits for the
// video reads to end, resets the frame ring and restarts both reads: on bulk reads after three
// isochronous error bursts, or when the isochronous pipe has no bandwidth. Gives up without
// restarting when the stream stops meanwhile or the worker's request is cancelled; a restart that
// fails leaves `runState` at RunIdle.
VOID RecoverTransfers(UsbCamera* camera);

// Event thread, before a recovery and holding no count: after a few recoveries in a row that
// brought no frame, pauses before the next one, longer each time, so that a device that fails every
// read is not reset a hundred times a second. The pause ends at once when the stream stops or
// pauses. False when the stream no longer runs: then there is nothing to recover.
bool PauseBeforeRecovery(UsbCamera* camera);

// Completions stop resubmitting, a recovery pausing between attempts gives up, and the video pipe is
// aborted when any video read is out. Always succeeds.
NTSTATUS PauseStreaming(UsbCamera* camera);

// Worker, while a read waits for a frame: when isochronous video reads are out and none has ended
// for kStuckIsoReadsTime, cuts them; their completions send them out again as after any failure.
// Bulk reads are left alone: a bulk read rightly waits as long as the camera has nothing to send.
VOID WatchVideoReads(UsbCamera* camera);

// Completion routines of the video reads (USB completion context); the context is the video read's
// TransferContext. Both give the read's `inFlight` count back unless they resubmit it.
NTSTATUS IsoTransferCompletion(PDEVICE_OBJECT device, PIRP irp, PVOID context);
NTSTATUS BulkTransferCompletion(PDEVICE_OBJECT device, PIRP irp, PVOID context);
