// The USB trace of `orbcam --trace`: one line per request block, written when the bus completes it.
//   <microseconds since attach> <kind and fields> status=0x<packet status>
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "driver/platform/types.h"

namespace host::usb {

enum class TraceKind { Control, GetDescriptor, SelectConfiguration, SelectInterface, Abort, Reset, Iso, Bulk, Other };

// What one request block asked for and, once complete, what it moved.
struct TraceEntry {
  TraceKind kind = TraceKind::Other;
  uint16_t function = 0;  // URB_FUNCTION_*, for Other
  // Control
  bool in = false;
  uint8_t request = 0;
  uint16_t value = 0;
  uint16_t index = 0;
  uint32_t length = 0;        // as requested (control, descriptor, bulk)
  std::vector<uint8_t> data;  // control: as transferred
  // Descriptor
  uint8_t descriptorType = 0;
  uint8_t descriptorIndex = 0;
  // Interface selection
  uint8_t interfaceNumber = 0;
  uint8_t alternateSetting = 0;
  // Pipes: index in its interface, -1 for a handle the bus does not know
  int pipeIndex = -1;
  uint32_t packets = 0;
  uint32_t bytes = 0;  // received (iso, bulk)
};

std::string FormatTraceLine(int64_t micros, const TraceEntry& entry, NTSTATUS status);

// Where the lines go; safe to reconfigure while the bus runs.
class TraceWriter {
 public:
  ~TraceWriter();
  bool OpenFile(const std::string& path);
  void SetSink(std::function<void(const std::string&)> sink);
  bool Enabled() const;
  void Write(const std::string& line);

 private:
  void CloseLocked();
  mutable std::mutex mutex_;  // guards file_ and sink_
  std::FILE* file_ = nullptr;
  std::function<void(const std::string&)> sink_;
};

}  // namespace host::usb
