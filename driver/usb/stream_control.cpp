// Stream start and stop, the stop on removal, the release of the camera's resources, and the read
// path that decodes the next ready frame into a read request's buffer.
//
// Everything here runs on the request worker, except that release and the stops coordinate with the
// event thread (eventSemaphore, eventFlags, the end request) and with the USB completions (inFlight),
// always by polling, never by holding a lock.
#include "driver/usb/stream_control.h"

#include "driver/core/control_application.h"
#include "driver/core/control_values.h"
#include "driver/core/device_extension.h"
#include "driver/core/settings_store.h"
#include "driver/decode/frame_decoder.h"
#include "driver/usb/black_picture.h"
#include "driver/usb/engine_lock.h"
#include "driver/usb/event_thread.h"
#include "driver/usb/frame_status.h"
#include "driver/usb/stream_engines.h"
#include "driver/usb/transfers.h"

namespace {

// Polling steps of the waits (ms).
constexpr ULONG kDrainPollMs = 50;
constexpr ULONG kStartPollMs = 5;
constexpr ULONG kReleasePollMs = 5;

// Bridge register 0x01 := 0x0E parks the bridge when the stream stops.
constexpr USHORT kIdleRegister = 0x01;
constexpr UCHAR kIdleValue = 0x0E;
constexpr UCHAR kRequestWriteRegister = 0x08;

// The read path copies a frame (leading header, payload, trailing header) so that the leading header
// ends where the template ends: the payload starts at FramePayloadOffset.
constexpr ULONG kFrameCopyOffset = FramePayloadOffset - FrameHeaderSize;  // 533
static_assert(kFrameCopyOffset == 533, "leading header right before the payload");
// A frame must hold more than its two headers to carry any picture.
constexpr ULONG kMinimumDeliveredLength = 2 * FrameHeaderSize + 1;  // 113
// The event thread measures frames from the third frame-ready event after a stop on; the read path
// delivers from the fourth, when exposure has seen a frame of the new stream.
constexpr LONG kFramesBeforeDelivery = 4;

// Waits for a ready frame: a first read allows many, a read into the buffer of the previous read
// (an application that re-reads at once) only two.
constexpr LONG kFirstReadAttempts = 50;
constexpr LONG kSameBufferAttempts = 2;
constexpr LONG kReadAttempts = 50;
constexpr LONGLONG kFallbackWaitInterval = 333'333;  // one frame at 30 frames per second

constexpr USHORT kI420BitCount = 12;
constexpr USHORT kRgbBitCount = 24;

// The event thread counts frames since the stop; the read path and the stops use the same count.
LONG volatile* FramesSinceStop(UsbCamera* camera) {
  return reinterpret_cast<LONG volatile*>(&camera->framesSinceStop);
}

// Waits in steps of `pollMs` until no transfer is in flight; false when the worker's request was
// cancelled meanwhile.
bool DrainTransfers(UsbCamera* camera, ULONG pollMs) {
  while (ReadLongAcquire(&camera->inFlight) > 0) {
    SleepMilliseconds(pollMs);
    if (camera->TakeWorkerCancel()) return false;
  }
  return true;
}

// What both stops do first: completions stop resubmitting, the button read and any video reads are
// aborted and the frame count restarts.
VOID HaltTransfers(UsbCamera* camera) {
  // Interlocked: the drain that follows reads the in-flight count, and an event-thread step that
  // counted itself in before this store must be waited for, one that counts itself in after it must
  // see the stream stopped.
  InterlockedExchange(&camera->runState, RunIdle);
  KeSetEvent(&camera->recoveryWake, 0, FALSE);
  camera->AbortPipe(0, ButtonPipe);
  // Any video read still out, even one: a read the device never answers would hold the drain.
  if (ReadLongAcquire(&camera->videoReadsOut) > 0) camera->AbortPipe(0, VideoPipeOf(camera));
  WriteLongRelease(FramesSinceStop(camera), 0);
}

// After the drain, both stops return the snapshot state to idle (the event thread's machine owns it
// otherwise): an arming the machine began before the stop has written its value by then.
VOID ResetSnapshotState(UsbCamera* camera) {
  WriteLongRelease(&camera->snapshotState, 0);
  WriteSnapShotState(camera);
}

// Raised for the whole start, so that the idle power-saving pulses leave the bridge alone.
class PowerSaveHold {
 public:
  explicit PowerSaveHold(UsbCamera* camera) : camera_(camera) { InterlockedIncrement(&camera_->powerSaveHold); }
  ~PowerSaveHold() { InterlockedDecrement(&camera_->powerSaveHold); }
  PowerSaveHold(const PowerSaveHold&) = delete;
  PowerSaveHold& operator=(const PowerSaveHold&) = delete;

