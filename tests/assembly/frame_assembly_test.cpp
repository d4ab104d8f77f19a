// Frame assembly over hand-built chunks: markers split between chunks, short chunks, false starts,
// oversized frames, overwriting unread frames and the ring reset.
#include <gtest/gtest.h>

#include <random>

#include "tests/assembly/assembler_fixture.h"

namespace assembly_test {
namespace {

class FrameAssemblyTest : public AssemblerTest {
 protected:
  std::mt19937 rng_{7};
  Bytes Header(uint16_t n) { return MakeHeader(n, rng_); }
  Bytes Payload(std::size_t size) { return MakePayload(size, rng_); }
};

// A marker cut between two chunks at every point inside it: the cut-off head is held back, never
// appended to the frame in progress, and the marker is found when the rest arrives.
class SplitMarkerTest : public FrameAssemblyTest, public ::testing::WithParamInterface<int> {};

TEST_P(SplitMarkerTest, HeldInCarryAndNotAppended) {
  const std::size_t head = static_cast<std::size_t>(GetParam());
  const Bytes h1 = Header(1), h2 = Header(2), p1 = Payload(200), p2 = Payload(100);
  Bytes first = Concat({kMarker, h1, p1});
  first.insert(first.end(), kMarker.begin(), kMarker.begin() + static_cast<std::ptrdiff_t>(head));
  Bytes second(kMarker.begin() + static_cast<std::ptrdiff_t>(head), kMarker.end());
  second = Concat({second, h2, p2});

  Feed(first);
  EXPECT_EQ(assembler_.carryLength, head);
  EXPECT_EQ(Contents(filling()), Concat({h1, p1}));
  EXPECT_TRUE(delivered_.empty());

  Feed(second);
  ASSERT_EQ(delivered_.size(), 1u);
  EXPECT_EQ(delivered_[0], Concat({h1, p1, h2}));
}

INSTANTIATE_TEST_SUITE_P(EveryCut, SplitMarkerTest, ::testing::Range(1, 6));

TEST_F(FrameAssemblyTest, ShortChunksAreCollectedUntilAWindowIsThere) {
  const Bytes h1 = Header(1), h2 = Header(2), p1 = Payload(90);
  const Bytes stream = Concat({kMarker, h1, p1, kMarker, h2, Payload(40)});
  const auto chunks = Chunk(stream, 10);
  // 6 chunks hold 60 bytes, short of the 68 that a marker and its header need to be judged.
  for (int i = 0; i < 6; ++i) {
    Feed(chunks[static_cast<std::size_t>(i)]);
    EXPECT_EQ(assembler_.carryLength, 10u * static_cast<ULONG>(i + 1));
    EXPECT_EQ(filling()->length, 0u);
  }
  Feed(chunks[6]);
  EXPECT_EQ(filling()->length, 56u);
  EXPECT_EQ(assembler_.carryLength, 8u);  // fewer than a window behind the header wait again
  for (std::size_t i = 7; i < chunks.size(); ++i) {
    Feed(chunks[i]);
    EXPECT_LT(assembler_.carryLength, 68u);
  }
  ASSERT_EQ(delivered_.size(), 1u);
  EXPECT_EQ(delivered_[0], Concat({h1, p1, h2}));
}

// A second marker that begins inside the 56 header bytes of the first makes the first a false start.
// At offset 62 it is no longer inside the header: the first marker opens an empty frame.
struct FalseStartCase {
  std::size_t secondAt;  // offset of the second marker from the first
  bool falseStart;
};

class FalseStartTest : public FrameAssemblyTest, public ::testing::WithParamInterface<FalseStartCase> {};

TEST_P(FalseStartTest, MarkerInsideHeaderIsSkipped) {
  const FalseStartCase c = GetParam();
  const Bytes h0 = Header(0), h1 = Header(1), h2 = Header(2), p0 = Payload(100), p1 = Payload(150);
  const Bytes filler(c.secondAt - kMarker.size(), 0x22);
  Feed(Concat({kMarker, h0, p0, kMarker, filler, kMarker, h1, p1, kMarker, h2, Payload(80)}));
  if (c.falseStart) {
    ASSERT_EQ(delivered_.size(), 2u);
    EXPECT_EQ(delivered_[0], Concat({h0, p0, h1}));
    EXPECT_EQ(delivered_[1], Concat({h1, p1, h2}));
    EXPECT_EQ(assembler_.counters.falseStarts, 1);
  } else {
    // The filler became a header; the frame it opened ends at once.
    ASSERT_EQ(delivered_.size(), 3u);
    EXPECT_EQ(delivered_[0], Concat({h0, p0, filler}));
    EXPECT_EQ(delivered_[1], Concat({filler, h1}));
    EXPECT_EQ(delivered_[2], Concat({h1, p1, h2}));
    EXPECT_EQ(assembler_.counters.falseStarts, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Offsets, FalseStartTest,
                         ::testing::Values(FalseStartCase{6, true}, FalseStartCase{30, true},
                                           FalseStartCase{61, true}, FalseStartCase{62, false}));

// After skipping a false start fewer bytes than a window may remain in the chunk; the real marker
// must then wait for more data instead of its header being read past the end of the chunk.
TEST_F(FrameAssemblyTest, FalseStartAtTheEndOfAChunkWaitsForTheRealHeader) {
  const Bytes h1 = Header(1), h2 = Header(2), p1 = Payload(120);
  const Bytes stream = Concat({kMarker, Bytes(55, 0x33), kMarker, h1, p1, kMarker, h2, Payload(70)});
  // The first chunk ends 9 bytes after the real marker began.
  Feed(Bytes(stream.begin(), stream.begin() + 70));
  EXPECT_EQ(assembler_.counters.falseStarts, 1);
  EXPECT_EQ(assembler_.carryLength, 9u);
  EXPECT_EQ(filling()->length, 0u);
  Feed(Bytes(stream.begin() + 70, stream.end()));
  ASSERT_EQ(delivered_.size(), 1u);
  EXPECT_EQ(delivered_[0], Concat({h1, p1, h2}));
}

// Frames at and past the slot size: payload plus both headers may fill the slot exactly; one byte
// more and the frame is dropped, whether the overflow comes with the trailing header or with payload.
struct OversizeCase {
  std::size_t payload;
  bool completes;
};

class OversizeTest : public FrameAssemblyTest, public ::testing::WithParamInterface<OversizeCase> {};

TEST_P(OversizeTest, OversizedFrameNeverCompletesAndTheNextOneDoes) {
  const OversizeCase c = GetParam();
  const Bytes h1 = Header(1), h2 = Header(2), h3 = Header(3), p2 = Payload(3000);
  const Bytes big = Payload(c.payload);
  FeedAll(Chunk(Concat({kMarker, h1, big, kMarker, h2, p2, kMarker, h3, Payload(100)}), 1023));
  if (c.completes) {
    ASSERT_EQ(delivered_.size(), 2u);
    EXPECT_EQ(delivered_[0].size(), FrameBufferSize);
    EXPECT_EQ(delivered_[0], Concat({h1, big, h2}));
    EXPECT_EQ(assembler_.counters.framesOversized, 0);
  } else {
    ASSERT_EQ(delivered_.size(), 1u);
    EXPECT_EQ(assembler_.counters.framesOversized, 1);
  }
  EXPECT_EQ(delivered_.back(), Concat({h2, p2, h3}));
  for (const Bytes& frame : delivered_) EXPECT_LE(frame.size(), FrameBufferSize);
}

INSTANTIATE_TEST_SUITE_P(Sizes, OversizeTest,
                         ::testing::Values(OversizeCase{FrameBufferSize - 112, true},       // exactly full
                                           OversizeCase{FrameBufferSize - 111, false},      // trailing header overflows
                                           OversizeCase{FrameBufferSize - 55, false},       // payload overflows
                                           OversizeCase{FrameBufferSize + 50000, false}));  // far beyond

TEST_F(FrameAssemblyTest, WithBothSlotsCompleteTheOlderFrameIsOverwritten) {
  onReady_ = nullptr;  // the event thread takes nothing
  const Bytes h[4] = {Header(0), Header(1), Header(2), Header(3)};
  const Bytes p[3] = {Payload(500), Payload(600), Payload(700)};
  Feed(Concat({kMarker, h[0], p[0], kMarker, h[1], p[1], kMarker, h[2], p[2]}));
  ASSERT_EQ(deliveredSlots_.size(), 2u);
  EXPECT_EQ(deliveredSlots_[0], slot(0));
  EXPECT_EQ(deliveredSlots_[1], slot(1));
  // Both complete and unread: the third frame goes to slot 0, over the first.
  EXPECT_EQ(filling(), slot(0));
  EXPECT_EQ(Contents(slot(0)), Concat({h[2], p[2]}));
  EXPECT_EQ(ReadSlotState(slot(1)), SlotComplete);
  EXPECT_EQ(Contents(slot(1)), Concat({h[1], p[1], h[2]}));

  // The frame just completed is kept and the second one, now the older, is given up.
  Feed(Concat({kMarker, h[3], Payload(90)}));
  ASSERT_EQ(deliveredSlots_.size(), 3u);
  EXPECT_EQ(deliveredSlots_[2], slot(0));
  EXPECT_EQ(ReadSlotState(slot(0)), SlotComplete);
  EXPECT_EQ(Contents(slot(0)), Concat({h[2], p[2], h[3]}));
  EXPECT_EQ(filling(), slot(1));
  EXPECT_EQ(assembler_.counters.framesCompleted, 3);
}

// With no reader, an event thread that gets to each frame while the next one arrives sees every
// frame, and the frame waiting for the next read is the newest. Taking the slot just completed when
// the other held an unread frame lost every frame after that one: the event thread saw none of
// them, and a read that came a second later got a picture a second old.
TEST_F(FrameAssemblyTest, WithoutAReaderTheReadyFrameIsTheNewest) {
  std::vector<FrameSlot*> announced;
  onReady_ = [&](FrameSlot* s) { announced.push_back(s); };
  int processed = 0;
  const auto eventThread = [&] {
    for (FrameSlot* s : announced) {
      if (ChangeSlotState(s, SlotComplete, SlotProcessing)) {
        ++processed;
        EXPECT_TRUE(ChangeSlotState(s, SlotProcessing, SlotReady));
      }
    }
    announced.clear();
  };
  Bytes h[7];
  for (uint16_t i = 0; i < 7; ++i) h[i] = Header(i);
  const Bytes p = Payload(300);
  Feed(Concat({kMarker, h[0], p}));
  for (int i = 1; i < 7; ++i) {
    Feed(Concat({kMarker, h[i], p}));
    eventThread();
  }
  EXPECT_EQ(processed, 6);
  FrameSlot* ready = ReadSlotState(slot(0)) == SlotReady ? slot(0) : slot(1);
  ASSERT_EQ(ReadSlotState(ready), SlotReady);
  EXPECT_EQ(Contents(ready), Concat({h[5], p, h[6]}));
}

TEST_F(FrameAssemblyTest, FirstFrameAfterResetCompletesNothing) {
  const Bytes h1 = Header(1), h2 = Header(2), h3 = Header(3), p2 = Payload(400);
  // A frame in progress and the head of a marker in the carry buffer when the stream restarts.
  Feed(Concat({kMarker, h1, Payload(300), {0xFF, 0xFF, 0x00}}));
  ASSERT_EQ(assembler_.carryLength, 3u);
  ResetFrameAssembly(&assembler_);
  EXPECT_EQ(assembler_.carryLength, 0u);
  EXPECT_EQ(filling(), slot(0));
  EXPECT_EQ(filling()->length, 0u);

  // The rest of the old marker no longer makes one; the first header after the reset opens a frame.
  Feed(Concat({{0xC4, 0xC4, 0x96}, Header(9), Payload(100), kMarker, h2}));
  Feed(p2);
  EXPECT_TRUE(delivered_.empty());
  EXPECT_EQ(Contents(filling()), Concat({h2, p2}));
  Feed(Concat({kMarker, h3, Payload(100)}));
  ASSERT_EQ(delivered_.size(), 1u);
  EXPECT_EQ(delivered_[0], Concat({h2, p2, h3}));
}

TEST_F(FrameAssemblyTest, BytesBeforeTheFirstHeaderAreDropped) {
  const Bytes noise = Payload(500), h1 = Header(1), h2 = Header(2), p1 = Payload(64);
  Feed(Concat({noise, kMarker, h1, p1, kMarker, h2, Payload(10)}));
  ASSERT_EQ(delivered_.size(), 1u);
  EXPECT_EQ(delivered_[0], Concat({h1, p1, h2}));
  EXPECT_EQ(assembler_.counters.bytesDropped, static_cast<LONG>(noise.size()));
}

// With the event thread and the reader holding both slots, headers find no slot and their frames are
// lost; once a slot is given back, the next header opens a frame and completes nothing.
TEST_F(FrameAssemblyTest, NoSlotToFillDropsFramesUntilOneIsGivenBack) {
  FrameSlotState takeAs = SlotProcessing;
  onReady_ = [&](FrameSlot* s) { EXPECT_TRUE(ChangeSlotState(s, SlotComplete, takeAs)); };
  const Bytes h[5] = {Header(0), Header(1), Header(2), Header(3), Header(4)};
  const Bytes p = Payload(200);
  Feed(Concat({kMarker, h[0], p, kMarker, h[1], p}));  // slot 0 taken by the event thread
  takeAs = SlotReading;
  Feed(Concat({kMarker, h[2], p}));  // slot 1 taken by the reader; nothing left to fill
  EXPECT_EQ(filling(), nullptr);
  EXPECT_EQ(assembler_.counters.headersWithoutSlot, 1);
  Feed(Concat({kMarker, h[3], p}));
  EXPECT_EQ(assembler_.counters.headersWithoutSlot, 2);

  ASSERT_TRUE(ChangeSlotState(slot(1), SlotReading, SlotFree));
  Feed(Concat({kMarker, h[3], p}));  // opens a frame in slot 1, completes nothing
  EXPECT_EQ(filling(), slot(1));
  ASSERT_EQ(delivered_.size(), 2u);
  Feed(Concat({kMarker, h[4], Payload(70)}));
  ASSERT_EQ(delivered_.size(), 3u);
  EXPECT_EQ(delivered_[2], Concat({h[3], p, h[4]}));
  EXPECT_EQ(deliveredSlots_[2], slot(1));
}

TEST_F(FrameAssemblyTest, RejectsMissingDataAndEmptyChunks) {
  const Bytes chunk = Concat({kMarker, Header(1)});
  EXPECT_EQ(AssembleVideoData(&assembler_, nullptr, 10), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(AssembleVideoData(&assembler_, chunk.data(), 0), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(AssembleVideoData(nullptr, chunk.data(), 10), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(assembler_.carryLength, 0u);

  FrameAssembler unallocated{};
  EXPECT_EQ(AssembleVideoData(&unallocated, chunk.data(), static_cast<ULONG>(chunk.size())),
            STATUS_INVALID_PARAMETER);
}

// The event thread and the read path decode the trailing header: it is the next frame's, and its
// values describe the payload before it.
TEST_F(FrameAssemblyTest, TrailingHeaderIsTheNextFramesStatus) {
  Feed(Concat({kMarker, Header(0x1234), Payload(300), kMarker, Header(0x0A0B), Payload(90)}));
  ASSERT_EQ(delivered_.size(), 1u);
  const Bytes& frame = delivered_[0];
  FrameStatus status{};
  ParseFrameStatus(&status, frame.data() + frame.size() - FrameHeaderSize);
  EXPECT_EQ(status.values[11], 0x0A0Bu);
  ParseFrameStatus(&status, frame.data());
  EXPECT_EQ(status.values[11], 0x1234u);
}

}  // namespace
}  // namespace assembly_test
