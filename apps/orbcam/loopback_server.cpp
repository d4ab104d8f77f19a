/*
 * Runs httplib's request handling over connections whose reading is controlled here.
 * process_and_close_socket registers the socket, then for each request has NextHead collect and
 * check the head before httplib parses it out of the same buffer. A refused head is answered
 * without httplib and ends the connection. The socket set, guarded by its mutex, and the stopping
 * flag let Shutdown wake threads that are waiting on a peer.
 */
#include "apps/orbcam/loopback_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "apps/orbcam/http_guard.h"

namespace orbcam {
namespace {

// A request's head must arrive within this time; so must each later read of its body.
constexpr int kReadTimeoutMs = 5000;
// An idle kept-alive connection is closed after this long.
constexpr int kKeepAliveMs = 5000;
// A viewer whose socket takes no bytes for this long is dropped.
constexpr int kWriteTimeoutMs = 5000;
constexpr int kKeepAliveRequests = 100;

// Set by CloseAfterThisAnswer and read once process_request returns. A handler called within
// process_request shares its thread, so connections served on other threads are not affected.
thread_local bool tCloseAfter = false;

// Hangup and error count as ready, so that the recv or send that follows reports them. False means
// a timeout or a failed poll; an interrupted wait starts again with the full timeout.
bool WaitFor(socket_t sock, short events, int timeoutMs) {
  pollfd entry{sock, events, 0};
  for (;;) {
    const int ready = poll(&entry, 1, timeoutMs);
    if (ready < 0 && errno == EINTR) continue;
    return ready > 0 && (entry.revents & (events | POLLHUP | POLLERR)) != 0;
  }
}

// For other address families `ip` becomes empty and `port` keeps its value.
void Address(const sockaddr_storage& address, std::string& ip, int& port) {
  char text[INET6_ADDRSTRLEN] = "";
  if (address.ss_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&address);
    inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
    port = ntohs(in->sin_port);
  } else if (address.ss_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&address);
    inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
    port = ntohs(in6->sin6_port);
  }
  ip = text;
}

// The connection as httplib reads and writes it: first the bytes already read with the head, then
// the socket, each wait bounded.
class ConnectionStream : public httplib::Stream {
 public:
  explicit ConnectionStream(socket_t sock) : sock_(sock) {}

  // Buffered bytes must count: when a small body came along with its head, the socket may stay
  // silent and waiting on it would time out.
  bool is_readable() const override { return at_ < buffer_.size() || WaitFor(sock_, POLLIN, kReadTimeoutMs); }
  bool is_writable() const override { return WaitFor(sock_, POLLOUT, kWriteTimeoutMs); }

  ssize_t read(char* data, size_t size) override {
    // Hands out buffered bytes alone, even if fewer than asked for: with 100 left and a size of
    // 4096 it returns 100 rather than wait for more.
    if (at_ < buffer_.size()) {
      const size_t n = std::min(size, buffer_.size() - at_);
      std::memcpy(data, buffer_.data() + at_, n);
      at_ += n;
      return static_cast<ssize_t>(n);
    }
    if (!WaitFor(sock_, POLLIN, kReadTimeoutMs)) return -1;
    return Receive(data, size);
  }

