/*
 * Builds a property request for one control, sends it through DeviceHandle::DeviceProperty and
 * decodes the bytes that come back. Get and set start from the same zeroed records, while the
 * range query uses a larger buffer and walks the variable-length description in it. A failing
 * status goes back to the caller unchanged, and the reply is read only after that status has been
 * checked.
 */
#include "apps/orbcam/control_access.h"

#include <algorithm>
#include <cstring>

#include "driver/platform/ks.h"

namespace orbcam {
namespace {

host::stream::PropertyCall ControlCall(const Control& control, ULONG flags) {
  host::stream::PropertyCall call;
  call.set = ControlSetGuid(control.set);
  call.id = control.id;
  call.flags = flags;
  // The control properties take their full 40-byte record as the property too.
  call.property.assign(sizeof(KSPROPERTY_VIDEOPROCAMP_S), 0);
  call.data.assign(sizeof(KSPROPERTY_VIDEOPROCAMP_S), 0);
  return call;
}

}  // namespace

NTSTATUS GetControl(host::stream::DeviceHandle& device, const Control& control, LONG* value) {
  host::stream::PropertyCall call = ControlCall(control, KSPROPERTY_TYPE_GET);
  const host::stream::Result result = device.DeviceProperty(call);
  if (!NT_SUCCESS(result.status)) return result.status;
  // Success alone does not prove that a value was filled in. The reply must reach the end of
  // Value, 24 + 4 = 28 bytes, or the zeros put there by ControlCall would pass for a reading.
  if (result.bytes < offsetof(KSPROPERTY_VIDEOPROCAMP_S, Value) + sizeof(LONG)) return STATUS_BUFFER_TOO_SMALL;
  std::memcpy(value, call.data.data() + offsetof(KSPROPERTY_VIDEOPROCAMP_S, Value), sizeof *value);
  return STATUS_SUCCESS;
}

NTSTATUS SetControl(host::stream::DeviceHandle& device, const Control& control, LONG value) {
  host::stream::PropertyCall call = ControlCall(control, KSPROPERTY_TYPE_SET);
  std::memcpy(call.property.data() + offsetof(KSPROPERTY_VIDEOPROCAMP_S, Value), &value, sizeof value);
  std::memcpy(call.data.data() + offsetof(KSPROPERTY_VIDEOPROCAMP_S, Value), &value, sizeof value);
  const ULONG flags = control.set == ControlSet::Private ? 0 : KSPROPERTY_VIDEOPROCAMP_FLAGS_MANUAL;
  std::memcpy(call.data.data() + offsetof(KSPROPERTY_VIDEOPROCAMP_S, Flags), &flags, sizeof flags);
  return device.DeviceProperty(call).status;
}

// Reads the fixed description, then MembersListCount pairs of header and member array. A list that
// overruns the reply ends the walk, but what was found before it is kept and the call still
// succeeds, so callers must test each field of the range for a value.
NTSTATUS QueryControlRange(host::stream::DeviceHandle& device, const Control& control, ControlRange* range) {
  *range = {};
  host::stream::PropertyCall call;
  call.set = ControlSetGuid(control.set);
  call.id = control.id;
  call.flags = KSPROPERTY_TYPE_BASICSUPPORT;
  call.data.assign(512, 0);
  const host::stream::Result result = device.DeviceProperty(call);
  if (!NT_SUCCESS(result.status)) return result.status;
  // The reported count may exceed what the buffer holds, so the walk is bounded by the smaller of
  // the two.
  const size_t size = std::min<size_t>(result.bytes, call.data.size());
  KSPROPERTY_DESCRIPTION description;
  if (size < sizeof description) return STATUS_SUCCESS;  // access flags only: nothing declared
  std::memcpy(&description, call.data.data(), sizeof description);
  size_t offset = sizeof description;
  for (ULONG i = 0; i < description.MembersListCount; ++i) {
    KSPROPERTY_MEMBERSHEADER header;
    if (offset + sizeof header > size) break;
    std::memcpy(&header, call.data.data() + offset, sizeof header);
    offset += sizeof header;
    // Multiplied as size_t because two ULONGs could wrap and slip past the next check. The header
    // check above keeps offset within size, so the subtraction there cannot underflow.
    const size_t bytes = static_cast<size_t>(header.MembersSize) * header.MembersCount;
    if (bytes > size - offset) break;
    const uint8_t* members = call.data.data() + offset;
    offset += bytes;
    if (header.MembersCount == 0) continue;
    if ((header.MembersFlags == KSPROPERTY_MEMBER_STEPPEDRANGES &&
         header.MembersSize >= sizeof(KSPROPERTY_STEPPING_LONG)) ||
        (header.MembersFlags == KSPROPERTY_MEMBER_RANGES && header.MembersSize >= sizeof(KSPROPERTY_BOUNDS_LONG))) {
      KSPROPERTY_BOUNDS_LONG bounds;
      // A stepped member starts with its step, so its bounds lie further in; a plain range member
      // is the bounds themselves.
      const size_t at =
          header.MembersFlags == KSPROPERTY_MEMBER_STEPPEDRANGES ? offsetof(KSPROPERTY_STEPPING_LONG, Bounds) : 0;
      std::memcpy(&bounds, members + at, sizeof bounds);
      range->minimum = bounds.SignedMinimum;
      range->maximum = bounds.SignedMaximum;
    } else if (header.MembersFlags == KSPROPERTY_MEMBER_VALUES && header.MembersSize == sizeof(LONG) &&
               (header.Flags & KSPROPERTY_MEMBER_FLAG_DEFAULT) != 0) {
      LONG value;
      std::memcpy(&value, members, sizeof value);
      range->defaultValue = value;
    }
  }
  return STATUS_SUCCESS;
}

}  // namespace orbcam
