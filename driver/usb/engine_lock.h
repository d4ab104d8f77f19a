// One writer at a time for the bridge and the sensor while a stream runs: the event thread meters
// frames and applies exposure, white balance and the picture controls through the image control
// engine, and the worker's property requests change the same engine, its bridge shadow registers
// and multi-register sensor-bus sequences. Both hold this lock for that work.
//
// A synchronization event used as a lock: it is held across sensor-bus requests, which wait, so it
// cannot be a spin lock. Never held while waiting for the in-flight count (a stop, a restart): the
// event thread's step holds a count while it waits for the lock.
#pragma once

#include "driver/usb/usb_camera.h"

inline VOID InitializeEngineLock(UsbCamera* camera) {
  KeInitializeEvent(&camera->engineLock, SynchronizationEvent, TRUE);
}

class EngineLock {
 public:
  explicit EngineLock(UsbCamera* camera) : camera_(camera) {
    KeWaitForSingleObject(&camera_->engineLock, Executive, KernelMode, FALSE, nullptr);
  }
  ~EngineLock() { KeSetEvent(&camera_->engineLock, 0, FALSE); }
  EngineLock(const EngineLock&) = delete;
  EngineLock& operator=(const EngineLock&) = delete;

 private:
  UsbCamera* camera_;
};
