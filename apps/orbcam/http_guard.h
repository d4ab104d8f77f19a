// The rules every request to `orbcam serve` passes before it reaches the camera, as functions of
// the request alone: the size of its head and body, the token, the Host and Origin a browser sends
// (against DNS rebinding and cross-site requests), and the JSON content type of a body.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace httplib {
struct Request;
}

namespace orbcam {

// Bytes of the request line and headers together, and of a body.
inline constexpr size_t kHeadLimit = 16 * 1024;
inline constexpr size_t kBodyLimit = 64 * 1024;

// What the first bytes of a request allow.
struct HeadCheck {
  bool complete = false;  // the head's end is in `bytes`
  size_t headEnd = 0;     // bytes of the head with its closing blank line, when complete
  int status = 0;         // 431 (head too large), 413 (a declared body too large), 400, or 0
  bool framed = false;    // the head has a Content-Length or Transfer-Encoding
};
// `bytes` is what has arrived of the request so far.
HeadCheck CheckHead(std::string_view bytes, size_t headLimit = kHeadLimit, size_t bodyLimit = kBodyLimit);

struct AccessRules {
  std::string token;
  // The Host values a request may carry: "127.0.0.1:PORT", "localhost:PORT" and the listening
  // address as printed.
  std::vector<std::string> hosts;
};

struct Refusal {
  int status = 0;  // 0: allowed
  std::string message;
};
Refusal CheckAccess(const httplib::Request& request, const AccessRules& rules);

// "application/json", with parameters allowed and any letter case.
bool IsJsonContentType(std::string_view value);

// The token a run prints: 128 random bits as 32 lowercase hex digits.
std::string NewToken();

}  // namespace orbcam
