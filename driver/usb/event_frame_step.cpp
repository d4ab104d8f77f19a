// The frame step: measures the next complete frame, hands its statistics to the image control
// engine and passes the frame on to the read path.
#include "driver/imaging/image_control.h"
#include "driver/usb/engine_lock.h"
#include "driver/usb/event_steps.h"
#include "driver/usb/transfers.h"

namespace {

// The first slot that was in `from`, now in `to`; slot 0 is tried first. Null when none was.
FrameSlot* TakeSlot(FrameRing* ring, FrameSlotState from, FrameSlotState to) {
  for (FrameSlot& slot : ring->frameSlots)
    if (ChangeSlotState(&slot, from, to)) return &slot;
  return nullptr;
}

// Measures one complete frame and marks it ready for the read path.
VOID ProcessCompleteFrame(UsbCamera* camera) {
  FrameSlot* slot = TakeSlot(&camera->frameAssembly.ring, SlotComplete, SlotProcessing);
  if (slot == nullptr) return;
  const ULONG length = slot->length;
  // The trailing header (the next frame's) describes this frame's payload.
  if (length >= EventThreadTiming::kMeasuredFrameMinimum && length <= FrameBufferSize && slot->buffer != nullptr) {
    if (camera->controlStatus != nullptr)
      ParseFrameStatus(camera->controlStatus, slot->buffer + length - FrameHeaderSize);
    if (ImageControl* engine = camera->imageControl) {
      // The engine counts the frame's bytes as the bridge reports them: two more than collected.
      engine->ProcessFrame(length + 2);
      slot->parameters = engine->parameters;
      for (int i = 0; i < FrameTablePointerCount; ++i)
        slot->tables[i] = engine->parameters.tables != nullptr ? engine->parameters.tables[i] : nullptr;
    }
  }
  ChangeSlotState(slot, SlotProcessing, SlotReady);
  KeSetEvent(&camera->readWait, 0, FALSE);
}

}  // namespace

VOID RunFrameStep(UsbCamera* camera) {
  // Counted in inFlight so that stop and release wait for the step (and the engine) to finish.
  InterlockedIncrement(&camera->inFlight);
  // Cleared first: a frame completed while this one is measured is announced again, not lost.
  ClearEvent(camera, EventFrameReady);
  // A frame announced just before a stop or a start may be served after its drain: the stop or the
  // start then owns the bridge and the sensor, and the step does nothing. The count taken above and
  // the stops' interlocked store of runState make sure one side sees the other.
  if (ReadRunState(camera) == RunStreaming) {
    EngineLock lock(camera);
    if (EventPending(camera, EventControlsChanged) && camera->imageControl != nullptr) {
      // Cleared before the values are read, so a change made meanwhile is applied at the next frame.
      ClearEvent(camera, EventControlsChanged);
      RunControlStep(camera);
    }
    // The first frames after a start carry the bridge's start-up statistics: they stay complete and
    // are overwritten by assembly.
    const ULONG before =
        static_cast<ULONG>(InterlockedExchangeAdd(reinterpret_cast<volatile LONG*>(&camera->framesSinceStop), 1));
    if (before >= EventThreadTiming::kSkippedFramesAfterStop) ProcessCompleteFrame(camera);
  }
  InterlockedDecrement(&camera->inFlight);
}
