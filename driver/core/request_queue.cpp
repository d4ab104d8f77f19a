// The request queue and its worker: one FIFO of borrowed SRBs per device, served in order by one
// thread, with reads held back while the stream is paused.
#include "driver/core/request_queue.h"

#include "driver/core/request_handlers.h"

namespace {

bool IsCancelled(PHW_STREAM_REQUEST_BLOCK srb) { return ReadRequestStatus(srb) == STATUS_CANCELLED; }

// Chooses and unlinks the request to serve: the first one that is cancelled, or not a read, or any
// one when reads are not held. Passed-over reads keep their place. Records the choice (or null) in
// currentRequest.
PHW_STREAM_REQUEST_BLOCK TakeNextRequest(CameraAdapter* adapter, bool holdReads) {
  const KIRQL irql = KeAcquireSpinLockRaiseToDpc(&adapter->queueLock);
  PHW_STREAM_REQUEST_BLOCK previous = nullptr;
  PHW_STREAM_REQUEST_BLOCK chosen = adapter->queueHead;
  while (chosen != nullptr && holdReads && chosen->Command == SRB_READ_DATA && !IsCancelled(chosen)) {
    previous = chosen;
    chosen = chosen->NextSRB;
  }
  adapter->currentRequest = chosen;
  if (chosen != nullptr) {
    if (previous == nullptr)
      adapter->queueHead = chosen->NextSRB;
    else
      previous->NextSRB = chosen->NextSRB;
    if (adapter->queueTail == chosen) adapter->queueTail = previous;
    chosen->NextSRB = nullptr;
    WriteTimeoutCounter(chosen, chosen->TimeoutOriginal);
    --adapter->queueCount;
  }
  KeReleaseSpinLock(&adapter->queueLock, irql);
  return chosen;
}

VOID Dispatch(CameraAdapter* adapter, PHW_STREAM_REQUEST_BLOCK srb) {
  const ULONG command = static_cast<ULONG>(srb->Command);
  if (command <= kLastStreamCommandRange) {
    if (IsCancelled(srb)) {
      ClearReadData(srb);
      CompleteStreamRequest(adapter, STATUS_CANCELLED);
    } else if (command < kStreamCommandCount) {
      kStreamHandlers[command](adapter);
    } else {
      // The class defines no stream codes here.
      CompleteStreamRequest(adapter, STATUS_NOT_IMPLEMENTED);
    }
  } else if (command >= kFirstDeviceCommand && command <= kLastDeviceCommand) {
    // Uninitialize is never answered as cancelled: its caller waits in ReceivePacket for the worker
    // to exit and completes it there, so it must always reach its handler.
    if (IsCancelled(srb) && command != SRB_UNINITIALIZE_DEVICE)
      CompleteDeviceRequest(adapter, STATUS_CANCELLED);
    else
      kDeviceHandlers[command - kFirstDeviceCommand](adapter);
  } else {
    CompleteDeviceRequest(adapter, STATUS_SUCCESS);
  }
}

VOID WorkerThreadRoutine(PVOID context) {
  if (context != nullptr) WorkerLoop(static_cast<CameraAdapter*>(context));
  PsTerminateSystemThread(STATUS_SUCCESS);
}

}  // namespace

NTSTATUS Enqueue(CameraAdapter* adapter, PHW_STREAM_REQUEST_BLOCK srb) {
  if (srb == nullptr) return STATUS_INVALID_PARAMETER;
  const KIRQL irql = KeAcquireSpinLockRaiseToDpc(&adapter->queueLock);
  if (adapter->queueClosed) {
    KeReleaseSpinLock(&adapter->queueLock, irql);
    return STATUS_DEVICE_NOT_CONNECTED;
  }
  if (adapter->queueTail == nullptr)
    adapter->queueHead = srb;
  else
    adapter->queueTail->NextSRB = srb;
  adapter->queueTail = srb;
  srb->NextSRB = nullptr;
  // A waiting request must not time out in the class; the worker restores the counter when it takes it.
  WriteTimeoutCounter(srb, 0);
  ++adapter->queueCount;
  KeReleaseSpinLock(&adapter->queueLock, irql);
  KeReleaseSemaphore(&adapter->workAvailable, 0, 1, FALSE);
  KeSetEvent(&adapter->queueChanged, 0, FALSE);
  return STATUS_SUCCESS;
}

