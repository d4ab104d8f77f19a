// One process hosts the driver per registry store at a time. The host lock is an advisory lock
// (flock) on a file beside the store, "<store>.host-lock", holding the holder's pid and a short
// description; it is released when the holder closes it or dies. Processes that only use the
// registry never take it.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

#include "driver/platform/types.h"

// Another process has the object open in a way that excludes this use.
#ifndef STATUS_SHARING_VIOLATION
#define STATUS_SHARING_VIOLATION ((NTSTATUS)0xC0000043L)
#endif

namespace host {

struct HostLockHolder {
  pid_t pid = 0;            // 0 when the holder has not yet written it
  std::string description;  // what the holder said it is doing, e.g. "orbcam run"
};

class HostLock {
 public:
  // STATUS_SHARING_VIOLATION with `holder` filled when another process (or another HostLock of this
  // process) holds the lock.
  static NTSTATUS Acquire(const std::string& storePath, const std::string& description,
                          std::unique_ptr<HostLock>* lock, HostLockHolder* holder = nullptr);
  // Who holds it now, without taking it; false when nobody does.
  static bool QueryHolder(const std::string& storePath, HostLockHolder* holder);
  static std::string LockPath(const std::string& storePath) { return storePath + ".host-lock"; }

  ~HostLock();
  HostLock(const HostLock&) = delete;
  HostLock& operator=(const HostLock&) = delete;

 private:
  explicit HostLock(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace host
