// `orbcam serve` as a user meets it: the built program in a process of its own on a loopback port,
// and plain HTTP/1.1 over sockets, so that every header a test sends is the one it wrote.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/registry/temp_folder.h"

extern char** environ;

namespace orbcam_test {

using Json = nlohmann::ordered_json;

struct HttpAnswer {
  int status = 0;
  std::multimap<std::string, std::string> headers;  // names in lower case
  std::string body;
  std::string Header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
  Json BodyJson() const { return Json::parse(body, nullptr, false); }
};

// A connection to the server; reads are blocking and end at the server's close.
class Connection {
 public:
  explicit Connection(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~Connection() {
    if (fd_ >= 0) close(fd_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool Send(const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
      const ssize_t n = send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<size_t>(n);
    }
    return true;
  }
  // Up to `size` more bytes, or false at the end of the connection.
  bool ReadMore(size_t size = 65536) {
    std::string chunk(size, '\0');
    const ssize_t n = recv(fd_, chunk.data(), chunk.size(), 0);
    if (n <= 0) return false;
    buffer_.append(chunk.data(), static_cast<size_t>(n));
    return true;
  }
  // Reads until `marker` is in the buffer; returns what precedes it and consumes both.
  bool ReadUntil(const std::string& marker, std::string* before) {
    for (;;) {
      const size_t at = buffer_.find(marker);
      if (at != std::string::npos) {
        *before = buffer_.substr(0, at);
        buffer_.erase(0, at + marker.size());
        return true;
      }
      if (!ReadMore()) return false;
    }
  }
  bool ReadBytes(size_t count, std::string* bytes) {
    while (buffer_.size() < count)
      if (!ReadMore()) return false;
    *bytes = buffer_.substr(0, count);
    buffer_.erase(0, count);
    return true;
  }
  // The status line and headers of an answer.
  bool ReadHead(HttpAnswer* answer) {
    std::string head;
    if (!ReadUntil("\r\n\r\n", &head)) return false;
    answer->status = std::atoi(head.substr(9, 3).c_str());
    size_t at = head.find("\r\n");
    while (at != std::string::npos) {
      const size_t next = head.find("\r\n", at + 2);
      const std::string line = head.substr(at + 2, next == std::string::npos ? std::string::npos : next - at - 2);
      const size_t colon = line.find(':');
      if (colon != std::string::npos) {
        std::string name = line.substr(0, colon);
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        answer->headers.emplace(name, line.substr(line.find_first_not_of(' ', colon + 1)));
      }
      at = next;
    }
    return true;
  }
  // The next piece of a chunked body; false at its end.
  bool ReadChunk(std::string* data) {
    std::string size;
    if (!ReadUntil("\r\n", &size)) return false;
    const size_t length = std::stoul(size, nullptr, 16);
    if (length == 0) return false;
    std::string crlf;
    return ReadBytes(length, data) && ReadBytes(2, &crlf);
  }
  // Chunks until `marker` appears in the decoded body; returns the decoded bytes before it.
  bool ReadBodyUntil(const std::string& marker, std::string* before) {
    for (;;) {
      const size_t at = body_.find(marker);
      if (at != std::string::npos) {
        *before = body_.substr(0, at);
        body_.erase(0, at + marker.size());
        return true;
      }
      std::string chunk;
      if (!ReadChunk(&chunk)) return false;
      body_ += chunk;
    }
  }
  bool ReadBodyBytes(size_t count, std::string* bytes) {
    while (body_.size() < count) {
      std::string chunk;
      if (!ReadChunk(&chunk)) return false;
      body_ += chunk;
    }
    *bytes = body_.substr(0, count);
    body_.erase(0, count);
    return true;
  }
  // The whole answer of a request sent with "Connection: close".
  HttpAnswer ReadAnswer() {
    HttpAnswer answer;
    if (!ReadHead(&answer)) return answer;
    const std::string length = answer.Header("content-length");
    if (!length.empty()) {
      ReadBytes(std::stoul(length), &answer.body);
    } else {
      while (ReadMore()) {
      }
      answer.body = buffer_;
    }
    return answer;
  }
  int fd() const { return fd_; }
  bool Connected() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
  std::string buffer_;
  std::string body_;  // decoded chunked body not yet taken
};

// `orbcam serve` in a child process with a store and files folder of the test's own.
class ServeProcess {
 public:
  explicit ServeProcess(const std::string& device = "sim") {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    const std::string registry = folder_ / "registry.db";
    std::vector<std::string> args = {ORBCAM_BINARY, "-q", "--registry", registry, "--files", folder_.path(),
                                     "--device", device, "serve", "--listen", "127.0.0.1:0"};
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, ORBCAM_BINARY, &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    out_ = fdopen(pipeFds[0], "r");
    // The first line says where it listens, once it accepts connections.
    char line[512] = "";
    if (out_ == nullptr || fgets(line, sizeof line, out_) == nullptr) return;
    url_ = line;
    while (!url_.empty() && url_.back() == '\n') url_.pop_back();
    const std::string prefix = "listening on http://127.0.0.1:";
    if (url_.rfind(prefix, 0) != 0) return;
    port_ = std::atoi(url_.c_str() + prefix.size());
    token_ = url_.substr(url_.find("token=") + 6);
  }
  ~ServeProcess() {
    if (pid_ > 0 && !stopped_) Stop();
    if (out_ != nullptr) fclose(out_);
  }

  // SIGTERM, then the exit status (-1 when it did not exit normally).
  int Stop(int signal = SIGTERM) {
    stopped_ = true;
    kill(pid_, signal);
    int status = 0;
    if (waitpid(pid_, &status, 0) != pid_ || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
  }

  int port() const { return port_; }
  const std::string& token() const { return token_; }
  const std::string& url() const { return url_; }
  std::string Host() const { return "127.0.0.1:" + std::to_string(port_); }
  const TempFolder& folder() const { return folder_; }

  // A request with the token (unless `withToken` is false), Host and "Connection: close";
  // `extra` holds more header lines, each ending in CRLF.
  std::string RequestText(const std::string& method, const std::string& path, const std::string& body = "",
                          const std::string& extra = "", bool withToken = true) const {
    std::string target = path;
    if (withToken) target += (path.find('?') == std::string::npos ? "?token=" : "&token=") + token_;
    std::string text = method + " " + target + " HTTP/1.1\r\nHost: " + Host() + "\r\nConnection: close\r\n" + extra;
    if (!body.empty() || method != "GET")
      text += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    return text + "\r\n" + body;
  }
  HttpAnswer Send(const std::string& raw) const {
    Connection connection(port_);
    if (!connection.Connected() || !connection.Send(raw)) return {};
    return connection.ReadAnswer();
  }
  HttpAnswer Request(const std::string& method, const std::string& path, const std::string& body = "") const {
    return Send(RequestText(method, path, body));
  }

 private:
  TempFolder folder_;
  pid_t pid_ = -1;
  FILE* out_ = nullptr;
  std::string url_;
  std::string token_;
  int port_ = 0;
  bool stopped_ = false;
};

}  // namespace orbcam_test
