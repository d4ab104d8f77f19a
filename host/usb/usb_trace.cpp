/*
 * Turns trace entries into single text lines and passes lines on to a file or a callback.
 * FormatTraceLine joins the time, the text for the entry's kind and the status. TraceWriter has at
 * most one destination, as choosing a file drops the callback and the reverse, and one mutex
 * guards both.
 */
#include "host/usb/usb_trace.h"

#include <cinttypes>

namespace host::usb {
namespace {

// Output beyond 159 characters is cut off, so this is for short pieces only.
std::string Printf(const char* format, auto... args) {
  char buffer[160];
  std::snprintf(buffer, sizeof buffer, format, args...);
  return buffer;
}

std::string Hex(const std::vector<uint8_t>& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0xF]);
  }
  return out;
}

// The data bytes are appended outside Printf, so its buffer size does not limit them.
std::string Body(const TraceEntry& e) {
  switch (e.kind) {
    case TraceKind::Control:
      return Printf("CTRL %s req=0x%02x val=0x%04x idx=0x%04x len=%u data=", e.in ? "IN" : "OUT", e.request, e.value,
                    e.index, e.length) +
             Hex(e.data);
    case TraceKind::GetDescriptor:
      return Printf("GETDESC type=%u index=%u len=%u", e.descriptorType, e.descriptorIndex, e.length);
    case TraceKind::SelectConfiguration:
      return "SELCONF";
    case TraceKind::SelectInterface:
      return Printf("SELIF if=%u alt=%u", e.interfaceNumber, e.alternateSetting);
    case TraceKind::Abort:
      return Printf("ABORT pipe=%d", e.pipeIndex);
    case TraceKind::Reset:
      return Printf("RESET pipe=%d", e.pipeIndex);
    case TraceKind::Iso:
      return Printf("ISO pipe=%d packets=%u bytes=%u", e.pipeIndex, e.packets, e.bytes);
    case TraceKind::Bulk:
      return Printf("BULK pipe=%d len=%u bytes=%u", e.pipeIndex, e.length, e.bytes);
    case TraceKind::Other:
      break;
  }
  return Printf("URB function=0x%04x", e.function);
}

}  // namespace

// The cast prints a negative status as its eight hex digits, such as 0xc0000120.
std::string FormatTraceLine(int64_t micros, const TraceEntry& entry, NTSTATUS status) {
  return Printf("%" PRId64 " ", micros) + Body(entry) + Printf(" status=0x%08x", static_cast<uint32_t>(status));
}

TraceWriter::~TraceWriter() {
  std::lock_guard<std::mutex> lock(mutex_);
  CloseLocked();
}

// The caller must hold mutex_. Clearing the pointer prevents a second close.
void TraceWriter::CloseLocked() {
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
}

// An empty path turns tracing off and counts as success. If opening fails, no destination is left.
bool TraceWriter::OpenFile(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  CloseLocked();
  sink_ = nullptr;
  if (path.empty()) return true;
  file_ = std::fopen(path.c_str(), "w");
  return file_ != nullptr;
}

void TraceWriter::SetSink(std::function<void(const std::string&)> sink) {
  std::lock_guard<std::mutex> lock(mutex_);
  CloseLocked();
  sink_ = std::move(sink);
}

bool TraceWriter::Enabled() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return file_ != nullptr || sink_ != nullptr;
}

void TraceWriter::Write(const std::string& line) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (file_ != nullptr) {
    std::fputs(line.c_str(), file_);
    std::fputc('\n', file_);
    // Each line reaches the file at once, so a trace survives a crash and can be followed live.
    std::fflush(file_);
  }
  // The callback runs with the mutex held, so it must not call back into this writer.
  if (sink_) sink_(line);
}

}  // namespace host::usb
