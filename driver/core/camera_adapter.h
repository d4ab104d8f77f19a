// The per-device driver object: the request queue and its worker, the current request, and the
// video stream's format, state, clock, frame numbering and frame-interval tables.
#pragma once

#include "driver/platform/stream.h"

// Frame-interval tables: one per width class, seven intervals each (100-ns units).
constexpr ULONG kFrameIntervalTables = 8;
constexpr ULONG kFrameIntervalsPerTable = 7;

struct CameraAdapter {
  // The format in force: a pool copy owned by the adapter, or &defaultVideoInfo (never freed), or null.
  PKS_VIDEOINFOHEADER streamFormat[1];
  ULONG instanceIndex;

  // The queue. queueLock guards queueHead, queueTail, queueCount, the NextSRB links and the choice
  // of currentRequest; nothing else is done under it.
  PHW_STREAM_REQUEST_BLOCK queueHead;
  PHW_STREAM_REQUEST_BLOCK queueTail;
  KSPIN_LOCK queueLock;
  ULONG queueCount;
  // Set once the worker has exited at uninitialize: what is still queued is answered there, and
  // later arrivals at once, since nothing would ever serve them.
  bool queueClosed;
  // The SRB the worker serves; only that request's handler may rely on it.
  PHW_STREAM_REQUEST_BLOCK currentRequest;
  KSEMAPHORE workAvailable;  // one count per queued request, plus one per stop request
  KEVENT queueChanged;       // auto-reset; set on every enqueue, shortens the hold wait

  KS_VIDEOINFOHEADER defaultVideoInfo;
  HANDLE masterClock;
  // Written by stream handlers on the worker; sampled by the worker's hold rule with an atomic load
  // (tests and removal may change it from another thread).
  KSSTATE streamState;
  LONGLONG frameIntervals[kFrameIntervalTables][kFrameIntervalsPerTable];
  LONG videoControlMode;
  LONG workerExited;  // atomic; set by the worker as its last act
  LONG stopWorker;    // atomic; ends the worker loop
  UCHAR openCount[1];
  LONGLONG pictureNumber;
  LONGLONG dropCount;
  LONGLONG reportedDrops;
  LONGLONG firstFrameTime;
  UCHAR resumeOnRead;
  UCHAR surpriseRemoved;  // atomic byte; read by the worker's hold rule
  UCHAR settingsLoaded;
};

// Allocates an adapter with every field at its initial value and starts its worker thread. Returns
// null when the pool or the thread cannot be had (nothing is left behind).
CameraAdapter* CreateCameraAdapter();
// Frees an adapter whose worker has exited.
VOID DestroyCameraAdapter(CameraAdapter* adapter);
// Fills the eight frame-interval tables.
VOID FillFrameIntervals(CameraAdapter* adapter);

inline KSSTATE ReadStreamState(CameraAdapter* adapter) {
  return static_cast<KSSTATE>(ReadLongAcquire(reinterpret_cast<LONG volatile*>(&adapter->streamState)));
}
inline VOID WriteStreamState(CameraAdapter* adapter, KSSTATE state) {
  WriteLongRelease(reinterpret_cast<LONG volatile*>(&adapter->streamState), state);
}
