// Creation and release of the per-device adapter.
#include "driver/core/camera_adapter.h"

#include "driver/core/request_queue.h"

namespace {

// The built-in format: the offered 320 x 240 RGB24 entry's size, image size and frame interval
// (a read through it needs both); everything else zero.
constexpr LONG kDefaultWidth = 320;
constexpr LONG kDefaultHeight = 240;
constexpr WORD kDefaultBitCount = 24;
constexpr DWORD kDefaultImageSize = 230'400;
constexpr LONGLONG kDefaultAvgTimePerFrame = 333'333;

// Worker semaphore limit: effectively unbounded.
constexpr LONG kWorkAvailableLimit = 0x7FFFFFFF;

VOID InitializeAdapter(CameraAdapter* adapter) {
  adapter->streamFormat[0] = nullptr;
  adapter->instanceIndex = 0;
  adapter->queueHead = nullptr;
  adapter->queueTail = nullptr;
  KeInitializeSpinLock(&adapter->queueLock);
  adapter->queueCount = 0;
  adapter->currentRequest = nullptr;
  KeInitializeSemaphore(&adapter->workAvailable, 0, kWorkAvailableLimit);
  KeInitializeEvent(&adapter->queueChanged, SynchronizationEvent, FALSE);
  adapter->defaultVideoInfo = KS_VIDEOINFOHEADER{};
  adapter->defaultVideoInfo.bmiHeader.biWidth = kDefaultWidth;
  adapter->defaultVideoInfo.bmiHeader.biHeight = kDefaultHeight;
  adapter->defaultVideoInfo.bmiHeader.biBitCount = kDefaultBitCount;
  adapter->defaultVideoInfo.bmiHeader.biSizeImage = kDefaultImageSize;
  adapter->defaultVideoInfo.AvgTimePerFrame = kDefaultAvgTimePerFrame;
  adapter->masterClock = nullptr;
  adapter->streamState = KSSTATE_STOP;
  adapter->videoControlMode = 0;
  adapter->workerExited = 0;
  adapter->stopWorker = 0;
  adapter->openCount[0] = 0;
  adapter->pictureNumber = 0;
  adapter->dropCount = 0;
  adapter->reportedDrops = 0;
  adapter->firstFrameTime = 0;
  adapter->resumeOnRead = 0;
  adapter->surpriseRemoved = 0;
  adapter->settingsLoaded = 0;
  FillFrameIntervals(adapter);
}

}  // namespace

CameraAdapter* CreateCameraAdapter() {
  CameraAdapter* adapter = PoolNew<CameraAdapter>();
  if (adapter == nullptr) return nullptr;
  InitializeAdapter(adapter);
  // Without a worker nothing would ever serve the queue, and uninitialize would wait for an exit
  // that never comes: a device without its thread is not created at all.
  if (!NT_SUCCESS(StartWorker(adapter))) {
    PoolDelete(adapter);
    return nullptr;
  }
  return adapter;
}

VOID DestroyCameraAdapter(CameraAdapter* adapter) { PoolDelete(adapter); }
