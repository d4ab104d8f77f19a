// Property requests as an application sends them, through the class's checks: every set and item
// the driver offers (and some it does not), on the device and on an open stream, as get, set, basic
// support or any other flags, with property inputs and data of random size and content. The driver
// must answer every request once, report no more bytes than the buffer holds and leave nothing
// behind.
//
// Input: a byte choosing the sensor and whether a stream is open, then requests: a byte of kind
// (target, flags), set and item choices, the property input's size and bytes, the data's size and
// bytes.
#include <string.h>

#include "fuzz/hosted_device.h"

namespace {

GUID RandomSet(fuzzhost::Input& in) {
  GUID set{};
  const std::vector<uint8_t> bytes = in.Bytes(sizeof set);
  if (!bytes.empty()) memcpy(&set, bytes.data(), bytes.size());
  return set;
}

ULONG Flags(uint8_t pick, fuzzhost::Input& in) {
  switch (pick & 3) {
    case 0:
      return KSPROPERTY_TYPE_GET;
    case 1:
      return KSPROPERTY_TYPE_SET;
    case 2:
      return KSPROPERTY_TYPE_BASICSUPPORT;
    default:
      return in.Dword();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzhost::Input in(data, size);
  fuzzhost::Visit visit(in);
  host::stream::DeviceHandle& device = visit.Device();
  if ((visit.Setup() & 0x80) != 0) visit.Open(fuzzhost::FormatOf(visit.Setup() >> 3));
  for (int request = 0; request < 48 && !in.Empty(); ++request) {
    const uint8_t kind = in.Byte();
    host::stream::Stream* stream = visit.Stream();
    const bool onStream = (kind & 4) != 0 && stream != nullptr;
    const HW_STREAM_INFORMATION* info = device.StreamInfo(0);
    const ULONG setCount = onStream ? info->NumStreamPropArrayEntries : device.StreamHeader().NumDevPropArrayEntries;
    const KSPROPERTY_SET* sets = onStream ? info->StreamPropertiesArray : device.StreamHeader().DevicePropertiesArray;
    host::stream::PropertyCall call;
    call.flags = Flags(kind, in);
    const uint8_t setPick = in.Byte();
    const uint8_t idPick = in.Byte();
    if ((kind & 8) != 0 || setCount == 0) {
      call.set = RandomSet(in);
      call.id = in.Dword();
    } else {
      const KSPROPERTY_SET& set = sets[setPick % setCount];
      call.set = *set.Set;
      call.id = (kind & 16) != 0 || set.PropertiesCount == 0 ? idPick : set.PropertyItem[idPick % set.PropertiesCount].PropertyId;
    }
    call.property = in.Bytes(in.Size());
    call.data = in.Bytes(in.Size());
    if ((kind & 32) != 0) call.data.resize(in.Size());
    const size_t room = call.data.size();
    const host::stream::Result result = onStream ? device.StreamProperty(stream, call) : device.DeviceProperty(call);
    if (result.status == STATUS_PENDING) abort();
    // Bytes reported beyond the buffer would have been copied out of it to the application.
    if (NT_SUCCESS(result.status) && result.bytes > room) abort();
    if ((kind & 0xC0) == 0xC0) visit.Close();
  }
  return 0;
}
