/*
 * Blocks SIGINT and SIGTERM so that they stay pending until Arrived or Wait collects one, and
 * restores the earlier signal handling on destruction. Threads inherit the mask, so the object
 * must exist before they start.
 */
#include "apps/orbcam/stop_signals.h"

#include <pthread.h>
#include <time.h>

namespace orbcam {

StopSignals::StopSignals() {
  sigemptyset(&set_);
  sigaddset(&set_, SIGINT);
  sigaddset(&set_, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set_, &previous_);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, &previousPipe_);
}

StopSignals::~StopSignals() {
  sigaction(SIGPIPE, &previousPipe_, nullptr);
  pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

bool StopSignals::Arrived() {
  if (which_ != 0) return true;
  // A zero timeout makes sigtimedwait a poll that returns at once.
  const timespec now = {0, 0};
  const int signal = sigtimedwait(&set_, nullptr, &now);
  if (signal > 0) which_ = signal;
  return which_ != 0;
}

int StopSignals::Wait() {
  while (which_ == 0) {
    int signal = 0;
    if (sigwait(&set_, &signal) == 0) which_ = signal;
  }
  return which_;
}

}  // namespace orbcam
