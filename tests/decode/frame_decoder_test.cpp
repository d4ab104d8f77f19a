// The decoder's call sequence: one-picture delay, hold, skipped and failed frames, grey fill after a
// reset, deferred settings.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "driver/platform/kernel.h"
#include "host/kernel/pool_stats.h"
#include "tests/decode/decode_test_util.h"

namespace decodetest {
namespace {

// The buffer is sized for the largest output, so only the first 921600 bytes belong to a 640 x 480
// RGB24 image. The rig must be set to that size and format.
std::vector<uint8_t> Output640(const DecoderRig& rig) {
  return std::vector<uint8_t>(rig.output.begin(), rig.output.begin() + 640 * 480 * 3);
}

// The RGB24 output of one frame, decoded on its own.
std::vector<uint8_t> Expected(const std::vector<uint8_t>& payload, int bank) {
  // The first run decodes the payload and the second only brings the picture out: it is marked as
  // skipped, so it converts the held picture without decoding again. No output size is set here,
  // so the result rests on the size a new decoder starts with.
  DecoderRig rig;
  SetDecoderOutputFormat(rig.decoder, OutputFormatRgb24);
  rig.Run(payload, bank);
  rig.Run(payload, bank, 0, false, true);
  return Output640(rig);
}

// Each test gets its own rig, so pictures and frame counts start afresh.
struct Fixture : ::testing::Test {
  void SetUp() override {
    SetDecoderOutputFormat(rig.decoder, OutputFormatRgb24);
    rig.SetOutputSize(640, 480);
  }
  // The count adds up over the life of the decoder, so a test that expects 1 after several runs
  // also shows that the other runs did not fail.
  LONG Failed() {
    LONG skipped, failed;
    GetFrameCounts(rig.decoder, &skipped, &failed);
    return failed;
  }
  LONG Skipped() {
    LONG skipped, failed;
    GetFrameCounts(rig.decoder, &skipped, &failed);
    return skipped;
  }
  DecoderRig rig;
};

// The first run decodes the busy frame, the second puts it out while decoding the flat one, and
// the third puts out the flat one. The two expected images must differ, or a decoder without the
// delay could pass.
TEST_F(Fixture, OutputLagsOnePictureBehind) {
  const auto first = Expected(BusyPayload(0), 0);
  const auto second = Expected(FlatPayload(1), 1);
  ASSERT_NE(first, second);
  rig.Run(BusyPayload(0), 0);
  rig.Run(FlatPayload(1), 1);
  EXPECT_EQ(Output640(rig), first);
  rig.Run(BusyPayload(0), 0);
  EXPECT_EQ(Output640(rig), second);
  EXPECT_EQ(Failed(), 0);
}

TEST_F(Fixture, HoldLeavesTheOutputButStillDecodes) {
  rig.Run(BusyPayload(0), 0);
  // A known byte pattern shows whether the held run writes anything at all. The run after it must
  // then put out the flat picture, which proves that the held frame was still decoded.
  std::fill(rig.output.begin(), rig.output.end(), 0x5A);
  rig.Run(FlatPayload(1), 1, /*hold=*/1);
  EXPECT_TRUE(std::all_of(rig.output.begin(), rig.output.end(), [](uint8_t b) { return b == 0x5A; }));
  rig.Run(BusyPayload(0), 0);
  EXPECT_EQ(Output640(rig), Expected(FlatPayload(1), 1));
}

// The grey fill is the whole output image of the current size and format, and nothing beyond it.
TEST(GreyFill, CoversExactlyTheOutputImage) {
  struct Row {
    LONG format;
    int width, height;
    size_t bytes;
  };
  // RGB24 takes three bytes a pixel and I420 one and a half, so 176 x 144 in I420 is 38016 bytes.
  const Row rows[] = {{OutputFormatRgb24, 160, 120, 160 * 120 * 3}, {OutputFormatI420, 160, 120, 160 * 120 * 3 / 2},
                      {OutputFormatRgb24, 1280, 960, 1280 * 960 * 3}, {OutputFormatI420, 176, 144, 176 * 144 * 3 / 2}};
  for (const Row& r : rows) {
    auto scaler = std::make_unique<ScalerState>();
    InitScaler(scaler.get());
    const WindowSettings ws = SettingsForOutput(r.width, r.height);
    ASSERT_TRUE(SetScaling(scaler.get(), kPictureWidth, kPictureHeight, ws.x, ws.y, ws.width, ws.height, r.width,
                           r.height, ws.shift, ws.scale));
    // The 16 extra bytes start at 0. Since the whole buffer is counted, a fill that ran past the
    // image would raise the number of 127s above r.bytes, and one that stopped short would lower
    // it.
    std::vector<uint8_t> out(r.bytes + 16, 0);
    FillOutputGrey(scaler.get(), r.format, out.data());
    EXPECT_EQ(std::count(out.begin(), out.end(), 127), static_cast<long>(r.bytes));
    EXPECT_EQ(out[r.bytes], 0);
  }
}

// After a reset the next conversion that happens (not a held one) fills first; later ones do not.
TEST_F(Fixture, FirstConversionAfterResetFillsGreyFirst) {
  SetDecoderOutputMode(rig.decoder, 0);
  ResetDecoder(rig.decoder);
  // Differing modes mean that a grey fill is owed; the conversion that does the fill makes them
  // equal again.
  EXPECT_NE(rig.decoder->lastMode, rig.decoder->outputMode);
  rig.Run(BusyPayload(0), 0);  // converts (the zeroed picture) after the fill
  EXPECT_EQ(rig.decoder->lastMode, rig.decoder->outputMode);
  ResetDecoder(rig.decoder);
  rig.Run(BusyPayload(0), 0, /*hold=*/1);  // no conversion: the fill is still owed
  EXPECT_NE(rig.decoder->lastMode, rig.decoder->outputMode);
  rig.Run(BusyPayload(0), 0);
  EXPECT_EQ(rig.decoder->lastMode, rig.decoder->outputMode);
  // The fill comes before the conversion, so the picture decoded during the held run covers the
  // grey completely.
  EXPECT_EQ(Output640(rig), Expected(BusyPayload(0), 0));
}

TEST_F(Fixture, FrameWithoutEndMarkerFailsAndIsNotConverted) {
  rig.Run(BusyPayload(0), 0);
  // Dropping the last two bytes takes away the end marker and leaves the coded blocks whole.
  std::vector<uint8_t> broken(FlatPayload(0).begin(), FlatPayload(0).end() - 2);
  rig.Run(broken, 0);  // converts the busy picture, then fails
  EXPECT_EQ(Failed(), 1);
  LONG decodeFailed = 0;
  GetDecodeResult(rig.decoder, nullptr, &decodeFailed);
  EXPECT_EQ(decodeFailed, 1);
  std::fill(rig.output.begin(), rig.output.end(), 0x33);
  rig.Run(BusyPayload(1), 1);  // nothing converted: the last scan failed
  EXPECT_TRUE(std::all_of(rig.output.begin(), rig.output.end(), [](uint8_t b) { return b == 0x33; }));
  // Leaving out the conversion is not counted as a failure of the new frame, which decodes well
  // and goes out with the next run.
  EXPECT_EQ(Failed(), 1);
  rig.Run(BusyPayload(1), 1);
  EXPECT_EQ(Output640(rig), Expected(BusyPayload(1), 1));
}

// The previous picture goes out as a whole, as the picture held before the call converts, while the
// next frame's scan rewrites the same picture: whatever the size, format and orientation, and
// whether the next scan ends well, breaks off in the middle or fails at once.
TEST(PreviousPicture, GoesOutWholeWhateverTheNextScanDoes) {
  // The second half of the scan is missing in the cut payload, so its decoding has already
  // rewritten part of the picture when it fails; the empty one has no data at all.
  const std::vector<uint8_t> busy = BusyPayload(0);
  std::vector<uint8_t> cut(busy.begin(), busy.begin() + busy.size() / 2);
  const std::vector<uint8_t> empty;
  const struct {
    const char* name;
    const std::vector<uint8_t>* payload;
    bool fails;
  } nexts[] = {{"whole", &busy, false}, {"cut", &cut, true}, {"empty", &empty, true}};
  const int sizes[][2] = {{160, 120}, {176, 144}, {320, 240}, {352, 288}, {640, 480}, {800, 600}, {1280, 960}};
  for (const LONG format : {OutputFormatRgb24, OutputFormatI420}) {
    for (const auto& size : sizes) {
      // Bit 0 of the orientation is the mirror and bit 1 the flip, so 3 means both.
      for (int orientation = 0; orientation < 4; ++orientation) {
        for (const auto& next : nexts) {
          SCOPED_TRACE(testing::Message() << format << " " << size[0] << "x" << size[1] << " orientation "
                                          << orientation << " next " << next.name);
          DecoderRig rig;
          SetDecoderOutputFormat(rig.decoder, format);
          SetDecoderMirror(rig.decoder, orientation & 1);
          SetDecoderFlip(rig.decoder, orientation >> 1);
          rig.SetOutputSize(size[0], size[1]);
          rig.Run(FlatPayload(1), 1);
          // The copy must be taken before the second run, which decodes into the same intermediate
          // buffer.
          const std::vector<uint8_t> held = rig.intermediate;
          const size_t bytes = OutputImageSize(rig.decoder->scaler, format);
          std::vector<uint8_t> expected(bytes);
          // The expected image comes from calling the converters directly on the copy, with the
          // scalar one for RGB24, so it does not depend on how DecodeFrame orders conversion and
          // decoding.
          if (format == OutputFormatRgb24)
            ConvertToRgb24Scalar(rig.decoder->scaler, held.data(), expected.data(), orientation & 1, orientation >> 1);
          else
            ConvertToI420(rig.decoder->scaler, held.data(), expected.data(), orientation & 1, orientation >> 1);
          rig.Run(*next.payload, 0);
          ASSERT_EQ(std::vector<uint8_t>(rig.output.begin(), rig.output.begin() + bytes), expected);
          LONG skipped = 0, failed = 0;
          GetFrameCounts(rig.decoder, &skipped, &failed);
          // The rig is new for each combination and its first frame is good, so a failure counted
          // here can only come from the second frame.
          EXPECT_EQ(failed, next.fails ? 1 : 0);
        }
      }
    }
  }
}

TEST_F(Fixture, SkippedFrameIsNeitherDecodedNorFailed) {
  rig.Run(BusyPayload(0), 0);
  const std::vector<uint8_t> before = rig.intermediate;
  rig.Run(FlatPayload(0), 0, 0, false, /*skip=*/true);
  EXPECT_EQ(rig.intermediate, before);
  EXPECT_EQ(Skipped(), 1);
  EXPECT_EQ(Failed(), 0);
  const auto busy = Output640(rig);
  // Clearing the output shows that the second skipped frame really converts the held picture
  // again, and does not just leave the earlier image in place.
  std::fill(rig.output.begin(), rig.output.end(), 0);
  rig.Run(FlatPayload(0), 0, 0, false, /*skip=*/true);  // the previous picture again
  EXPECT_EQ(Output640(rig), busy);
  EXPECT_EQ(Skipped(), 2);
}

TEST_F(Fixture, DeferredSettingsApplyAfterTheNextOutput) {
  rig.Run(BusyPayload(0), 0);
  const WindowSettings ws = SettingsForOutput(320, 240);
  QueueWindowSettings(rig.decoder, 640, 480, kPictureWidth, kPictureHeight, ws.x, ws.y, ws.width, ws.height, 320, 240,
                      ws.shift, ws.scale, /*defer=*/1);
  // The queued size must not reach the scaler yet, because the picture already decoded still has
  // to go out at 640 x 480.
  EXPECT_EQ(rig.decoder->scaler->outputWidth, 640);
  rig.Run(BusyPayload(1), 1);
  // The previous picture went out at the old size...
  EXPECT_EQ(Output640(rig), Expected(BusyPayload(0), 0));
  // ...and the new settings hold from now on.
  EXPECT_EQ(rig.decoder->scaler->outputWidth, 320);
  // For 320 x 240 the scale starts at 256 and is halved once to 128, hence a shift of 1.
  EXPECT_EQ(rig.decoder->scaler->shift, 1);
  EXPECT_FALSE(rig.decoder->pendingSettings);
}

TEST_F(Fixture, ResetDropsPendingSettings) {
  // Queued as deferred, so without the reset the run below would switch the output to 160 x 120.
  QueueWindowSettings(rig.decoder, 640, 480, kPictureWidth, kPictureHeight, 0, 0, 640, 480, 160, 120, 2, 128, 1);
  ResetDecoder(rig.decoder);
  rig.Run(BusyPayload(0), 0);
  EXPECT_EQ(rig.decoder->scaler->outputWidth, 640);
}

TEST_F(Fixture, MissingTablesFailTheFrame) {
  rig.Load(BusyPayload(0), 0);
  // Load has already bound the frame with valid tables. Binding again with the same buffers and
  // six null pointers leaves the missing tables as the only reason to fail.
  const UCHAR* none[6] = {};
  BindFrame(rig.decoder, rig.frameLength + 2, rig.work.data(), rig.intermediate.data(), rig.output.data(), none);
  DecodeFrame(rig.decoder, 0);
  EXPECT_EQ(Failed(), 1);
}

TEST_F(Fixture, ShortRawFrameFails) {
  std::vector<uint8_t> raw(1000, 9);
  rig.Run(raw, 0, 0, /*raw=*/true);
  EXPECT_EQ(Failed(), 1);
}

TEST(FrameDecoderLife, CreationNeedsAStatusRecordAndMemory) {
  EXPECT_EQ(CreateFrameDecoder(nullptr), nullptr);
  FrameStatus status{};
  const auto before = host::GetPoolCounts(ORB_POOL_TAG);
  for (int failAt = 0; failAt < 3; ++failAt) {
    int calls = 0;
    // Only the allocation numbered failAt, counted from 0, is refused. Creation must therefore
    // make at least three allocations, or the last round would return a decoder. The filter refers
    // to locals of this round, so it has to be cleared before the round ends.
    host::SetPoolFailureFilter([&](size_t, uint32_t) { return calls++ == failAt; });
    EXPECT_EQ(CreateFrameDecoder(&status), nullptr) << failAt;
    host::ClearPoolFailureFilter();
  }
  FrameDecoder* d = CreateFrameDecoder(&status);
  ASSERT_NE(d, nullptr);
  DestroyFrameDecoder(d);
  const auto after = host::GetPoolCounts(ORB_POOL_TAG);
  // Compared with the counts from the start, this covers the three broken-off creations as well as
  // the full one: each must give back the blocks it had already obtained.
  EXPECT_EQ(after.outstandingBlocks, before.outstandingBlocks);
  EXPECT_EQ(after.outstandingBytes, before.outstandingBytes);
}

TEST(FrameDecoderLife, SettersAndSettingsCopy) {
  FrameStatus status{};
  FrameDecoder* d = CreateFrameDecoder(&status);
  ASSERT_NE(d, nullptr);
  EXPECT_TRUE(SetDecoderMirror(d, 1));
  EXPECT_TRUE(SetDecoderFlip(d, 1));
  EXPECT_TRUE(SetDecoderOutputFormat(d, 1));
  EXPECT_TRUE(SetDecoderOutputMode(d, 0));
  // Mirror, flip and format were set to 1 above, so finding 0 in them afterwards shows that the
  // copy replaced them.
  const LONG words[4] = {9, 0, 0, 0};
  LoadDecoderSettings(d, words);
  EXPECT_EQ(d->mirror, 0);
  EXPECT_EQ(d->flip, 0);
  EXPECT_EQ(d->outputFormat, 0);
  ResetDecoder(d);
  EXPECT_EQ(d->lastMode, 1);
  DestroyFrameDecoder(d);
}

}  // namespace
}  // namespace decodetest
