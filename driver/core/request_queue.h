// The per-device request queue, its worker thread, and the completion routines every handler uses.
#pragma once

#include "driver/core/camera_adapter.h"
#include "driver/core/device_extension.h"

// Hold rule poll: a pass that finds only held reads waits this long for a new request (100 ms).
constexpr LONGLONG kHeldReadPollInterval = 1'000'000;
// Poll interval while waiting for the worker to exit (5 ms).
constexpr LONGLONG kWorkerExitPollInterval = 50'000;

// Appends a request; STATUS_INVALID_PARAMETER for a null SRB, STATUS_DEVICE_NOT_CONNECTED (nothing
// queued) once the queue is closed.
NTSTATUS Enqueue(CameraAdapter* adapter, PHW_STREAM_REQUEST_BLOCK srb);
// After the worker has exited: closes the queue and answers every request still in it as one that
// arrives without a device (CompleteUnserved).
VOID CloseQueue(CameraAdapter* adapter);
// Answers a request no worker will serve, on the caller's thread: closing a stream succeeds, nothing
// else does. Stream requests go back through the stream notification, the others through the
// device notification.
VOID CompleteUnserved(PHW_STREAM_REQUEST_BLOCK srb);
// Starts the worker thread; on failure the adapter has none and workerExited is set.
NTSTATUS StartWorker(CameraAdapter* adapter);
// Runs on the worker thread until stopWorker is set.
VOID WorkerLoop(CameraAdapter* adapter);
// Blocks the caller, 5 ms at a time, until the worker has exited; then frees the format copy.
VOID WaitWorkerExit(CameraAdapter* adapter);
// The current request's status, or STATUS_UNSUCCESSFUL when there is none.
NTSTATUS CurrentRequestStatus(CameraAdapter* adapter);

// Completion of currentRequest: set its status, decrement busyCount, notify the class. Each returns
// the status it set, or STATUS_UNSUCCESSFUL without effect when there is no current request.
NTSTATUS CompleteDeviceRequest(CameraAdapter* adapter, NTSTATUS status);
NTSTATUS CompleteStreamRequest(CameraAdapter* adapter, NTSTATUS status);
NTSTATUS CompleteCurrentStreamRequest(CameraAdapter* adapter, NTSTATUS status);
// The same for a given request, on any thread: the worker's current one or one no worker serves.
NTSTATUS CompleteDeviceSrb(PHW_STREAM_REQUEST_BLOCK srb, NTSTATUS status);
NTSTATUS CompleteStreamSrb(PHW_STREAM_REQUEST_BLOCK srb, NTSTATUS status);

// A read answered without a picture reports no data in its first buffer.
inline VOID ClearReadData(PHW_STREAM_REQUEST_BLOCK srb) {
  if (srb->Command == SRB_READ_DATA && srb->CommandData.DataBufferArray != nullptr && srb->NumberOfBuffers > 0)
    srb->CommandData.DataBufferArray->DataUsed = 0;
}

// The SRB's status as written by a handler or by CancelPacket on another thread.
inline NTSTATUS ReadRequestStatus(PHW_STREAM_REQUEST_BLOCK srb) { return ReadLongAcquire(&srb->Status); }
inline VOID WriteRequestStatus(PHW_STREAM_REQUEST_BLOCK srb, NTSTATUS status) {
  InterlockedExchange(&srb->Status, status);
}
// TimeoutCounter is also counted down by the class's timer on its own thread.
inline VOID WriteTimeoutCounter(PHW_STREAM_REQUEST_BLOCK srb, ULONG seconds) {
  InterlockedExchange(reinterpret_cast<LONG volatile*>(&srb->TimeoutCounter), static_cast<LONG>(seconds));
}
