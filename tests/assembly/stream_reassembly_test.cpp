// A recorded stream cut every possible way reassembles into the same frames; chunks of any size,
// including larger than the carry buffer, are safe; and an event thread and reader working beside
// assembly only ever see whole frames.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <random>
#include <thread>

#include "tests/assembly/assembler_fixture.h"

namespace assembly_test {
namespace {

class StreamReassemblyTest : public AssemblerTest {
 protected:
  // Feeds `stream` cut at the given chunk lengths (repeated), each chunk in a buffer of its own so
  // that a read past its end is caught by the address sanitizer.
  void FeedCut(const Bytes& stream, const std::vector<std::size_t>& lengths) {
    std::size_t at = 0;
    for (std::size_t i = 0; at < stream.size(); ++i) {
      const std::size_t n = std::min(lengths[i % lengths.size()], stream.size() - at);
      const Bytes chunk(stream.begin() + static_cast<std::ptrdiff_t>(at),
                        stream.begin() + static_cast<std::ptrdiff_t>(at + n));
      Feed(chunk);
      ASSERT_LT(assembler_.carryLength, VideoStreamFormat::kScanWindow);
      at += n;
    }
  }

  void Restart() {
    ResetFrameAssembly(&assembler_);
    delivered_.clear();
    deliveredSlots_.clear();
  }

  void ExpectFrames(const std::vector<Bytes>& expected, const std::string& how) {
    ASSERT_EQ(delivered_.size(), expected.size()) << how;
    for (std::size_t i = 0; i < expected.size(); ++i)
      ASSERT_TRUE(delivered_[i] == expected[i]) << how << ": frame " << i << " differs";
  }
};

TEST_F(StreamReassemblyTest, EveryChunkSizeGivesByteIdenticalFrames) {
  const StreamBuilder recorded = MakeRecordedStream(8, 500, 5000, 11);
  ASSERT_EQ(recorded.frames().size(), 7u);
  for (std::size_t size = 1; size <= 1023; ++size) {
    Restart();
    FeedCut(recorded.stream(), {size});
    ExpectFrames(recorded.frames(), "chunk size " + std::to_string(size));
  }
}

// The device decides its packet sizes: chunks beyond the carry buffer's 4,096 bytes, whether or not
// bytes are already held back when they come.
TEST_F(StreamReassemblyTest, ChunksLargerThanTheCarryBufferAreSafe) {
  const StreamBuilder recorded = MakeRecordedStream(10, 2000, 20000, 12);
  const std::vector<std::vector<std::size_t>> cuts = {
      {4095}, {4096}, {4097}, {3072}, {9000}, {recorded.stream().size()},
      {17, 9000},  // a short chunk leaves bytes held back before each large one
      {1, 70000},
      {67, 4096, 3},
  };
  for (const auto& cut : cuts) {
    Restart();
    FeedCut(recorded.stream(), cut);
    ExpectFrames(recorded.frames(), "cut starting " + std::to_string(cut[0]));
  }
}

TEST_F(StreamReassemblyTest, RandomChunkBoundariesGiveByteIdenticalFrames) {
  const StreamBuilder recorded = MakeRecordedStream(12, 100, 8000, 13);
  for (uint32_t seed = 0; seed < 20; ++seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<std::size_t> len(1, 3072);
    std::vector<std::size_t> lengths(500);
    for (std::size_t& l : lengths) l = len(rng);
    Restart();
    FeedCut(recorded.stream(), lengths);
    ExpectFrames(recorded.frames(), "seed " + std::to_string(seed));
  }
}

// Assembly on this thread, an event thread and a reader on two others, each claiming slots only by
// exchanging their states: every frame the reader copies out is whole and one of the stream's frames,
// in stream order.
TEST_F(StreamReassemblyTest, EventThreadAndReaderOnlyEverSeeWholeFrames) {
  record_ = false;
  const StreamBuilder recorded = MakeRecordedStream(60, 200, 3000, 14);
  std::map<uint32_t, std::size_t> byNumber;  // trailing header's frame number -> expected frame
  for (std::size_t i = 0; i < recorded.frames().size(); ++i) {
    const Bytes& f = recorded.frames()[i];
    byNumber[f[f.size() - kHeader + 2] | (f[f.size() - kHeader + 3] << 8)] = i;
  }

  std::atomic<bool> done{false};
  std::thread eventThread([&] {
    while (!done.load()) {
      for (FrameSlot& s : assembler_.ring.frameSlots) {
        if (ChangeSlotState(&s, SlotComplete, SlotProcessing)) {
          EXPECT_TRUE(ChangeSlotState(&s, SlotProcessing, SlotReady));
        }
      }
      std::this_thread::yield();
    }
  });
  std::vector<Bytes> read;
  std::thread reader([&] {
    for (;;) {
      const bool last = done.load();
      for (FrameSlot& s : assembler_.ring.frameSlots) {
        if (!ChangeSlotState(&s, SlotReady, SlotReading)) continue;
        read.emplace_back(s.buffer, s.buffer + s.length);
        EXPECT_TRUE(ChangeSlotState(&s, SlotReading, SlotFree));
      }
      if (last) break;
      std::this_thread::yield();
    }
  });
  FeedCut(recorded.stream(), {1023});
  done.store(true);
  eventThread.join();
  reader.join();

  std::size_t previous = 0;
  bool first = true;
  for (const Bytes& frame : read) {
    ASSERT_GE(frame.size(), 2 * kHeader);
    const uint32_t number = frame[frame.size() - kHeader + 2] | (frame[frame.size() - kHeader + 3] << 8);
    const auto it = byNumber.find(number);
    ASSERT_NE(it, byNumber.end());
    ASSERT_TRUE(frame == recorded.frames()[it->second]) << "frame " << it->second << " torn";
    if (!first) {
      EXPECT_GT(it->second, previous);
    }
    previous = it->second;
    first = false;
  }
}

}  // namespace
}  // namespace assembly_test
