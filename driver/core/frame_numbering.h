// Picture numbers, drop counts and early-frame stamps of the delivered frames. Pure arithmetic on
// the stream's numbering state, so that the rules can be checked without a camera.
#pragma once

#include "driver/platform/types.h"

// Frames closer than half a frame time (at 30 frames per second) to their slot are on time.
constexpr LONGLONG kEarlyFrameTolerance = 166'667;
// The dropped-frames property forgives two drops per second of stream time.
constexpr LONGLONG kForgivenDropsPerSecond = 2;
constexpr LONGLONG kTimeUnitsPerSecond = 10'000'000;

// The numbering kept by the adapter between frames.
struct FrameNumbering {
  LONGLONG pictureNumber;  // of the last delivered frame
  LONGLONG dropCount;      // frames counted as dropped since the first frame
  LONGLONG reportedDrops;  // what the dropped-frames property reports; never decreases
  LONGLONG firstFrameTime; // stamp of the first frame; 0 while no frame has been delivered
};

// What one delivered frame carries.
struct NumberedFrame {
  LONGLONG pictureNumber;
  LONGLONG dropCount;
  LONGLONG presentationTime;
  LONGLONG earlyBy;  // > 0: the frame is stamped with its slot's time and the reader waits this long
};

// Numbers a frame delivered at `now` (stream time, or system time without a clock) for a format
// whose frame interval is `interval`, and advances `state`.
NumberedFrame NumberFrame(FrameNumbering* state, LONGLONG now, LONGLONG interval);
