/*
 * Constant tables declaring two get-only stream properties and their minimum sizes;
 * HandleGetStreamProperty answers both and checks the output size itself.
 */
#include "driver/core/stream_property_sets.h"

namespace {

// id, get, minimum property size, minimum data size, set
constexpr KSPROPERTY_ITEM kConnectionItems[] = {
    OrbPropertyItem(KSPROPERTY_CONNECTION_ALLOCATORFRAMING, true, sizeof(KSPROPERTY), sizeof(KSALLOCATOR_FRAMING),
                    false),
};
// The property side also needs the whole 48-byte structure, so a bare 24-byte KSPROPERTY is too
// short.
constexpr KSPROPERTY_ITEM kDroppedFramesItems[] = {
    OrbPropertyItem(KSPROPERTY_DROPPEDFRAMES_CURRENT, true, sizeof(KSPROPERTY_DROPPEDFRAMES_CURRENT_S),
                    sizeof(KSPROPERTY_DROPPEDFRAMES_CURRENT_S), false),
};
static_assert(sizeof(KSPROPERTY) == 24 && sizeof(KSALLOCATOR_FRAMING) == 24, "allocator framing: 24 / 24");
static_assert(sizeof(KSPROPERTY_DROPPEDFRAMES_CURRENT_S) == 48, "dropped frames: 48 / 48");

}  // namespace

// Each 1 is the length of the item array beside it and must change with it.
constinit const KSPROPERTY_SET kStreamPropertySets[kStreamPropertySetCount] = {
    {&KSPROPSETID_Connection, 1, kConnectionItems, 0, nullptr},
    {&PROPSETID_VIDCAP_DROPPEDFRAMES, 1, kDroppedFramesItems, 0, nullptr},
};
