/*
 * Screens a property request against the minidriver's tables and answers basic-support queries
 * from them. CheckProperty returns either a status to answer with, or success and the matching
 * item, from which AnswerBasicSupport builds access flags, a description, or a description
 * followed by its member lists. Nothing is kept between calls. The returned item points into the
 * caller's tables, so those must outlive it.
 */
#include "host/stream/property_rules.h"

#include <cstring>

#include "host/stream/device_handle.h"

namespace host::stream {
namespace {

// Table entries set either a handler pointer or TRUE in the same union: any non-zero byte counts.
bool Supported(const void* handlerUnion) {
  unsigned char bytes[sizeof(PFNKSHANDLER)];
  std::memcpy(bytes, handlerUnion, sizeof bytes);
  for (unsigned char b : bytes)
    if (b != 0) return true;
  return false;
}

ULONG AccessFlags(const KSPROPERTY_ITEM& item) {
  ULONG flags = KSPROPERTY_TYPE_BASICSUPPORT;
  if (Supported(&item.GetPropertyHandler)) flags |= KSPROPERTY_TYPE_GET;
  if (Supported(&item.SetPropertyHandler)) flags |= KSPROPERTY_TYPE_SET;
  return flags;
}

}  // namespace

PropertyLookup CheckProperty(const KSPROPERTY_SET* sets, ULONG setCount, const GUID& set, ULONG id, ULONG flags,
                             ULONG propertySize, ULONG dataSize) {
  PropertyLookup result;
  if (propertySize < sizeof(KSPROPERTY)) {
    result.status = kStatusInvalidBufferSize;
    return result;
  }
  for (ULONG s = 0; sets != nullptr && s < setCount; ++s) {
    if (sets[s].Set == nullptr || !IsEqualGUID(*sets[s].Set, set)) continue;
    for (ULONG i = 0; i < sets[s].PropertiesCount; ++i) {
      const KSPROPERTY_ITEM& item = sets[s].PropertyItem[i];
      if (item.PropertyId != id) continue;
      result.setIndex = s;
      result.item = &item;
      // Basic support needs no handler and skips the MinProperty and MinData checks, which apply
      // to get and set only.
      if (flags == KSPROPERTY_TYPE_BASICSUPPORT) return result;
      const bool get = flags == KSPROPERTY_TYPE_GET;
      const bool set_ = flags == KSPROPERTY_TYPE_SET;
      if ((!get && !set_) || (get && !Supported(&item.GetPropertyHandler)) ||
          (set_ && !Supported(&item.SetPropertyHandler))) {
        result.status = kStatusNotFound;
        return result;
      }
      if (propertySize < item.MinProperty) {
        result.status = kStatusInvalidBufferSize;
        return result;
      }
      // With MinData 16, an empty buffer gives STATUS_BUFFER_OVERFLOW and bytes 16, an 8-byte one
      // STATUS_BUFFER_TOO_SMALL and bytes 0. The item stays set in both cases, so go by the
      // status, not by a non-null item.
      if (dataSize < item.MinData) {
        // An empty buffer asks for the size.
        result.status = dataSize == 0 ? STATUS_BUFFER_OVERFLOW : STATUS_BUFFER_TOO_SMALL;
        result.bytes = dataSize == 0 ? item.MinData : 0;
      }
      return result;
    }
    // The first entry with a matching GUID settles the search: an id missing from it is not looked
    // up in a later entry that repeats the GUID.
    result.status = kStatusNotFound;
    return result;
  }
  result.status = kStatusNotFound;
  return result;
}

NTSTATUS AnswerBasicSupport(const KSPROPERTY_ITEM& item, std::vector<uint8_t>& data, ULONG* bytes) {
  *bytes = 0;
  const ULONG access = AccessFlags(item);
  // Only a size of exactly 4 selects the flags form; 5 bytes fall through to the next check and
  // are too small.
  if (data.size() == sizeof(ULONG)) {
    std::memcpy(data.data(), &access, sizeof access);
    *bytes = sizeof access;
    return STATUS_SUCCESS;
  }
  if (data.size() < sizeof(KSPROPERTY_DESCRIPTION)) return STATUS_BUFFER_TOO_SMALL;

  KSPROPERTY_DESCRIPTION description{};
  description.AccessFlags = access;
  description.DescriptionSize = sizeof description;
  if (item.Values != nullptr) {
    description.PropTypeSet = item.Values->PropTypeSet;
    description.MembersListCount = item.Values->MembersListCount;
    // The size counts headers and members even when they will not fit, so a caller with room for
    // the description alone learns what to allocate. Two lists of 3 and 1 members, 8 bytes each,
    // add two headers plus 32 bytes.
    for (ULONG i = 0; i < item.Values->MembersListCount; ++i) {
      const KSPROPERTY_MEMBERSHEADER& header = item.Values->MembersList[i].MembersHeader;
      description.DescriptionSize += sizeof(KSPROPERTY_MEMBERSHEADER) + header.MembersSize * header.MembersCount;
    }
  }
  std::memcpy(data.data(), &description, sizeof description);
  *bytes = sizeof description;
  // Too little room for the lists is still a success: the description has been copied and *bytes
  // covers just that.
  if (item.Values == nullptr || data.size() < description.DescriptionSize) return STATUS_SUCCESS;

  size_t offset = sizeof description;
  for (ULONG i = 0; i < item.Values->MembersListCount; ++i) {
    const KSPROPERTY_MEMBERSLIST& list = item.Values->MembersList[i];
    std::memcpy(data.data() + offset, &list.MembersHeader, sizeof list.MembersHeader);
    offset += sizeof list.MembersHeader;
    const size_t memberBytes = static_cast<size_t>(list.MembersHeader.MembersSize) * list.MembersHeader.MembersCount;
    if (memberBytes != 0 && list.Members != nullptr) std::memcpy(data.data() + offset, list.Members, memberBytes);
    offset += memberBytes;
  }
  *bytes = description.DescriptionSize;
  return STATUS_SUCCESS;
}

}  // namespace host::stream