 private:
  UsbCamera* camera_;
};

// The alternate setting of interface 0 to stream on: the highest the bus grants from the first
// candidate down, bulk (setting 0) when none is granted. Returns the setting reached, -1 when there
// was no candidate at all (a device with a single setting and automatic choice).
LONG ChooseBandwidth(UsbCamera* camera) {
  const LONG count = static_cast<LONG>(camera->CountAlternateSettings(0));
  const LONG requested = camera->settings[kUsbBandWidth];
  LONG candidate;
  if (camera->settings[kUsbBandWidthAuto] != 0) {
    // The automatic choice starts one below the highest setting.
    candidate = count - 2;
  } else {
    candidate = requested >= 1 && requested <= count ? requested : 0;
  }
  LONG alternate = candidate;
  for (; alternate >= 0; --alternate) {
    const NTSTATUS status = camera->SelectAlternateSetting(static_cast<ULONG>(alternate), 0);
    if (alternate == 0) {
      // Setting 0 has no isochronous bandwidth: the bulk pipe carries the video.
      camera->isoMode = 0;
      break;
    }
    if (NT_SUCCESS(status)) {
      camera->isoMode = 1;
      break;
    }
  }
  return alternate;
}

// Takes a processed frame for reading, slot 0 first. A frame that cannot be a picture (its two
// headers and nothing more) or that comes before exposure has settled on the new stream is freed
// and reported as none.
FrameSlot* TakeReadyFrame(UsbCamera* camera) {
  for (FrameSlot& slot : camera->frameAssembly.ring.frameSlots) {
    if (!ChangeSlotState(&slot, SlotReady, SlotReading)) continue;
    if (slot.length < kMinimumDeliveredLength || slot.length > FrameBufferSize ||
        ReadLongAcquire(FramesSinceStop(camera)) < kFramesBeforeDelivery) {
      ChangeSlotState(&slot, SlotReading, SlotFree);
      return nullptr;
    }
    return &slot;
  }
  return nullptr;
}

// Waits up to `attempts` times `waitInterval` for a frame the read path may take.
FrameSlot* WaitForReadyFrame(UsbCamera* camera, LONG attempts, LONGLONG waitInterval) {
  for (;;) {
    FrameSlot* slot = TakeReadyFrame(camera);
    if (slot != nullptr || attempts <= 0) return slot;
    --attempts;
    WatchVideoReads(camera);
    // Reset before the wait, so a frame that becomes ready during it ends the wait early.
    KeResetEvent(&camera->readWait);
    LARGE_INTEGER timeout;
    timeout.QuadPart = -waitInterval;
    KeWaitForSingleObject(&camera->readWait, Executive, KernelMode, FALSE, &timeout);
  }
}

// The decoder writes the output size and pixel type the stream was started with; a format whose
// image is smaller than that would be overrun.
bool FormatHoldsOutput(const UsbCamera* camera, const KS_VIDEOINFOHEADER* format) {
  // The decoder writes the pixel type it was started for, whatever the read's format says.
  const bool rgbOutput = camera->tuning.shell[ControlTuningWord::kShellRgbOutput] == 1;
  if (rgbOutput != (format->bmiHeader.biBitCount == kRgbBitCount)) return false;
  const SIZE_T pixels = static_cast<SIZE_T>(camera->outputWidth) * static_cast<SIZE_T>(camera->outputHeight);
  const SIZE_T needed = rgbOutput ? pixels * 3 : pixels * 3 / 2;
  return camera->outputWidth > 0 && camera->outputHeight > 0 && format->bmiHeader.biSizeImage >= needed;
}

// The quantization tables the frame was coded with, as the event thread copied them into the slot;
// a frame it did not measure uses the engine's current ones.
VOID CopyTablePointers(const UsbCamera* camera, const FrameSlot* slot, const UCHAR** tables) {
  const UCHAR* const* source = slot->parameters.tables != nullptr ? slot->tables : EngineTablePointers(camera);
  for (int i = 0; i < FrameTablePointerCount; ++i) tables[i] = source != nullptr ? source[i] : nullptr;
}

}  // namespace

VOID FillBlackPicture(PVOID buffer, const KS_VIDEOINFOHEADER* format) {
  const SIZE_T size = format->bmiHeader.biSizeImage;
  auto* bytes = static_cast<PUCHAR>(buffer);
  if (format->bmiHeader.biBitCount == kI420BitCount) {
    // A full-size luminance plane, then the two quarter-size chroma planes.
    const SIZE_T luminance = 2 * size / 3;
    FillBlackI420(bytes, luminance, size - luminance);
  } else {
    __builtin_memset(bytes, 0, size);
  }
}

