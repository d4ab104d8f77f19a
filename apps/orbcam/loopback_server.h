// cpp-httplib's server with the connection handling `orbcam serve` needs: each connection reads
// its request head itself first, bounded in size (431) and time, refuses a declared body over the
// limit (413) before reading it, and hands the request to httplib; every open connection is known,
// so that a stop also ends the connections of viewers that stopped reading.
#pragma once

#include <atomic>
#include <mutex>
#include <set>
#include <string>

#include <httplib.h>

namespace orbcam {

class LoopbackServer : public httplib::Server {
 public:
  LoopbackServer();
  // Ends the accepting loop and every open connection; the listening thread then returns once
  // the handlers have ended.
  void Shutdown();
  // From a handler: the connection closes after this answer (streams, refusals that leave a body
  // unread).
  static void CloseAfterThisAnswer();

  // Every answer carries these headers.
  static httplib::Headers SecurityHeaders();

 private:
  bool process_and_close_socket(socket_t sock) override;

  std::atomic<bool> stopping_{false};
  std::mutex socketsMutex_;  // guards sockets_
  std::set<socket_t> sockets_;
};

}  // namespace orbcam
