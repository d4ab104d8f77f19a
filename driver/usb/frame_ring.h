// The two-slot frame ring: which slot frame assembly fills next, and the reset that empties it.
#pragma once

#include "driver/usb/frame_slot.h"

struct FrameRing {
  FrameSlot frameSlots[FrameSlotCount];
  // The slot frame assembly is filling, or null while no slot could be had. Touched only by frame
  // assembly (completion context) and by the ring reset, which runs while no video transfer is in
  // flight.
  FrameSlot* fillingSlot;
};

// Allocates the slot buffers (non-paged pool). STATUS_INSUFFICIENT_RESOURCES when one is missing;
// what was allocated stays for FreeFrameRing.
NTSTATUS AllocateFrameRing(FrameRing* ring);
// Releases the slot buffers; no transfer may be in flight and no reader may hold a slot.
VOID FreeFrameRing(FrameRing* ring);

// Takes a slot for filling: a free slot first, else a complete frame the event thread has not taken,
// else a ready frame no reader has taken, each searched from slot 0. `justCompleted`, the frame that
// assembly has just handed over, is taken only when no other slot can be, so that the newest frame
// is the one kept. Null when the event thread and the read path hold both slots. Completion context
// or any thread.
FrameSlot* AcquireFillSlot(FrameRing* ring, FrameSlot* justCompleted = nullptr);

// Frees both slots, except one the read path is copying out, and takes one to fill, empty. Run only
// while no video transfer is in flight (stream start, transfer recovery).
VOID ResetFrameRing(FrameRing* ring);
