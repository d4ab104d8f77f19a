// Ctrl-C and SIGTERM for commands that stream: while one of these lives, the signals are blocked in
// the calling thread and in every thread it starts (the driver's threads included), so they stay
// pending until the command asks; the command then stops its stream and tears the device down
// cleanly instead of dying with the camera up. SIGPIPE is ignored meanwhile: a reader of stdout that
// goes away shows as a failed write, which the command takes as a stop.
#pragma once

#include <signal.h>

namespace orbcam {

class StopSignals {
 public:
  StopSignals();
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // True once SIGINT or SIGTERM has arrived (taking it), without waiting.
  bool Arrived();
  int Which() const { return which_; }
  // Waits for SIGINT or SIGTERM and returns it.
  int Wait();

 private:
  sigset_t set_;
  sigset_t previous_;
  struct sigaction previousPipe_ {};
  int which_ = 0;
};

}  // namespace orbcam
