// One of the camera's two frame buffers and the states it passes through between frame assembly
// (USB completion context), the event thread and the read path (worker thread).
#pragma once

#include "driver/decode/frame_decoder.h"
#include "driver/imaging/frame_parameters.h"
#include "driver/platform/kernel.h"

// Size of each slot's buffer: the largest frame the bridge can send at 1280 x 960, with both headers.
constexpr ULONG FrameBufferSize = 618496;
constexpr ULONG FrameSlotCount = 2;

// Slot states. The values are the ones the event thread and the read path exchange; a slot's state
// changes only by an atomic exchange, so that assembly, the event thread and the read path never
// take the same slot.
enum FrameSlotState : LONG {
  SlotFree = 0,        // empty
  SlotFilling = 1,     // being filled by frame assembly (at most one slot)
  SlotReading = 2,     // the read path is copying it out
  SlotProcessing = 3,  // the event thread is measuring it
  SlotComplete = 4,    // complete, not yet seen by the event thread
  SlotReady = 5,       // processed; may be delivered to a read request
};

// A completed frame holds the 56-byte header that opened it, its payload and the 56-byte header of
// the next frame; `length` counts all three. The trailing header describes the payload.
//
// `buffer` and `length` belong to whoever moved the slot into its current state: the exchange that
// takes the slot orders the reads after the writes of the previous owner.
struct FrameSlot {
  volatile LONG state;  // FrameSlotState
  PUCHAR buffer;        // FrameBufferSize bytes, from device start to device release
  ULONG length;
  // The engine's record for this frame, copied by the event thread while it holds the slot
  // (SlotProcessing); the read path takes the hold flag and table pointers from it.
  FrameParameters parameters;
  // The quantization tables the frame was coded with, copied with the record: the engine switches
  // its bank pointers on its own thread while a reader decodes.
  const UCHAR* tables[FrameTablePointerCount];
};

// Moves `slot` from `from` to `to` if it is in `from`; false when another context holds it.
inline bool ChangeSlotState(FrameSlot* slot, FrameSlotState from, FrameSlotState to) {
  return InterlockedCompareExchange(&slot->state, to, from) == from;
}

inline FrameSlotState ReadSlotState(const FrameSlot* slot) {
  return static_cast<FrameSlotState>(ReadLongAcquire(&slot->state));
}
