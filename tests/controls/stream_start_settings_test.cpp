// The stream-start steps that need no decoder: output sizes, the decoder window geometry, the frame
// rate and the defect dump layout.
#include "driver/core/stream_start_settings.h"

#include <gtest/gtest.h>

namespace {

TEST(OutputSizes, OnlyTheEightScalerSizesAreFound) {
  EXPECT_EQ(FindOutputSize(640, 480), 4);
  EXPECT_EQ(FindOutputSize(176, 144), 1);
  EXPECT_EQ(FindOutputSize(1280, 960), 7);
  EXPECT_EQ(FindOutputSize(88, 72), -1);
  EXPECT_EQ(FindOutputSize(480, 640), -1);
}

TEST(DecoderWindowGeometry, WindowsForTheOutputSizes) {
  struct Case {
    LONG width, height;
    LONG x, y, w, h, shift, scale;
  } cases[] = {
      {640, 480, 0, 0, 640, 480, 0, 128},
      {176, 144, 28, 0, 583, 477, 2, 106},
      {160, 120, 0, 0, 640, 480, 2, 128},
      {1280, 960, 0, 0, 640, 480, 0, 64},
  };
  for (const Case& c : cases) {
    DecoderWindow win{};
    ASSERT_TRUE(ComputeDecoderWindow(FindOutputSize(c.width, c.height), &win)) << c.width;
    EXPECT_EQ(win.x, c.x) << c.width;
    EXPECT_EQ(win.y, c.y) << c.width;
    EXPECT_EQ(win.width, c.w) << c.width;
    EXPECT_EQ(win.height, c.h) << c.width;
    EXPECT_EQ(win.shift, c.shift) << c.width;
    EXPECT_EQ(win.scale, c.scale) << c.width;
    EXPECT_EQ(win.outputWidth, c.width);
    EXPECT_EQ(win.outputHeight, c.height);
    EXPECT_EQ(win.frameWidth, 640);
    EXPECT_EQ(win.pictureWidth, 1296);
    EXPECT_EQ(win.pictureHeight, 976);
  }
  DecoderWindow win{};
  EXPECT_FALSE(ComputeDecoderWindow(-1, &win));
  EXPECT_FALSE(ComputeDecoderWindow(kOutputSizeCount, &win));
}

TEST(FrameRate, ForcedAndFormatRates) {
  CameraSettings s{};
  LONGLONG frameTime = 333333;
  s[kFrameRate] = 1015;
  EXPECT_EQ(SettleFrameRate(&s, &frameTime), 15);
  EXPECT_EQ(s[kFrameRate], 15);
  EXPECT_EQ(frameTime, 666666);

  s[kFrameRate] = 1000;
  EXPECT_EQ(SettleFrameRate(&s, &frameTime), 30);
  EXPECT_EQ(s[kFrameRate], 0);
  EXPECT_EQ(frameTime, 333333);

  frameTime = 1000000;
  EXPECT_EQ(SettleFrameRate(&s, &frameTime), 10);
  EXPECT_EQ(s[kFrameRate], 10);

  // A zero frame time from a hostile format must not divide by zero.
  frameTime = 0;
  EXPECT_EQ(SettleFrameRate(&s, &frameTime), 30);
}

// A forced rate no sensor runs (the private set and the registry take any number) settles to 30, and
// stays settled: before, 99,999 gave a 10-microsecond frame time and the next start forced 98,999.
TEST(FrameRate, ForcedRatesOutsideWhatTheCameraRunsSettleTo30) {
  for (LONG stored : {1000 + 99999, 1000 + 31, 1000 + 0x7FFF0000 - 1000, 5000}) {
    SCOPED_TRACE(stored);
    CameraSettings s{};
    LONGLONG frameTime = 1000000;
    s[kFrameRate] = stored;
    EXPECT_EQ(SettleFrameRate(&s, &frameTime), 30);
    EXPECT_EQ(s[kFrameRate], 30);
    EXPECT_EQ(frameTime, 333333);
    EXPECT_EQ(SettleFrameRate(&s, &frameTime), 30) << "the next start";
  }
}

TEST(DefectDump, ColumnThenRowLittleEndian) {
  const USHORT columns[] = {0x0102, 0x0304};
  const USHORT rows[] = {0x0A0B, 0x0C0D};
  UCHAR buffer[8] = {};
  ASSERT_EQ(EncodeDefectList(2, columns, rows, buffer, sizeof(buffer)), 8u);
  const UCHAR expected[] = {0x02, 0x01, 0x0B, 0x0A, 0x04, 0x03, 0x0D, 0x0C};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(buffer[i], expected[i]) << i;
  // Never past the buffer.
  EXPECT_EQ(EncodeDefectList(2, columns, rows, buffer, 6), 4u);
}

}  // namespace
