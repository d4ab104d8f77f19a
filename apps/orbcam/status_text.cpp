/*
 * Turns a status code into text for messages: a known code gives its symbolic name from a fixed
 * table, any other its hexadecimal value. Every code therefore yields a printable, nonempty
 * string, and a code missing from the table is no error.
 */
#include "apps/orbcam/status_text.h"

#include <stdio.h>

namespace orbcam {
namespace {

// `name` points at a string literal, which lives as long as the program, so the table owns nothing
// and can be constexpr.
struct StatusEntry {
  NTSTATUS status;
  const char* name;
};

// Codes of the platform layer and of the host services behind it.
constexpr StatusEntry kStatusNames[] = {
    {static_cast<NTSTATUS>(0x00000000L), "STATUS_SUCCESS"},
    {static_cast<NTSTATUS>(0x00000102L), "STATUS_TIMEOUT"},
    {static_cast<NTSTATUS>(0x00000103L), "STATUS_PENDING"},
    {static_cast<NTSTATUS>(0x80000005L), "STATUS_BUFFER_OVERFLOW"},
    {static_cast<NTSTATUS>(0x8000001AL), "STATUS_NO_MORE_ENTRIES"},
    {static_cast<NTSTATUS>(0x80000022L), "STATUS_NO_DATA_DETECTED"},
    {static_cast<NTSTATUS>(0xC0000001L), "STATUS_UNSUCCESSFUL"},
    {static_cast<NTSTATUS>(0xC0000002L), "STATUS_NOT_IMPLEMENTED"},
    {static_cast<NTSTATUS>(0xC0000008L), "STATUS_INVALID_HANDLE"},
    {static_cast<NTSTATUS>(0xC000000DL), "STATUS_INVALID_PARAMETER"},
    {static_cast<NTSTATUS>(0xC000000EL), "STATUS_NO_SUCH_DEVICE"},
    {static_cast<NTSTATUS>(0xC000000FL), "STATUS_NO_SUCH_FILE"},
    {static_cast<NTSTATUS>(0xC0000016L), "STATUS_MORE_PROCESSING_REQUIRED"},
    {static_cast<NTSTATUS>(0xC0000022L), "STATUS_ACCESS_DENIED"},
    {static_cast<NTSTATUS>(0xC0000023L), "STATUS_BUFFER_TOO_SMALL"},
    {static_cast<NTSTATUS>(0xC0000024L), "STATUS_OBJECT_TYPE_MISMATCH"},
    {static_cast<NTSTATUS>(0xC0000033L), "STATUS_OBJECT_NAME_INVALID"},
    {static_cast<NTSTATUS>(0xC0000034L), "STATUS_OBJECT_NAME_NOT_FOUND"},
    {static_cast<NTSTATUS>(0xC0000035L), "STATUS_OBJECT_NAME_COLLISION"},
    {static_cast<NTSTATUS>(0xC000003AL), "STATUS_OBJECT_PATH_NOT_FOUND"},
    {static_cast<NTSTATUS>(0xC0000043L), "STATUS_SHARING_VIOLATION"},
    {static_cast<NTSTATUS>(0xC000007FL), "STATUS_DISK_FULL"},
    {static_cast<NTSTATUS>(0xC000009AL), "STATUS_INSUFFICIENT_RESOURCES"},
    {static_cast<NTSTATUS>(0xC000009DL), "STATUS_DEVICE_NOT_CONNECTED"},
    {static_cast<NTSTATUS>(0xC00000B5L), "STATUS_IO_TIMEOUT"},
    {static_cast<NTSTATUS>(0xC00000BBL), "STATUS_NOT_SUPPORTED"},
    {static_cast<NTSTATUS>(0xC0000120L), "STATUS_CANCELLED"},
    {static_cast<NTSTATUS>(0xC0000185L), "STATUS_IO_DEVICE_ERROR"},
    {static_cast<NTSTATUS>(0xC0000206L), "STATUS_INVALID_BUFFER_SIZE"},
    {static_cast<NTSTATUS>(0xC0000225L), "STATUS_NOT_FOUND"},
    {static_cast<NTSTATUS>(0xC0000272L), "STATUS_NO_MATCH"},
};

}  // namespace

std::string StatusName(NTSTATUS status) {
  // A linear search that returns the first match, so the table needs no particular order for the
  // lookup to work. If a code were entered twice, the later name would never appear.
  for (const StatusEntry& entry : kStatusNames)
    if (entry.status == status) return entry.name;
  char buffer[32];
  // Failure codes have the top bit set and are negative as NTSTATUS, while %x expects an unsigned
  // argument, hence the cast. The padding keeps eight digits, so 0x104 prints as "status
  // 0x00000104".
  snprintf(buffer, sizeof buffer, "status 0x%08x", static_cast<unsigned>(status));
  return buffer;
}

}  // namespace orbcam