NTSTATUS StartWorker(CameraAdapter* adapter) {
  HANDLE thread = nullptr;
  const NTSTATUS status =
      PsCreateSystemThread(&thread, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr, WorkerThreadRoutine, adapter);
  if (!NT_SUCCESS(status)) {
    WriteLongRelease(&adapter->workerExited, 1);
    return status;
  }
  ZwClose(thread);
  return STATUS_SUCCESS;
}

VOID WorkerLoop(CameraAdapter* adapter) {
  KeSetPriorityThread(KeGetCurrentThread(), LOW_REALTIME_PRIORITY);
  while (ReadLongAcquire(&adapter->stopWorker) == 0) {
    // Sampled once per pass, before the wait.
    const bool holdReads =
        ReadUCharAcquire(&adapter->surpriseRemoved) == 0 && ReadStreamState(adapter) == KSSTATE_PAUSE;
    KeWaitForSingleObject(&adapter->workAvailable, Executive, KernelMode, FALSE, nullptr);
    PHW_STREAM_REQUEST_BLOCK srb = TakeNextRequest(adapter, holdReads);
    if (srb == nullptr) {
      // Only held reads (or a stop request): wait for a new arrival or 100 ms, then give back the
      // count taken above, which belongs to a request still queued.
      KeClearEvent(&adapter->queueChanged);
      LARGE_INTEGER timeout;
      timeout.QuadPart = -kHeldReadPollInterval;
      KeWaitForSingleObject(&adapter->queueChanged, Executive, KernelMode, FALSE, &timeout);
      KeReleaseSemaphore(&adapter->workAvailable, 0, 1, FALSE);
      continue;
    }
    Dispatch(adapter, srb);
  }
  WriteLongRelease(&adapter->workerExited, 1);
}

VOID WaitWorkerExit(CameraAdapter* adapter) {
  while (ReadLongAcquire(&adapter->workerExited) == 0) {
    LARGE_INTEGER interval;
    interval.QuadPart = -kWorkerExitPollInterval;
    KeDelayExecutionThread(KernelMode, FALSE, &interval);
  }
  PKS_VIDEOINFOHEADER format = adapter->streamFormat[0];
  if (format != nullptr && format != &adapter->defaultVideoInfo) ExFreePool(format);
  adapter->streamFormat[0] = nullptr;
}

VOID CloseQueue(CameraAdapter* adapter) {
  const KIRQL irql = KeAcquireSpinLockRaiseToDpc(&adapter->queueLock);
  adapter->queueClosed = true;
  PHW_STREAM_REQUEST_BLOCK left = adapter->queueHead;
  adapter->queueHead = nullptr;
  adapter->queueTail = nullptr;
  adapter->queueCount = 0;
  KeReleaseSpinLock(&adapter->queueLock, irql);
  // Completed outside the lock: after its notification a request belongs to the class again.
  while (left != nullptr) {
    PHW_STREAM_REQUEST_BLOCK next = left->NextSRB;
    left->NextSRB = nullptr;
    WriteTimeoutCounter(left, left->TimeoutOriginal);
    CompleteUnserved(left);
    left = next;
  }
}

NTSTATUS CurrentRequestStatus(CameraAdapter* adapter) {
  PHW_STREAM_REQUEST_BLOCK srb = adapter->currentRequest;
  if (srb == nullptr) return STATUS_UNSUCCESSFUL;
  return ReadRequestStatus(srb);
}
