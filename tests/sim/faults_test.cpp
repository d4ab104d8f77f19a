// Faults the camera injects for the driver's error paths.
#include <gtest/gtest.h>

#include "sim_test_rig.h"

namespace simtest {
namespace {

using sim::Corruption;
using sim::Pipe;

// Two failures are armed, so the first two writes fail and the third goes through. The register is
// read directly from the camera in between, which shows that a failed write left its old value 0
// in place.
TEST(Faults, ControlTransfersFailInBurstsWithoutEffect) {
  Rig rig;
  rig.camera->FailTransfers(Pipe::Control, 2);
  uint8_t v = 0x77;
  EXPECT_EQ(rig.Control({0x41, 0x08, 0x20, 0, 1}, &v).result, TransferResult::Error);
  EXPECT_EQ(rig.Control({0x41, 0x08, 0x20, 0, 1}, &v).result, TransferResult::Error);
  EXPECT_EQ(rig.camera->BridgeRegister(0x20), 0);
  EXPECT_EQ(rig.Control({0x41, 0x08, 0x20, 0, 1}, &v).result, TransferResult::Ok);
  EXPECT_EQ(rig.camera->BridgeRegister(0x20), 0x77);
}

TEST(Faults, HungRequestCompletesNeverButCanBeCancelled) {
  Rig rig;
  rig.camera->HangTransfers(Pipe::Control, 1);
  uint8_t v = 0;
  const TransferId id = rig.NextId();
  rig.camera->SubmitControl(id, {0xC1, 0x00, 0x00, 0, 1}, &v);
  // 50,000,000 units of 100 ns are five seconds of simulated time, far beyond any normal
  // completion, so a missing entry in done means hung and not merely late.
  rig.port.RunFor(5 * 10'000'000LL);
  EXPECT_FALSE(rig.port.done.count(id));
  EXPECT_FALSE(rig.camera->ControlLog().back().completed);
  rig.camera->Cancel(id);
  rig.port.RunFor(kMs);
  // Cancelling must not report a completion either; the caller has already given the request up.
  EXPECT_FALSE(rig.port.done.count(id));
  EXPECT_EQ(rig.ReadRegister(0x00), 0x11);  // the next one works
}

TEST(Faults, CancelledTransferIsNeverCompleted) {
  Rig rig;
  uint8_t v = 0;
  const TransferId id = rig.NextId();
  rig.camera->SubmitControl(id, {0xC1, 0x00, 0x00, 0, 1}, &v);
  // The cancel comes before the port's clock runs on, so the request is still pending when it is
  // withdrawn.
  rig.camera->Cancel(id);
  rig.port.RunFor(10 * kMs);
  EXPECT_FALSE(rig.port.done.count(id));
}

TEST(Faults, DisconnectFailsPendingAndLaterRequests) {
  Rig rig;
  rig.SetInterface(8);
  uint8_t byte = 0;
  // Three requests are left open in different ways: a button read with no press to answer it, a
  // control request held by the hang, and a video read whose packets have had no bus time yet.
  const TransferId button = rig.NextId();
  rig.camera->SubmitBulkIn(button, sim::kInterruptEndpoint, &byte, 1);
  rig.camera->HangTransfers(Pipe::Control, 1);
  const TransferId hung = rig.NextId();
  rig.camera->SubmitControl(hung, {0xC1, 0x00, 0, 0, 1}, &byte);
  std::vector<uint8_t> buffer(8 * 1023);
  std::vector<IsoPacket> packets(8);
  // Packets lie back to back, 1023 bytes apart, and start out as Ok, so the NotResponding checked
  // below must have been written by the disconnect.
  for (int i = 0; i < 8; ++i) packets[i] = {static_cast<uint32_t>(i * 1023), 1023, 0, TransferResult::Ok};
  const TransferId iso = rig.NextId();
  rig.camera->SubmitIsochronousIn(iso, sim::kIsoEndpoint, buffer.data(), packets.data(), 8);

  rig.camera->Disconnect();
  for (TransferId id : {button, hung, iso}) {
    // Check for the entry first: indexing done with an absent id would create a default one.
    ASSERT_TRUE(rig.port.done.count(id));
    EXPECT_EQ(rig.port.done[id].result, TransferResult::NotResponding);
  }
  EXPECT_EQ(packets[0].result, TransferResult::NotResponding);
  // A request sent after the disconnect fails the same way instead of staying pending.
  EXPECT_EQ(rig.Control({0xC1, 0x00, 0, 0, 1}, &byte).result, TransferResult::NotResponding);
}

TEST(Faults, IsochronousPacketErrors) {
  Rig rig;
  rig.BusWrite(0x21, 0x11, {0x03});
  rig.SetInterface(8);
  rig.StartCapture();
  rig.camera->FailIsoPackets(5);
  rig.StreamIso(200);
  // The count is exact: with five failures armed, a sixth error or a missing one in the 200 ms
  // would both be wrong.
  EXPECT_EQ(rig.isoErrors, 5);
}

TEST(Faults, StalledPipeStaysHaltedUntilCleared) {
  Rig rig;
  rig.SetInterface(8);
  // The halt is set before the first read, and no capture is started in this test. The second read
  // completing Ok therefore depends on the halt being cleared, not on pictures flowing.
  rig.camera->StallPipe(Pipe::Isochronous);
  std::vector<uint8_t> buffer(1023);
  IsoPacket packet{0, 1023, 0, TransferResult::Ok};
  const TransferId a = rig.NextId();
  rig.camera->SubmitIsochronousIn(a, sim::kIsoEndpoint, buffer.data(), &packet, 1);
  rig.port.RunFor(5 * kMs);
  ASSERT_TRUE(rig.port.done.count(a));
  EXPECT_EQ(rig.port.done[a].result, TransferResult::Stall);
  // CLEAR_FEATURE(ENDPOINT_HALT) on endpoint 0x81.
  EXPECT_EQ(rig.Control({0x02, 1, 0, 0x81, 0}, nullptr).result, TransferResult::Ok);
  const TransferId b = rig.NextId();
  rig.camera->SubmitIsochronousIn(b, sim::kIsoEndpoint, buffer.data(), &packet, 1);
  rig.port.RunFor(5 * kMs);
  ASSERT_TRUE(rig.port.done.count(b));
  EXPECT_EQ(rig.port.done[b].result, TransferResult::Ok);

  // The control pipe recovers by itself: the first request reports the stall and the next one
  // works with no clear request between them, as USB lets a new SETUP end a control stall.
  rig.camera->StallPipe(Pipe::Control);
  uint8_t v;
  EXPECT_EQ(rig.Control({0xC1, 0x00, 0, 0, 1}, &v).result, TransferResult::Stall);
  EXPECT_EQ(rig.Control({0xC1, 0x00, 0, 0, 1}, &v).result, TransferResult::Ok);
}

struct CorruptionCase {
  Corruption kind;
  const char* name;
};

TEST(Faults, MalformedFrames) {
  for (const CorruptionCase c : {CorruptionCase{Corruption::DropEndMarker, "no end marker"},
                                 CorruptionCase{Corruption::Truncate, "truncated"},
                                 CorruptionCase{Corruption::MarkerInHeader, "marker in header"},
                                 CorruptionCase{Corruption::Oversize, "oversize"}}) {
    // A new rig for each kind keeps one fault from reaching the next case.
    Rig rig;
    rig.BusWrite(0x21, 0x11, {0x03});
    rig.SetInterface(8);
    // Armed before the capture starts, so the damaged frame is the first one, frames[0].
    rig.camera->CorruptFrames(c.kind, 1);
    rig.StartCapture();
    // An oversize frame needs the longer run: 618,496 bytes fill 605 packets of 1023 bytes, about
    // 605 ms at one packet per millisecond, so 300 ms could not carry even that one.
    const std::vector<uint8_t> stream = rig.StreamIso(c.kind == Corruption::Oversize ? 1500 : 300);
    const auto frames = SplitFrames(stream);
    ASSERT_GE(frames.size(), 3u) << c.name;
    // The last frame gives the undamaged size to compare with; at least three frames are required
    // above, so it cannot be the damaged one.
    const size_t normal = frames.back().payload.size();
    switch (c.kind) {
      case Corruption::DropEndMarker:
        // A complete JPEG ends with FF D9, so any other last byte shows that the end marker is
        // gone.
        EXPECT_NE(frames[0].payload.back(), 0xD9);
        break;
      case Corruption::Truncate:
        EXPECT_LT(frames[0].payload.size(), normal * 3 / 4);
        break;
      case Corruption::MarkerInHeader:
        // A marker, 20 bytes, then the real marker: within the first header's 56 bytes.
        EXPECT_EQ(frames[0].payload.size(), 0u);
        EXPECT_EQ(frames[0].header[20], 0xFF);
        break;
      case Corruption::Oversize: {
        EXPECT_GT(frames[0].payload.size() + 112, 618'496u);
        const auto padded = rig.camera->RecentFrame(1);
        ASSERT_TRUE(padded);
        EXPECT_FALSE(padded->sent) << "padding went out in place of the picture";
        break;
      }
    }
    // Later frames are sound again (behind an oversize one the bridge skips while it is busy).
    const auto sound = std::find_if(frames.begin() + 1, frames.end(), [](const StreamFrame& f) {
      // The empty test must come first, since back() on an empty vector is undefined. A marker
      // inside a header can leave such an empty payload.
      return !f.payload.empty() && f.payload.back() == 0xD9;
    });
    EXPECT_NE(sound, frames.end()) << c.name;
  }
}

TEST(Faults, GarbageBetweenFrames) {
  Rig rig;
  rig.BusWrite(0x21, 0x11, {0x03});
  rig.SetInterface(8);
  rig.camera->InjectGarbage(3000);
  rig.StartCapture();
  const auto stream = rig.StreamIso(200);
  const auto frames = SplitFrames(stream);
  ASSERT_FALSE(frames.empty());
  // The garbage comes before the first marker.
  const uint8_t marker[6] = {0xFF, 0xFF, 0x00, 0xC4, 0xC4, 0x96};
  // The offset of the first marker equals the injected length, so all 3000 bytes went out ahead of
  // the picture and no marker appeared among them.
  const auto first = std::search(stream.begin(), stream.end(), marker, marker + 6);
  EXPECT_EQ(first - stream.begin(), 3000);
}

// The fault= key of device descriptions: each fault shows on the bus as described, and random
// faults repeat exactly under the same seed.
struct FaultRun {
  std::vector<uint8_t> stream;
  int64_t isoErrors = 0;
  uint64_t sent = 0;
  bool unplugged = false;
};

// Each run gets its own rig and the same streaming time unless told otherwise, so byte counts and
// error counts of two descriptions can be compared directly.
FaultRun StreamWith(const std::string& description, int ms = 400) {
  Rig rig(Rig::Describe(description));
  rig.SetInterface(8);
  rig.StartCapture();
  FaultRun run;
  run.stream = rig.StreamIso(ms);
  run.isoErrors = rig.isoErrors;
  run.sent = rig.camera->Counters().sent;
  run.unplugged = rig.camera->Unplugged();
  return run;
}

TEST(DeviceFaults, EachFaultShowsOnTheBusAndRandomOnesRepeat) {
  const FaultRun plain = StreamWith("sim");
  // The fault-free run must send more than five frames; otherwise stopping after three or two
  // below would prove nothing.
  ASSERT_GT(plain.sent, 5u);
  EXPECT_EQ(plain.isoErrors, 0);

  const FaultRun stalled = StreamWith("sim:fault=stall:3");
  // A stall and an unplug both stop the frame count at the given number; the unplugged flag tells
  // them apart.
  EXPECT_EQ(stalled.sent, 3u);
  EXPECT_FALSE(stalled.unplugged);

  const FaultRun unplugged = StreamWith("sim:fault=unplug:2");
  EXPECT_EQ(unplugged.sent, 2u);
  EXPECT_TRUE(unplugged.unplugged);

  const FaultRun dead = StreamWith("sim:fault=dead");
  EXPECT_TRUE(dead.stream.empty());
  // An empty stream alone could mean that nothing was asked for; the errors show that reads were
  // made and failed.
  EXPECT_GT(dead.isoErrors, 0);
  // Healed after its first 100 ms of streaming.
  const FaultRun healed = StreamWith("sim:fault=dead:100");
  EXPECT_GT(healed.isoErrors, 0);
  // Losing 100 of 400 ms leaves about three quarters of the data, so one half allows for the
  // restart.
  EXPECT_GT(healed.stream.size(), plain.stream.size() / 2);

  const FaultRun corrupt = StreamWith("sim:fault=corrupt:1");  // every payload cut short
  EXPECT_LT(corrupt.stream.size(), plain.stream.size() * 3 / 4);

  const FaultRun burst = StreamWith("sim:fault=burst:2");
  // Expects eight failed packets for every second frame sent, less one burst that the end of the
  // run may cut off. With 11 frames sent that is 5 * 8 - 8 = 32.
  EXPECT_GE(burst.isoErrors, static_cast<int64_t>(burst.sent / 2) * 8 - 8);

  const FaultRun flaky = StreamWith("sim:seed=5,fault=flaky:0.3");
  EXPECT_GT(flaky.isoErrors, 0);
  EXPECT_LT(flaky.stream.size(), plain.stream.size());
  const FaultRun again = StreamWith("sim:seed=5,fault=flaky:0.3");
  // Both the error count and the bytes must match under the same seed. The run with seed 6 then
  // shows that the pattern does come from the seed.
  EXPECT_EQ(again.isoErrors, flaky.isoErrors);
  EXPECT_EQ(again.stream, flaky.stream);
  EXPECT_NE(StreamWith("sim:seed=6,fault=flaky:0.3").isoErrors, flaky.isoErrors);
}

TEST(DeviceFaults, TimedOutControlRequestsAreLeftUnanswered) {
  Rig rig(Rig::Describe("sim:fault=timeout:1"));
  uint8_t v = 0;
  const TransferId id = rig.NextId();
  rig.camera->SubmitControl(id, {0xC1, 0x00, 0x00, 0, 1}, &v);
  rig.port.RunFor(5 * 10'000'000LL);
  EXPECT_FALSE(rig.port.done.count(id));
  // The request is logged even though it gets no answer, so the last log entry is this one.
  EXPECT_FALSE(rig.camera->ControlLog().back().completed);
}

}  // namespace
}  // namespace simtest

namespace simtest {
namespace {

TEST(DeviceFaults, VideoReadsFailForAWhileAndThenHeal) {
  const FaultRun plain = StreamWith("sim");
  Rig rig(Rig::Describe("sim"));
  rig.SetInterface(8);
  rig.StartCapture();
  // Set after the capture has started, so the 100 ms of failures fall inside the 400 ms streamed
  // next.
  rig.camera->FailVideoReadsFor(100 * kMs);
  const std::vector<uint8_t> stream = rig.StreamIso(400);
  EXPECT_GT(rig.isoErrors, 0);
  EXPECT_GT(stream.size(), plain.stream.size() / 2);
  // Healed for good: the next stretch streams without a failure.
  const int64_t errors = rig.isoErrors;
  EXPECT_FALSE(rig.StreamIso(200).empty());
  // isoErrors adds up over successive StreamIso calls, so an unchanged total means no new failure
  // in this stretch.
  EXPECT_EQ(rig.isoErrors, errors);
}

}  // namespace
}  // namespace simtest