NTSTATUS StartStreaming(UsbCamera* camera, PKS_VIDEOINFOHEADER format) {
  if (camera == nullptr || format == nullptr) return STATUS_UNSUCCESSFUL;
  // While the registry command channel serves the configuration memory, the sensor bus is its: a
  // stream would interleave its own bus traffic with the channel's transactions.
  if (camera->deviceExtension != nullptr && camera->deviceExtension->apInterfaceEnable != 0)
    return STATUS_UNSUCCESSFUL;
  PowerSaveHold hold(camera);

  bool engineCreated = false;
  if (!CreateStreamingObjects(camera, &engineCreated)) return STATUS_UNSUCCESSFUL;
  BlankIntermediatePicture(camera);

  // A button re-arm the event thread still has to do would submit into the abort below. A thread
  // that has ended serves nothing more: then there is nothing to wait for.
  while ((ReadLongAcquire(&camera->eventFlags) & EventButtonRearm) != 0 &&
         ReadLongAcquire(&camera->threadRunning) != 0) {
    SleepMilliseconds(kStartPollMs);
  }
  camera->AbortPipe(0, ButtonPipe);
  if (!DrainTransfers(camera, kStartPollMs)) return STATUS_UNSUCCESSFUL;

  const LONG alternate = ChooseBandwidth(camera);
  camera->settings[kUsbBandWidth] = alternate;
  camera->tuning.asic[ControlTuningWord::kAsicBandWidth] = static_cast<ULONG>(alternate);

  NTSTATUS status = ApplyAllSettings(camera, format, engineCreated);
  if (!NT_SUCCESS(status)) return status;
  status = ArmButtonTransfer(camera);
  if (!NT_SUCCESS(status)) return status;

  ResetFrameAssembly(&camera->frameAssembly);
  ResetVideoErrorCounts(camera);
  camera->fruitlessRecoveries = 0;
  camera->watchedSince = 0;  // the watch on stuck reads starts over with this stream's
  KeResetEvent(&camera->recoveryWake);
  // A new start before the run state: a recovery that sees this stream running also sees that it
  // was not asked for by it.
  InterlockedIncrement(&camera->streamGeneration);
  // Streaming before the reads go out: a read that completes at once must be resubmitted, not end.
  InterlockedExchange(&camera->runState, RunStreaming);
  status = StartVideoTransfers(camera);
  if (!NT_SUCCESS(status)) {
    // A read that did go out ends with its next completion.
    InterlockedExchange(&camera->runState, RunIdle);
    return status;
  }

  {
    // Frame steps run from here on.
    EngineLock lock(camera);
    StartEngineCapture(camera);
  }
  KeReleaseSemaphore(&camera->eventSemaphore, 0, 1, FALSE);
  return STATUS_SUCCESS;
}

NTSTATUS StopStreaming(UsbCamera* camera, bool suspendOnly) {
  WriteLongRelease(&camera->buttonHold, suspendOnly ? 1 : 0);
  HaltTransfers(camera);
  camera->isoMode = 1;
  const NTSTATUS drained = DrainTransfers(camera, kDrainPollMs) ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
  ResetSnapshotState(camera);

  StopEngine(camera, camera->deviceExtension != nullptr && camera->deviceExtension->powerSavingMode != 0);
  if (suspendOnly) return drained;

  camera->SelectAlternateSetting(0, 0);
  UCHAR idle = kIdleValue;
  camera->VendorRequest(URB_FUNCTION_VENDOR_INTERFACE, false, kRequestWriteRegister, kIdleRegister, 0, &idle, 1);
  // A read the USB stack holds on to is armed: the stop succeeded.
  const NTSTATUS armed = ArmButtonTransfer(camera);
  return NT_SUCCESS(armed) ? STATUS_SUCCESS : armed;
}

VOID StopOnRemoval(UsbCamera* camera) {
  HaltTransfers(camera);
  DrainTransfers(camera, kDrainPollMs);
  ResetSnapshotState(camera);
}

