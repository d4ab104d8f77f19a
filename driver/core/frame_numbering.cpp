#include "driver/core/frame_numbering.h"

NumberedFrame NumberFrame(FrameNumbering* state, LONGLONG now, LONGLONG interval) {
  NumberedFrame frame{0, 0, now, 0};
  if (state->firstFrameTime == 0) {
    // Numbering (and the drop count) restarts with the first frame after a stop or a clock change.
    state->pictureNumber = 0;
    state->dropCount = 0;
    state->reportedDrops = 0;
    state->firstFrameTime = now;
    return frame;
  }

  const LONGLONG previous = state->pictureNumber;
  // A frame interval of 0 or less never reaches here from an opened format; count such frames one
  // by one rather than divide by it.
  LONGLONG n = 0;
  if (interval > 0 && now > state->firstFrameTime) n = (now - state->firstFrameTime) / interval;
  if (n <= previous) n = previous + 1;
  frame.pictureNumber = n;
  frame.dropCount = state->dropCount + (n - previous - 1);

  LONGLONG reported = frame.dropCount - (kForgivenDropsPerSecond * previous * interval) / kTimeUnitsPerSecond;
  if (reported < state->reportedDrops) reported = state->reportedDrops;

  if (n == previous + 1) {
    const LONGLONG slot = n * interval + state->firstFrameTime;
    if (now < slot - kEarlyFrameTolerance) {
      frame.presentationTime = slot;
      // A frame is early by less than one interval unless the clock stepped back; the worker must
      // not sleep for the whole step, holding every request behind it.
      frame.earlyBy = slot - now;
      if (frame.earlyBy > interval) frame.earlyBy = interval;
    }
  }

  state->pictureNumber = frame.pictureNumber;
  state->dropCount = frame.dropCount;
  state->reportedDrops = reported;
  return frame;
}
