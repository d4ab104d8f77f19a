// Picture numbers, drop counts, the reported drops and the early-frame stamp.
#include "driver/core/frame_numbering.h"

#include <gtest/gtest.h>

namespace {

constexpr LONGLONG kInterval = 333'333;
constexpr LONGLONG kT = 50'000'000;

// A stream whose first frame was stamped at T.
FrameNumbering AfterFirstFrame() {
  FrameNumbering state{};
  const NumberedFrame first = NumberFrame(&state, kT, kInterval);
  EXPECT_EQ(first.pictureNumber, 0);
  EXPECT_EQ(first.dropCount, 0);
  EXPECT_EQ(first.presentationTime, kT);
  EXPECT_EQ(state.firstFrameTime, kT);
  return state;
}

TEST(FrameNumbering, SecondFrameIsNumberedFromItsTimeSinceTheFirst) {
  struct Case {
    LONGLONG after;  // since T
    LONGLONG picture;
    LONGLONG drops;
    LONGLONG presentation;  // since T
    LONGLONG earlyBy;
  };
  const Case cases[] = {
      {1'000'000, 3, 2, 1'000'000, 0},  // three frame times: two lost in between
      {300'000, 1, 0, 300'000, 0},      // less than a frame time: still the next picture
      {333'333, 1, 0, 333'333, 0},      // on its slot
      {133'333, 1, 0, 333'333, 200'000},  // 200,000 early: stamped with its slot, the reader waits
      {233'333, 1, 0, 233'333, 0},      // 100,000 early: within the tolerance, its own time
      {166'666, 1, 0, 166'666, 0},      // exactly at the tolerance is not early
      {166'665, 1, 0, 333'333, 166'668},
      // A clock that went back: the next picture, stamped with its slot, but the reader waits no
      // longer than one frame time (not the whole step back, which would hold every request).
      {-5'000'000, 1, 0, 333'333, kInterval},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.after);
    FrameNumbering state = AfterFirstFrame();
    const NumberedFrame frame = NumberFrame(&state, kT + c.after, kInterval);
    EXPECT_EQ(frame.pictureNumber, c.picture);
    EXPECT_EQ(frame.dropCount, c.drops);
    EXPECT_EQ(frame.presentationTime, kT + c.presentation);
    EXPECT_EQ(frame.earlyBy, c.earlyBy);
    EXPECT_EQ(state.pictureNumber, c.picture);
    EXPECT_EQ(state.dropCount, c.drops);
  }
}

TEST(FrameNumbering, AFrameAfterLostOnesIsNeverHeldBack) {
  FrameNumbering state = AfterFirstFrame();
  // Picture 2 is due at T + 666,666; arriving 200,000 early it is still numbered 1 (no loss) ...
  NumberedFrame frame = NumberFrame(&state, kT + 466'666, kInterval);
  EXPECT_EQ(frame.pictureNumber, 1);
  // ... while a frame numbered past pictureNumber + 1 keeps its own time even before its slot.
  frame = NumberFrame(&state, kT + 5 * kInterval - 1, kInterval);
  EXPECT_EQ(frame.pictureNumber, 4);
  EXPECT_EQ(frame.dropCount, 2);
  EXPECT_EQ(frame.earlyBy, 0);
  EXPECT_EQ(frame.presentationTime, kT + 5 * kInterval - 1);
}

TEST(FrameNumbering, ReportedDropsForgiveTwoPerSecondAndNeverDecrease) {
  FrameNumbering state = AfterFirstFrame();
  // One lost frame at the end of every second for ten seconds: within the allowance.
  LONGLONG now = kT;
  for (int second = 1; second <= 10; ++second) {
    for (int i = 0; i < 28; ++i) {
      now += kInterval;
      NumberFrame(&state, now, kInterval);
    }
    now += 2 * kInterval;  // one frame lost
    NumberFrame(&state, now, kInterval);
    EXPECT_EQ(state.reportedDrops, 0) << second;
  }
  EXPECT_EQ(state.dropCount, 10);

  // A burst of 40 lost frames exceeds what ten seconds forgive (20).
  now += 41 * kInterval;
  NumberFrame(&state, now, kInterval);
  EXPECT_EQ(state.dropCount, 50);
  const LONGLONG reported = state.reportedDrops;
  EXPECT_GT(reported, 0);
  // Time passing without drops lowers the computed value; the reported one stays.
  for (int i = 0; i < 60; ++i) {
    now += kInterval;
    NumberFrame(&state, now, kInterval);
  }
  EXPECT_EQ(state.reportedDrops, reported);
}

TEST(FrameNumbering, ALossBeforeAnyStreamTimeIsReportedAtOnce) {
  FrameNumbering state = AfterFirstFrame();
  NumberFrame(&state, kT + 2 * kInterval, kInterval);  // picture 1 lost
  EXPECT_EQ(state.dropCount, 1);
  EXPECT_EQ(state.reportedDrops, 1);
}

TEST(FrameNumbering, NumberingRestartsWhenTheFirstFrameTimeIsCleared) {
  FrameNumbering state = AfterFirstFrame();
  NumberFrame(&state, kT + 10 * kInterval, kInterval);
  ASSERT_EQ(state.pictureNumber, 10);
  state.firstFrameTime = 0;  // a stop, or another clock
  const NumberedFrame frame = NumberFrame(&state, kT + 99 * kInterval, kInterval);
  EXPECT_EQ(frame.pictureNumber, 0);
  EXPECT_EQ(state.pictureNumber, 0);
  EXPECT_EQ(state.dropCount, 0);
  EXPECT_EQ(state.reportedDrops, 0);
  EXPECT_EQ(state.firstFrameTime, kT + 99 * kInterval);
}

TEST(FrameNumbering, AnIntervalOfZeroCountsFramesOneByOne) {
  FrameNumbering state = AfterFirstFrame();
  const NumberedFrame frame = NumberFrame(&state, kT + 10'000'000, 0);
  EXPECT_EQ(frame.pictureNumber, 1);
  EXPECT_EQ(frame.dropCount, 0);
  EXPECT_EQ(frame.earlyBy, 0);
}

}  // namespace
