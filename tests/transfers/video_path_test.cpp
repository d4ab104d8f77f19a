// The whole path from the bridge's video pipe to a finished frame in the ring, on the simulated
// camera: every frame the host finishes is byte for byte what the bridge sent, whatever packet size
// the alternate setting gives, on isochronous and on bulk reads, and with damaged packets between.
#include <gtest/gtest.h>

#include "driver/usb/transfers.h"
#include "tests/bring_up/bring_up_fixture.h"
#include "tests/transfers/transfer_rig.h"

namespace transfers_test {
namespace {

class VideoPathTest : public bring_up::BringUpTest {};

struct PathCase {
  int alternate;  // 0: bulk reads
  bool raw;       // uncompressed frames: large payloads at every packet size
  int damagedPackets = 0;  // packets that fail with junk in them, one in every `spacing`
  int spacing = 1;
};

std::string Describe(const PathCase& c) {
  return (c.alternate == 0 ? std::string("bulk") : "alternate setting " + std::to_string(c.alternate)) +
         (c.raw ? ", raw" : ", compressed") +
         (c.damagedPackets > 0 ? ", " + std::to_string(c.damagedPackets) + " damaged packets" : "");
}

// Two headers around the payload: a whole uncompressed picture of 640 x 480, or at least the two
// headers of a compressed frame (the bridge withholds pictures its bandwidth cannot carry).
size_t MinimumFrame(const PathCase& c) { return c.raw ? 56 + 640 * 480 + 56 : 56 + 56; }

// Streams until `frames` frames are finished and checks each against the bridge's log: the first
// frame after the ring reset is the first frame sent, and every later one is a frame sent, whole.
// (Frames the stand-in for the event thread was too slow to take are overwritten in the ring, as
// they would be in the driver, so a frame may be missing in between; and as in the driver, slot 0
// is taken first, so with both slots complete a newer frame can come before an older one. A host
// starved so long that USB frames passed without a read loses bytes as on a real bus; only then
// may a frame differ.)
void ExpectFramesAsSent(TransferRig& rig, size_t frames, size_t minimumBytes) {
  ASSERT_TRUE(rig.WaitForFrames(frames)) << "only " << rig.FrameCount() << " frames";
  const std::vector<Bytes> got = rig.Frames();
  const std::vector<sim::SentFrame> sent = rig.sim().SentFrames();
  const sim::VideoCounters counters = rig.sim().Counters();
  const bool busLostBytes = counters.droppedBytes > 0 || counters.lost > 0;
  ASSERT_FALSE(sent.empty());
  ASSERT_EQ(sent.front().number, 1u) << "the sent log must start with the first frame";
  for (size_t i = 0; i < got.size(); ++i) {
    const long k = TransferRig::MatchSent(sent, got[i]);
    if (k < 0 && busLostBytes) continue;
    ASSERT_GE(k, 0) << "frame " << i + 1 << " (" << got[i].size() << " bytes) is not what the bridge sent";
    EXPECT_GE(got[i].size(), minimumBytes) << "frame " << i + 1;
    if (i == 0) {
      EXPECT_EQ(k, 0) << "the first frame after the reset";
    }
  }
}

TEST_F(VideoPathTest, FinishedFramesAreWhatTheBridgeSent) {
  std::vector<PathCase> cases;
  for (int alternate = 1; alternate <= 8; ++alternate) cases.push_back({alternate, true});
  cases.push_back({8, false});
  cases.push_back({0, true});
  cases.push_back({0, false});
  for (const PathCase& c : cases) {
    SCOPED_TRACE(Describe(c));
    sim::SimConfig config = bring_up::SimFor(sim::SensorKind::Ov7630);
    config.rawFrames = c.raw;
    TransferRig rig(config);
    ASSERT_TRUE(rig.started());
    if (c.raw) rig.SlowClock();
    ASSERT_EQ(rig.StartStream(c.alternate), STATUS_SUCCESS);
    EXPECT_EQ(ReadLongAcquire(&rig.camera()->inFlight), 3);  // two video reads and the button read
    ExpectFramesAsSent(rig, 3, MinimumFrame(c));
    EXPECT_EQ(rig.TraceCount(c.alternate > 0 ? "ISO pipe=0 packets=24" : "BULK pipe=1 len=1024") > 0, true);
    EXPECT_EQ(ReadLongAcquire(&rig.camera()->errorRun), 0);
  }
}

// A damaged packet (error status, junk that even starts like a frame) is skipped and the good
// packets around it are used in packet order: frames stay byte-identical. A read whose packets all
// fail counts as one failed completion and goes on.
TEST_F(VideoPathTest, DamagedPacketsAreSkippedInOrder) {
  for (const PathCase& c : {PathCase{8, true, 300, 3}, PathCase{3, true, 300, 2}, PathCase{8, false, 40, 1},
                            PathCase{5, true, 48, 1}}) {
    SCOPED_TRACE(Describe(c));
    sim::SimConfig config = bring_up::SimFor(sim::SensorKind::Ov7630);
    config.rawFrames = c.raw;
    TransferRig rig(config);
    ASSERT_TRUE(rig.started());
    if (c.raw) rig.SlowClock();
    ASSERT_EQ(rig.StartStream(c.alternate), STATUS_SUCCESS);
    // Damage while frames are on the wire.
    ASSERT_TRUE(rig.WaitForFrames(1));
    rig.sim().GarbleIsoPackets(c.damagedPackets, c.spacing);
    ExpectFramesAsSent(rig, 4, MinimumFrame(c));
    EXPECT_EQ(rig.TransferErrors(), 0);
    EXPECT_EQ(ReadLongAcquire(&rig.camera()->isoErrorBursts), 0);
  }
}

}  // namespace
}  // namespace transfers_test
