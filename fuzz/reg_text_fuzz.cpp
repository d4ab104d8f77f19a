// .reg text from files users and other programs hand to `orbcam registry import`: the parser must
// refuse or accept without fault, and every value it accepts must come back unchanged through the
// writer.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "host/registry/reg_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<host::RegOperation> operations;
  std::string message;
  if (!NT_SUCCESS(host::ParseRegText(text, &operations, &message))) {
    if (message.rfind("line ", 0) != 0) abort();
    return 0;
  }
  for (const host::RegOperation& op : operations) {
    if (op.kind != host::RegOperation::Kind::kSetValue) continue;
    std::string again = std::string(host::kRegHeader) + "\n";
    host::AppendRegSection(&again, op.key, {op.value});
    std::vector<host::RegOperation> reparsed;
    if (!NT_SUCCESS(host::ParseRegText(again, &reparsed, &message))) abort();
    if (reparsed.size() != 2 || !(reparsed[1].value == op.value)) abort();
  }
  return 0;
}
