// What `orbcam serve` reads from any local process before the camera is touched: the request head
// it bounds itself, and the JSON bodies of the API. Each must accept or refuse with a status and a
// message, and what it accepts must be a request the camera can be given.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <string_view>

#include "apps/orbcam/http_guard.h"
#include "apps/orbcam/serve_requests.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const orbcam::HeadCheck head = orbcam::CheckHead(text, 256, 64);
  if (head.complete && (head.headEnd > size || head.headEnd > 256 || text.substr(head.headEnd - 4, 4) != "\r\n\r\n"))
    abort();
  if (head.status != 0 && head.status != 400 && head.status != 413 && head.status != 431) abort();
  if (!head.complete && head.status != 0 && head.status != 431) abort();
  orbcam::IsJsonContentType(text);

  orbcam::BodyError error;
  if (const auto patch = orbcam::ParseControlPatch(text, &error)) {
    if (patch->empty()) abort();
    for (const orbcam::ControlAssignment& a : *patch)
      if (a.control.command || !orbcam::ValueProblem(a.control, a.value, "").empty()) abort();
  } else if (error.message.empty() || (error.status != 400 && error.status != 422)) {
    abort();
  }
  if (const auto command = orbcam::ParseCommandRequest(text, &error)) {
    if (!command->command) abort();
  } else if (error.message.empty()) {
    abort();
  }
  if (const auto format = orbcam::ParseFormatRequest(text, &error)) {
    if (format->width <= 0 || format->height <= 0 || format->subformat.empty()) abort();
  } else if (error.message.empty()) {
    abort();
  }
  return 0;
}
