/*
 * Guards a store with an flock on a separate lock file, whose text holds the owner's pid and
 * description. Acquire keeps the locked descriptor in a HostLock, and closing it releases the
 * lock; QueryHolder briefly tries the same lock to learn whether it is taken. The flock decides,
 * not the text, so a record left by a dead process does not block anyone.
 */
#include "host/registry/host_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <stdlib.h>

namespace host {
namespace {

// The record "4711 camera host\n" gives pid 4711 and description "camera host". An empty or
// unparsable file leaves the holder at its defaults.
HostLockHolder ReadHolder(int fd) {
  HostLockHolder holder;
  char buffer[256];
  ssize_t n = pread(fd, buffer, sizeof buffer - 1, 0);
  if (n <= 0) return holder;
  buffer[n] = 0;
  char* end = nullptr;
  long pid = strtol(buffer, &end, 10);
  if (end == buffer || pid <= 0) return holder;
  holder.pid = static_cast<pid_t>(pid);
  std::string rest(end);
  while (!rest.empty() && (rest.front() == ' ')) rest.erase(0, 1);
  while (!rest.empty() && (rest.back() == '\n' || rest.back() == ' ')) rest.pop_back();
  holder.description = rest;
  return holder;
}

// Takes the lock or reports who holds it.
int TryLock(const std::string& storePath, bool* held) {
  *held = false;
  int fd = open(HostLock::LockPath(storePath).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return -1;
  while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) *held = true;
    // close() may change errno, which Acquire turns into a status.
    int saved = errno;
    if (!*held) {
      close(fd);
      errno = saved;
      return -1;
    }
    // The caller tells this from success by `held`, reads the record through the descriptor and
    // must close it.
    return fd;  // open, not locked
  }
  return fd;
}

}  // namespace

NTSTATUS HostLock::Acquire(const std::string& storePath, const std::string& description,
                           std::unique_ptr<HostLock>* lock, HostLockHolder* holder) {
  lock->reset();
  bool held;
  int fd = TryLock(storePath, &held);
  if (fd < 0) return errno == EACCES || errno == EPERM ? STATUS_ACCESS_DENIED : STATUS_OBJECT_PATH_NOT_FOUND;
  if (held) {
    if (holder != nullptr) *holder = ReadHolder(fd);
    close(fd);
    return STATUS_SHARING_VIOLATION;
  }
  std::string record = std::to_string(getpid()) + " " + description + "\n";
  // Truncating first keeps the tail of a longer, older record from surviving behind a shorter new
  // one.
  if (ftruncate(fd, 0) != 0 || pwrite(fd, record.data(), record.size(), 0) != static_cast<ssize_t>(record.size())) {
    close(fd);
    return STATUS_IO_DEVICE_ERROR;
  }
  lock->reset(new HostLock(fd));
  return STATUS_SUCCESS;
}

bool HostLock::QueryHolder(const std::string& storePath, HostLockHolder* holder) {
  bool held;
  int fd = TryLock(storePath, &held);
  if (fd < 0) return false;
  if (held) *holder = ReadHolder(fd);
  // Taking the lock to look leaves it free again on close.
  close(fd);
  return held;
}

HostLock::~HostLock() {
  // The record goes before the lock, so a reader never sees a stale pid under a free lock's name.
  if (ftruncate(fd_, 0) != 0) {
  }
  close(fd_);
}

}  // namespace host
