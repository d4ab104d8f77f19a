// Frame assembly: finds the bridge's start markers in the video byte stream and collects each frame
// in a slot of the frame ring. A pure function of the bytes handed in and the assembler's state; it
// knows nothing about transfers, and announces finished frames through `frameReady`.
#pragma once

#include "driver/usb/frame_ring.h"
#include "driver/usb/frame_status.h"

// The bridge's video stream: every frame opens with the start marker and a status header.
struct VideoStreamFormat {
  static constexpr UCHAR kStartMarker[6] = {0xFF, 0xFF, 0x00, 0xC4, 0xC4, 0x96};
  static constexpr ULONG kMarkerSize = 6;
  static constexpr ULONG kHeaderSize = FrameHeaderSize;  // 56
  // A marker is judged only once its header is there and a second marker starting anywhere inside
  // that header (the bridge can emit a false start) could be seen whole: 6 + 56 + 6 bytes.
  static constexpr ULONG kScanWindow = kMarkerSize + kHeaderSize + kMarkerSize;  // 68
  static constexpr ULONG kCarryBufferSize = 4096;
};

// Called in the completion context each time a slot becomes SlotComplete; it must only post the
// event (set the frame-ready bit atomically, release the event semaphore).
typedef VOID (*FrameReadyRoutine)(PVOID context);

// Running counts since allocation, for tools and tests; updated atomically from the completion
// context, read from anywhere.
struct FrameAssemblyCounters {
  volatile LONG framesCompleted;     // slots moved to SlotComplete
  volatile LONG framesOversized;     // frames discarded for growing past FrameBufferSize
  volatile LONG headersWithoutSlot;  // headers that found both slots held by the event thread and reader
  volatile LONG falseStarts;         // markers followed by another marker inside their header
  volatile LONG bytesDropped;        // bytes outside any frame (before the first header, no slot, false starts)
};

// Everything frame assembly keeps per camera. The ring's slot states are shared with the event thread
// and the read path; the rest is touched only by AssembleVideoData (the two video transfers complete
// one after the other) and by ResetFrameAssembly while no video transfer is in flight.
struct FrameAssembler {
  FrameRing ring;
  PUCHAR carryBuffer;  // VideoStreamFormat::kCarryBufferSize bytes: the unjudged tail of the stream
  ULONG carryLength;
  FrameReadyRoutine frameReady;
  PVOID frameReadyContext;
  FrameAssemblyCounters counters;
};

// Allocates the slot buffers and the carry buffer (device start) and sets the frame-ready routine.
// STATUS_INSUFFICIENT_RESOURCES when any buffer is missing; what was allocated stays for
// FreeFrameAssembler.
NTSTATUS AllocateFrameAssembler(FrameAssembler* assembler, FrameReadyRoutine frameReady, PVOID context);
// Releases the buffers (device release); safe to call more than once.
VOID FreeFrameAssembler(FrameAssembler* assembler);

// The ring reset: frees both slots, takes one to fill and forgets the carried bytes. Stream start and
// transfer recovery, while no video transfer is in flight.
VOID ResetFrameAssembly(FrameAssembler* assembler);

// Hands one chunk of the video stream (one isochronous packet or one bulk read) to assembly.
// Completion context. STATUS_INVALID_PARAMETER for missing data, a zero count or an assembler without
// buffers; otherwise success: damaged or oversized frames are dropped, never reported. Chunks of any
// size are accepted.
NTSTATUS AssembleVideoData(FrameAssembler* assembler, const UCHAR* data, ULONG count);