VOID ReleaseStreaming(UsbCamera* camera) {
  if (ReadLongAcquire(&camera->threadRunning) != 0) {
    WriteLongRelease(&camera->threadEndRequest, 1);
    KeReleaseSemaphore(&camera->eventSemaphore, 0, 1, FALSE);
    while (ReadLongAcquire(&camera->threadRunning) != 0) SleepMilliseconds(kReleasePollMs);
  }

  FreeFrameAssembler(&camera->frameAssembly);
  FreeTransfers(camera);
  if (camera->intermediatePicture != nullptr) ExFreePool(camera->intermediatePicture);
  camera->intermediatePicture = nullptr;
  if (camera->workBuffer != nullptr) ExFreePool(camera->workBuffer);
  camera->workBuffer = nullptr;
  camera->lastOutput = nullptr;

  // The ending thread clears the flags it leaves unserved; with no thread alive nothing serves them
  // any more, so a flag left behind is dropped rather than waited for.
  WriteLongRelease(&camera->eventFlags, 0);
  DestroyStreamingEngines(camera);
  // The statuses (which the engine pointed to) and the configuration.
  camera->ReleaseDeviceResources();
}

NTSTATUS FillReadBuffer(UsbCamera* camera, PVOID buffer, PKS_VIDEOINFOHEADER format, LONGLONG waitInterval,
                        bool firstFrame) {
  if (camera == nullptr || camera->decoder == nullptr || camera->workBuffer == nullptr ||
      camera->intermediatePicture == nullptr || camera->decodeStatus == nullptr) {
    return STATUS_UNSUCCESSFUL;
  }
  if (buffer == nullptr || format == nullptr || !FormatHoldsOutput(camera, format)) return STATUS_UNSUCCESSFUL;
  if (waitInterval <= 0) waitInterval = kFallbackWaitInterval;

  if (firstFrame) camera->lastOutput = nullptr;
  const LONG passes = firstFrame ? 2 : 1;
  const PVOID previousOutput = camera->lastOutput;
  camera->lastOutput = buffer;
  const LONG attempts = firstFrame ? kFirstReadAttempts : (buffer == previousOutput ? kSameBufferAttempts : kReadAttempts);
  // A first read passes over frames the bridge marked as skipped; a device that sends nothing else
  // must not hold the worker forever.
  LONG uncountedPassesLeft = kFirstReadAttempts;

  for (LONG passesDone = 0; passesDone < passes;) {
    FrameSlot* slot = WaitForReadyFrame(camera, attempts, waitInterval);
    if (slot == nullptr) {
      if (firstFrame) FillBlackPicture(buffer, format);
      return STATUS_UNSUCCESSFUL;
    }

    // A hold keeps the picture the buffer shows, which only the buffer the last picture went into
    // does: any other would be delivered with bytes this driver never wrote.
    const LONG hold = firstFrame || buffer != previousOutput ? 0 : slot->parameters.hold;
    // After a scan that failed, the decoder has no picture to put out ahead of this frame's.
    LONG previousFailed = 0;
    GetDecodeResult(camera->decoder, nullptr, &previousFailed);
    const UCHAR* tables[FrameTablePointerCount];
    CopyTablePointers(camera, slot, tables);
    const ULONG length = slot->length;
    // The trailing header describes the payload before it.
    ParseFrameStatus(camera->decodeStatus, slot->buffer + length - FrameHeaderSize);
    __builtin_memcpy(camera->workBuffer + kFrameCopyOffset, slot->buffer, length);
    ChangeSlotState(slot, SlotReading, SlotFree);

    BindFrame(camera->decoder, static_cast<LONG>(length) + 2, camera->workBuffer, camera->intermediatePicture,
              static_cast<UCHAR*>(buffer), tables);
    DecodeFrame(camera->decoder, hold);

    LONG skipped = 0;
    LONG failed = 0;
    GetFrameCounts(camera->decoder, &skipped, &failed);
    if (static_cast<ULONG>(failed) != camera->lastFailedCount) {
      camera->lastFailedCount = static_cast<ULONG>(failed);
      return STATUS_UNSUCCESSFUL;
    }

    ULONG codedLength = 0;
    LONG decodeFailed = 0;
    GetDecodeResult(camera->decoder, &codedLength, &decodeFailed);
    // A later read with nothing put out gives the picture it has just decoded instead (the next read
    // shows it again), so that it never delivers a buffer it did not write; a skipped frame after a
    // failed one has no picture either, and the read waits for another frame.
    const bool counts = firstFrame ? camera->decodeStatus->values[FrameStatus::skipFrame] == 0 && decodeFailed == 0
                                   : hold != 0 || previousFailed == 0 || ConvertDecodedPicture(camera->decoder);
    if (counts) {
      ++passesDone;
    } else if (--uncountedPassesLeft <= 0) {
      FillBlackPicture(buffer, format);
      return STATUS_UNSUCCESSFUL;
    }
  }

  if (ReadLongAcquire(&camera->snapshotRequested) != 0) WriteSnapshotFile(camera, buffer, format);
  return STATUS_SUCCESS;
}
