// What the class does with a property request before the minidriver sees it: find the set and
// item in the minidriver's tables, check the access and the sizes, and answer basic-support
// queries from the item's value lists.
#pragma once

#include <cstdint>
#include <vector>

#include "driver/platform/stream.h"

namespace host::stream {

struct PropertyLookup {
  NTSTATUS status = STATUS_SUCCESS;  // not success: the class answers with it (bytes as below)
  ULONG bytes = 0;
  ULONG setIndex = 0;
  const KSPROPERTY_ITEM* item = nullptr;
};

// Checks a request of `flags` (KSPROPERTY_TYPE_GET, _SET or _BASICSUPPORT) against the tables.
// Success means the minidriver is to be called (get or set) or `item` answers basic support.
PropertyLookup CheckProperty(const KSPROPERTY_SET* sets, ULONG setCount, const GUID& set, ULONG id, ULONG flags,
                             ULONG propertySize, ULONG dataSize);

// Basic support from an item's value lists: 4 bytes answer the access flags; a
// KSPROPERTY_DESCRIPTION with room for the member lists answers them all.
NTSTATUS AnswerBasicSupport(const KSPROPERTY_ITEM& item, std::vector<uint8_t>& data, ULONG* bytes);

}  // namespace host::stream