  ssize_t write(const char* data, size_t size) override {
    if (!WaitFor(sock_, POLLOUT, kWriteTimeoutMs)) return -1;
    for (;;) {
      // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a SIGPIPE that
      // would end the process. The count sent may be less than `size`.
      const ssize_t sent = send(sock_, data, size, MSG_NOSIGNAL);
      if (sent < 0 && errno == EINTR) continue;
      return sent;
    }
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (getpeername(sock_, reinterpret_cast<sockaddr*>(&address), &length) == 0) Address(address, ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (getsockname(sock_, reinterpret_cast<sockaddr*>(&address), &length) == 0) Address(address, ip, port);
  }
  socket_t socket() const override { return sock_; }

  // Reads until the next request's head is complete. `status` receives 431 or 413 for a request
  // to refuse; false when the peer closed, went quiet or the head is refused.
  bool NextHead(int* status) {
    // Drops what httplib consumed and keeps the rest, which may be the start of a request the
    // client sent early. The check below runs before any wait, so such a request is served at
    // once.
    buffer_.erase(0, at_);
    at_ = 0;
    bool first = buffer_.empty();
    for (;;) {
      const HeadCheck check = CheckHead(buffer_);
      if (check.status != 0) {
        *status = check.status;
        return false;
      }
      // headEnd - 2 lies between the last header's line end and the blank line. For "GET /
      // HTTP/1.1", "Host: a" and the blank line, headEnd is 16 + 9 + 2 = 27 and the new header
      // goes in at 25.
      if (check.complete) {
        // A request without a length has no body (RFC 9112, 6.3); httplib wants that said.
        if (!check.framed) buffer_.insert(check.headEnd - 2, "Content-Length: 0\r\n");
        return true;
      }
      // The keep-alive limit covers the wait for a request's first bytes, the read limit each wait
      // after that.
      if (!WaitFor(sock_, POLLIN, first ? kKeepAliveMs : kReadTimeoutMs)) return false;
      first = false;
      char chunk[4096];
      const ssize_t got = Receive(chunk, sizeof chunk);
      if (got <= 0) return false;
      buffer_.append(chunk, static_cast<size_t>(got));
    }
  }

 private:
  ssize_t Receive(char* data, size_t size) {
    for (;;) {
      const ssize_t got = recv(sock_, data, size, 0);
      if (got < 0 && errno == EINTR) continue;
      return got;
    }
  }

  socket_t sock_;
  std::string buffer_;
  size_t at_ = 0;
};

// httplib never sees a refused request, so the status line, default headers and length are built
// by hand. Any status but 431 and 413 is worded as a bad request.
void WriteRefusal(ConnectionStream& stream, int status) {
  const char* reason = status == 431 ? "Request Header Fields Too Large" : status == 413 ? "Payload Too Large" : "Bad Request";
  const std::string body = std::string("{\"error\": \"") +
                           (status == 431   ? "the request's head is larger than 16 KiB"
                            : status == 413 ? "the request's body is larger than 64 KiB"
                                            : "the request is malformed") +
                           "\"}";
  std::string answer = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n";
  for (const auto& [name, value] : LoopbackServer::SecurityHeaders()) answer += name + ": " + value + "\r\n";
  answer += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
            "\r\nConnection: close\r\n\r\n" + body;
  stream.write(answer.data(), answer.size());
}

}  // namespace

LoopbackServer::LoopbackServer() { set_default_headers(SecurityHeaders()); }

httplib::Headers LoopbackServer::SecurityHeaders() {
  return {
      {"Content-Security-Policy",
       "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' blob:; connect-src 'self'; "
       "base-uri 'none'; form-action 'none'; frame-ancestors 'none'"},
      {"X-Content-Type-Options", "nosniff"},
      {"Cross-Origin-Resource-Policy", "same-origin"},
      {"Cache-Control", "no-store"},
      {"Referrer-Policy", "no-referrer"},
      {"X-Frame-Options", "DENY"},
  };
}

// Has to be called while the request is being handled: the flag is cleared before each one.
void LoopbackServer::CloseAfterThisAnswer() { tCloseAfter = true; }

void LoopbackServer::Shutdown() {
  // Set before the lock is taken, so that each connection either is in the set when the loop runs
  // or finds the flag when it tries to register. The sockets are shut down but not closed, as
  // closing belongs to the thread that serves them.
  stopping_ = true;
  stop();
  std::lock_guard<std::mutex> lock(socketsMutex_);
  for (socket_t sock : sockets_) ::shutdown(sock, SHUT_RDWR);
}

bool LoopbackServer::process_and_close_socket(socket_t sock) {
  {
    std::lock_guard<std::mutex> lock(socketsMutex_);
    if (stopping_) {
      ::close(sock);
      return false;
    }
    sockets_.insert(sock);
  }
  ConnectionStream stream(sock);
  bool ok = true;
  for (int served = 0; served < kKeepAliveRequests && !stopping_; ++served) {
    int status = 0;
    if (!stream.NextHead(&status)) {
      if (status != 0) WriteRefusal(stream, status);
      break;
    }
    tCloseAfter = false;
    bool closed = false;
    // The second argument tells httplib to close after this answer: on the hundredth request, or
    // when stopping.
    ok = process_request(stream, served + 1 == kKeepAliveRequests || stopping_, closed, [](httplib::Request&) {});
    if (!ok || closed || tCloseAfter) break;
  }
  {
    std::lock_guard<std::mutex> lock(socketsMutex_);
    // Must come before the close: the system may give a closed descriptor's number to a new
    // connection, which Shutdown would then cut off or this erase would drop from the set.
    sockets_.erase(sock);
  }
  ::shutdown(sock, SHUT_RDWR);
  ::close(sock);
  return ok;
}

}  // namespace orbcam
