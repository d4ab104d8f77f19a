#include "driver/usb/frame_ring.h"

NTSTATUS AllocateFrameRing(FrameRing* ring) {
  NTSTATUS status = STATUS_SUCCESS;
  for (FrameSlot& slot : ring->frameSlots) {
    slot.buffer = static_cast<PUCHAR>(ExAllocatePoolWithTag(NonPagedPool, FrameBufferSize, ORB_POOL_TAG));
    slot.length = 0;
    WriteLongRelease(&slot.state, SlotFree);
    if (slot.buffer == nullptr) status = STATUS_INSUFFICIENT_RESOURCES;
  }
  ring->fillingSlot = nullptr;
  return status;
}

VOID FreeFrameRing(FrameRing* ring) {
  for (FrameSlot& slot : ring->frameSlots) {
    if (slot.buffer != nullptr) ExFreePool(slot.buffer);
    slot.buffer = nullptr;
    slot.length = 0;
    WriteLongRelease(&slot.state, SlotFree);
  }
  ring->fillingSlot = nullptr;
}

FrameSlot* AcquireFillSlot(FrameRing* ring, FrameSlot* justCompleted) {
  // Older frames nobody has taken yet are overwritten rather than stalling the stream: the event
  // thread's unseen frames before the processed ones no reader has asked for. The frame that has
  // just been completed is the newest of all, so it is given up only when the other slot is held.
  constexpr FrameSlotState kTakeable[] = {SlotFree, SlotComplete, SlotReady};
  for (FrameSlotState from : kTakeable) {
    for (FrameSlot& slot : ring->frameSlots) {
      if (&slot != justCompleted && slot.buffer != nullptr && ChangeSlotState(&slot, from, SlotFilling)) return &slot;
    }
  }
  if (justCompleted != nullptr && ChangeSlotState(justCompleted, SlotComplete, SlotFilling)) return justCompleted;
  return nullptr;
}

VOID ResetFrameRing(FrameRing* ring) {
  // A slot the read path is copying out stays its own: it frees it when done. Taking it for filling
  // would write the next frame into the picture being copied.
  for (FrameSlot& slot : ring->frameSlots) {
    for (;;) {
      const LONG state = ReadLongAcquire(&slot.state);
      if (state == SlotReading || InterlockedCompareExchange(&slot.state, SlotFree, state) == state) break;
    }
  }
  ring->fillingSlot = AcquireFillSlot(ring);
  if (ring->fillingSlot != nullptr) ring->fillingSlot->length = 0;
}
