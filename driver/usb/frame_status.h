// The bridge's per-frame status header (56 bytes after the start marker) decoded into 41 values.
#pragma once

#include "driver/platform/types.h"

// Size of the status header that follows each start marker in the video stream.
constexpr ULONG FrameHeaderSize = 56;

struct FrameStatus {
  // The values the decoder reads by name; the others are exposure and colour statistics for the
  // image control engine.
  enum Index : int {
    rawFrame = 0,     // the payload is uncompressed sensor data
    quantSelect = 1,  // quantisation-table bank the bridge coded the frame with
    skipFrame = 2,    // the bridge sent no picture worth decoding
    Count = 41,
  };
  ULONG values[Count];
};

// Fills `status` from the 56 header bytes. Pure bit extraction: every byte pattern is accepted.
void ParseFrameStatus(FrameStatus* status, const UCHAR* header);
