// The video stream's own property sets (the stream information's StreamPropertiesArray): allocator
// framing and the dropped-frame counts.
#pragma once

#include "driver/platform/ks.h"

constexpr ULONG kStreamPropertySetCount = 2;
extern const KSPROPERTY_SET kStreamPropertySets[kStreamPropertySetCount];
