// Failed video reads on the simulated camera: how many a stream lives through, when it asks the
// event thread for recovery, when isochronous reads give way to bulk reads, what completions do
// outside streaming, and that every read's count comes back after a pause, an abort or an unplug.
#include <gtest/gtest.h>

#include <atomic>

#include "driver/usb/event_steps.h"
#include "driver/usb/event_thread.h"
#include "driver/usb/transfers.h"
#include "tests/bring_up/bring_up_fixture.h"
#include "tests/transfers/transfer_rig.h"

namespace transfers_test {
namespace {

class TransferErrorsTest : public bring_up::BringUpTest {
 protected:
  std::unique_ptr<TransferRig> Rig(bool autoRecover) {
    auto rig = std::make_unique<TransferRig>(bring_up::SimFor(sim::SensorKind::Ov7630));
    if (!rig->started()) return nullptr;
    rig->SetAutoRecover(autoRecover);
    return rig;
  }
  std::unique_ptr<TransferRig> Streaming(int alternate, bool autoRecover) {
    auto rig = Rig(autoRecover);
    if (!rig) return nullptr;
    EXPECT_EQ(rig->StartStream(alternate), STATUS_SUCCESS);
    EXPECT_TRUE(rig->WaitForFrames(1));
    return rig;
  }
  static LONG Read(volatile LONG& value) { return ReadLongAcquire(&value); }
};

sim::Pipe VideoPipeOf(int alternate) { return alternate > 0 ? sim::Pipe::Isochronous : sim::Pipe::Bulk; }

// Five failures in a row drop one read and ask for nothing. Isochronous reads remember the burst:
// successes after it no longer end the run, so one more failure, much later, asks for recovery.
// Bulk successes always end the run.
TEST_F(TransferErrorsTest, FiveFailuresDropOneReadWithoutRecovery) {
  for (int alternate : {8, 0}) {
    const bool iso = alternate > 0;
    SCOPED_TRACE(iso ? "isochronous" : "bulk");
    auto rig = Rig(/*autoRecover=*/false);
    ASSERT_TRUE(rig);
    UsbCamera* c = rig->camera();
    rig->sim().FailTransfers(VideoPipeOf(alternate), 5);
    ASSERT_EQ(rig->StartStream(alternate), STATUS_SUCCESS);
    // One read is left, going on with good data.
    ASSERT_TRUE(rig->WaitForInFlight(2));
    ASSERT_TRUE(rig->WaitForFrames(2));
    EXPECT_EQ(rig->TransferErrors(), 0);
    EXPECT_EQ(Read(c->isoErrorBursts), iso ? 1 : 0);
    EXPECT_EQ(Read(c->errorRun), iso ? 5 : 0) << "after successes";
    EXPECT_EQ(Read(c->runState), RunStreaming);
    EXPECT_EQ(Read(c->inFlight), 2);
    if (!iso) continue;

    rig->sim().FailTransfers(sim::Pipe::Isochronous, 1);
    ASSERT_TRUE(rig->RunUntil([&] { return rig->TransferErrors() == 1; }, 5000));
    ASSERT_TRUE(rig->WaitForInFlight(1));  // no read left, the button read stays
    EXPECT_EQ(Read(c->errorRun), 0);
    EXPECT_EQ(Read(c->isoErrorBursts), 2);
  }
}

// The sixth failure in a row, over both reads, asks for recovery once and starts the run over.
TEST_F(TransferErrorsTest, SixthFailureInARowAsksForRecovery) {
  for (int alternate : {8, 0}) {
    const bool iso = alternate > 0;
    SCOPED_TRACE(iso ? "isochronous" : "bulk");
    auto rig = Rig(/*autoRecover=*/false);
    ASSERT_TRUE(rig);
    UsbCamera* c = rig->camera();
    rig->sim().FailTransfers(VideoPipeOf(alternate), 6);
    ASSERT_EQ(rig->StartStream(alternate), STATUS_SUCCESS);
    ASSERT_TRUE(rig->RunUntil([&] { return rig->TransferErrors() == 1; }, 5000));
    ASSERT_TRUE(rig->WaitForInFlight(1));  // both reads dropped, the button read stays
    EXPECT_EQ(Read(c->errorRun), 0);
    EXPECT_EQ(Read(c->isoErrorBursts), iso ? 2 : 0);
    EXPECT_EQ(c->frameAssembly.carryLength, 0u);
    rig->RunFor(100);
    EXPECT_EQ(rig->TransferErrors(), 1) << "one request only";
    EXPECT_EQ(Read(c->runState), RunStreaming) << "the recovery decides";
  }
}

// Recovery restarts isochronous reads after the first error burst; failures then add up across
// successes, and the recovery after the third burst goes on with bulk reads on the same alternate
// setting.
TEST_F(TransferErrorsTest, ThreeBurstsSwitchTheNextRecoveryToBulkReads) {
  auto rig = Streaming(8, /*autoRecover=*/true);
  ASSERT_TRUE(rig);
  UsbCamera* c = rig->camera();
  const int isoResets = rig->TraceCount("RESET pipe=0");

  rig->sim().FailTransfers(sim::Pipe::Isochronous, 6);
  ASSERT_TRUE(rig->RunUntil([&] { return rig->Recoveries() == 1; }, 5000));
  EXPECT_EQ(Read(c->isoMode), 1);
  EXPECT_EQ(Read(c->isoErrorBursts), 2);
  EXPECT_EQ(Read(c->runState), RunStreaming);
  EXPECT_EQ(Read(c->inFlight), 3);
  EXPECT_EQ(rig->TraceCount("RESET pipe=0"), isoResets + 1);
  // The ring starts over: frames after the recovery are whole again.
  const size_t framesBefore = rig->FrameCount();
  ASSERT_TRUE(rig->WaitForFrames(framesBefore + 3));
  const std::vector<Bytes> frames = rig->Frames();
  EXPECT_GE(TransferRig::MatchSent(rig->sim().SentFrames(), frames.back()), 0);

  // A stray failure is not forgotten any more.
  rig->sim().FailTransfers(sim::Pipe::Isochronous, 1);
  ASSERT_TRUE(rig->RunUntil([&] { return Read(c->errorRun) == 1; }, 1000));
  ASSERT_TRUE(rig->WaitForFrames(rig->FrameCount() + 6));
  EXPECT_EQ(Read(c->errorRun), 1) << "after successes";

  // Four more fail the run at five (third burst, one read dropped), one more asks for recovery.
  rig->sim().FailTransfers(sim::Pipe::Isochronous, 5);
  ASSERT_TRUE(rig->RunUntil([&] { return rig->Recoveries() == 2; }, 5000));
  EXPECT_EQ(rig->TransferErrors(), 2);
  EXPECT_EQ(Read(c->isoMode), 0);
  EXPECT_EQ(Read(c->isoErrorBursts), 0);
  EXPECT_EQ(Read(c->runState), RunStreaming);
  EXPECT_EQ(rig->sim().AlternateSetting(), 8);
  EXPECT_EQ(rig->TraceCount("RESET pipe=1"), 1);
  EXPECT_EQ(Read(c->inFlight), 3);  // both bulk reads out
  // The bridge hands its video to the bulk reads now that nobody asks on the isochronous pipe.
  ASSERT_TRUE(rig->WaitForFrames(rig->FrameCount() + 3));
  EXPECT_GE(TransferRig::MatchSent(rig->sim().SentFrames(), rig->Frames().back()), 0);
}

// Outside streaming a completion gives its count back and does nothing else: no data to frame
// assembly, no error counted, no resubmission.
TEST_F(TransferErrorsTest, CompletionOutsideStreamingOnlyGivesUpItsCount) {
  struct Case {
    LONG runState;
    bool fail;
  };
  for (const Case& k : {Case{RunIdle, false}, Case{RunStopping, false}, Case{RunIdle, true}, Case{RunStopping, true}}) {
    SCOPED_TRACE(testing::Message() << "runState " << k.runState << (k.fail ? ", failing" : ", with data"));
    TransferRig rig(bring_up::SimFor(sim::SensorKind::Ov7630));
    ASSERT_TRUE(rig.started());
    UsbCamera* c = rig.camera();
    // A frame waits in the bridge when the reads go out.
    rig.SetCapture(true);
    rig.RunFor(150);
    if (k.fail) rig.sim().FailTransfers(sim::Pipe::Isochronous, 2);
    ASSERT_EQ(rig.SelectAlternate(8), STATUS_SUCCESS);
    ResetFrameAssembly(&c->frameAssembly);
    WriteLongRelease(&c->runState, k.runState);
    ASSERT_EQ(StartVideoTransfers(c), STATUS_SUCCESS);
    ASSERT_TRUE(rig.WaitForInFlight(1));
    rig.RunFor(100);
    EXPECT_EQ(rig.TraceCount("ISO pipe=0"), 2) << "not resubmitted";
    if (!k.fail) {
      EXPECT_LT(rig.TraceCount("ISO pipe=0 packets=24 bytes=0 "), 2) << "no video came";
    }
    EXPECT_EQ(Read(c->errorRun), 0);
    EXPECT_EQ(Read(c->isoErrorBursts), 0);
    EXPECT_EQ(Read(c->eventFlags), 0);
    const FrameAssemblyCounters& counters = c->frameAssembly.counters;
    EXPECT_EQ(counters.bytesDropped, 0);
    EXPECT_EQ(counters.framesCompleted, 0);
    EXPECT_EQ(c->frameAssembly.ring.fillingSlot->length, 0u);
    EXPECT_EQ(c->frameAssembly.carryLength, 0u);
    EXPECT_EQ(Read(c->runState), k.runState);
  }
}

// The count of every read comes back: after a pause (the video pipe is aborted, the button read
// stays), after aborting the button pipe too, and when the camera is unplugged while streaming.
TEST_F(TransferErrorsTest, InFlightReturnsToZeroAfterPauseAbortAndUnplug) {
  for (int alternate : {8, 0}) {
    SCOPED_TRACE(alternate > 0 ? "isochronous" : "bulk");
    auto rig = Streaming(alternate, true);
    ASSERT_TRUE(rig);
    UsbCamera* c = rig->camera();
    EXPECT_EQ(Read(c->inFlight), 3);
    EXPECT_EQ(PauseStreaming(c), STATUS_SUCCESS);
    EXPECT_EQ(Read(c->runState), RunStopping);
    ASSERT_TRUE(rig->WaitForInFlight(1));
    EXPECT_EQ(rig->TraceCount(alternate > 0 ? "ABORT pipe=0" : "ABORT pipe=1"), 1);
    EXPECT_EQ(Read(c->errorRun), 0) << "cancelled reads are no errors while stopping";
    EXPECT_EQ(c->AbortPipe(0, ButtonPipe), STATUS_SUCCESS);
    ASSERT_TRUE(rig->WaitForInFlight(0));
    // Pausing with only the button read out (or nothing) aborts nothing.
    EXPECT_EQ(PauseStreaming(c), STATUS_SUCCESS);
    EXPECT_EQ(rig->TraceCount("ABORT pipe=0") + rig->TraceCount("ABORT pipe=1"), 1);
  }
  for (int alternate : {8, 0}) {
    SCOPED_TRACE(alternate > 0 ? "unplugged, isochronous" : "unplugged, bulk");
    auto rig = Streaming(alternate, true);
    ASSERT_TRUE(rig);
    UsbCamera* c = rig->camera();
    rig->Unplug();
    // The reads fail until dropped; the recovery cannot reset the pipe and leaves the stream idle.
    ASSERT_TRUE(rig->WaitForInFlight(0));
    ASSERT_TRUE(rig->RunUntil([&] { return rig->Recoveries() == 1; }, 1000));
    EXPECT_EQ(Read(c->runState), RunIdle);
    EXPECT_EQ(Read(c->inFlight), 0);
  }
}

// A recovery waits for the video reads to end; when the stream stops meanwhile it restarts nothing.
TEST_F(TransferErrorsTest, RecoveryGivesUpWhenTheStreamStopsWhileItDrains) {
  auto rig = Streaming(8, false);
  ASSERT_TRUE(rig);
  UsbCamera* c = rig->camera();
  rig->sim().HangTransfers(sim::Pipe::Isochronous, 2);
  rig->RunFor(100);  // both reads now hang in the device
  EXPECT_EQ(Read(c->inFlight), 3);
  const int resets = rig->TraceCount("RESET pipe=");
  std::atomic<bool> returned{false};
  InterlockedIncrement(&c->inFlight);
  host::HostThread recovery([&] {
    RecoverTransfers(c);
    returned = true;
  });
  rig->RunFor(50);
  EXPECT_FALSE(returned.load()) << "must wait for the hung reads";
  WriteLongRelease(&c->runState, RunIdle);
  ASSERT_TRUE(rig->RunUntil([&] { return returned.load(); }, 100));
  recovery.Join();
  InterlockedDecrement(&c->inFlight);
  EXPECT_EQ(rig->TraceCount("RESET pipe="), resets) << "nothing restarted";
  EXPECT_EQ(c->AbortPipe(0, VideoIsoPipe), STATUS_SUCCESS);
  ASSERT_TRUE(rig->WaitForInFlight(1));
}

// A USB stack whose device has gone fails the first video read of a start inside its dispatch
// routine, every time it goes out, though it reports it pending; the event thread's recovery runs
// as soon as that read has been dropped, between the start's two submissions (on a busy machine it
// can). Each read packet must reach the stack once at a time, and every read's count must come back.
struct StartRace {
  UsbCamera* camera = nullptr;
  PDRIVER_DISPATCH busDispatch = nullptr;
  std::atomic<bool> failFirstRead{false};  // read by resubmissions on the completion thread too
  int depth = 0;        // nested failures of the first read (its completion sends it out again)
  int recoveries = 0;   // recoveries run between the start's submissions
};
StartRace g_race;

NTSTATUS DispatchFailingFirstRead(PDEVICE_OBJECT device, PIRP irp) {
  UsbCamera* c = g_race.camera;
  if (!g_race.failFirstRead || irp != c->isoTransfers[0].irp) return g_race.busDispatch(device, irp);
  PURB urb = static_cast<PURB>(IoGetCurrentIrpStackLocation(irp)->Parameters.Others.Argument1);
  IoMarkIrpPending(irp);
  urb->UrbHeader.Status = USBD_STATUS_DEV_NOT_RESPONDING;
  irp->IoStatus.Status = STATUS_DEVICE_NOT_CONNECTED;
  irp->IoStatus.Information = 0;
  ++g_race.depth;
  IofCompleteRequest(irp, IO_NO_INCREMENT);
  --g_race.depth;
  // No video read left: the transfer-error event has been posted, and the event thread takes it now.
  if (g_race.depth == 0 && ReadLongAcquire(&c->videoReadsOut) == 0) {
    g_race.failFirstRead = false;
    ++g_race.recoveries;
    RunRecoverStep(c);
  }
  return STATUS_PENDING;
}

TEST_F(TransferErrorsTest, AReadLostWhileAStartSubmitsItsReadsIsNotSubmittedTwice) {
  auto rig = Rig(/*autoRecover=*/false);
  ASSERT_TRUE(rig);
  UsbCamera* c = rig->camera();
  PDRIVER_OBJECT bus = c->lowerDevice->DriverObject;
  g_race.camera = c;
  g_race.busDispatch = bus->MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL];
  g_race.depth = 0;
  g_race.recoveries = 0;
  g_race.failFirstRead = true;
  // Installed while nothing but the button read is out, which goes out again only on a press.
  bus->MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL] = DispatchFailingFirstRead;
  ASSERT_EQ(rig->StartStream(8), STATUS_SUCCESS);
  g_race.failFirstRead = false;
  EXPECT_EQ(Read(c->runState), RunStreaming);
  // Video goes on, from the read that was not lost or from the recovery.
  ASSERT_TRUE(rig->WaitForFrames(2));
  // Every read the stack holds ends at a pause and an abort, and gives its count back: only the
  // button read stays.
  PauseStreaming(c);
  EXPECT_EQ(c->AbortPipe(0, VideoIsoPipe), STATUS_SUCCESS);
  EXPECT_TRUE(rig->RunUntil([&] { return Read(c->videoReadsOut) == 0; }, 5000))
      << "a read's count never came back (" << g_race.recoveries << " recoveries during the start)";
  ASSERT_TRUE(rig->WaitForInFlight(1));
  bus->MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL] = g_race.busDispatch;
}

// Whenever the last video read ends while the stream runs, a recovery brings video back, however the
// reads were lost: here bulk reads, one dropped at its fifth failure after the other had been
// dropped earlier, with a good stretch in between that ended the first run of failures.
TEST_F(TransferErrorsTest, BulkReadsDroppedOneAtATimeAreRecovered) {
  auto rig = Streaming(0, /*autoRecover=*/true);
  ASSERT_TRUE(rig);
  UsbCamera* c = rig->camera();
  rig->sim().FailTransfers(sim::Pipe::Bulk, 5);
  ASSERT_TRUE(rig->RunUntil([&] { return Read(c->videoReadsOut) == 1; }, 5000));
  ASSERT_TRUE(rig->WaitForFrames(rig->FrameCount() + 2));
  EXPECT_EQ(rig->TransferErrors(), 0) << "one read is still out";

  rig->sim().FailTransfers(sim::Pipe::Bulk, 5);
  ASSERT_TRUE(rig->RunUntil([&] { return rig->Recoveries() == 1; }, 5000)) << "the stream sits without reads";
  EXPECT_EQ(Read(c->runState), RunStreaming);
  const size_t framesBefore = rig->FrameCount();
  ASSERT_TRUE(rig->WaitForFrames(framesBefore + 3));
  EXPECT_EQ(Read(c->videoReadsOut), 2);
  EXPECT_GE(TransferRig::MatchSent(rig->sim().SentFrames(), rig->Frames().back()), 0);
}

// A device that fails every read while its pipe resets succeed: after a few fruitless recoveries
// the next ones wait, longer each time, instead of resetting the pipe a hundred times a second;
// when the device heals, frames come again without a restart.
TEST_F(TransferErrorsTest, RecoveriesOfADeviceThatFailsEveryReadSlowDownAndEndWhenItHeals) {
  auto rig = Streaming(0, /*autoRecover=*/true);
  ASSERT_TRUE(rig);
  UsbCamera* c = rig->camera();
  // Six failures use up both reads: ten fruitless recoveries' worth.
  rig->sim().FailTransfers(sim::Pipe::Bulk, 60);
  rig->RunFor(3000);
  EXPECT_GE(rig->Recoveries(), 4);
  EXPECT_LE(rig->Recoveries(), 8) << "recovering without a pause";
  EXPECT_LE(Read(c->inFlight), 1) << "the pause holds no count";
  const size_t framesBefore = rig->FrameCount();
  ASSERT_TRUE(rig->WaitForFrames(framesBefore + 3, 30'000)) << "the healed device delivers again";
  EXPECT_EQ(Read(c->runState), RunStreaming);
  EXPECT_LE(rig->Recoveries(), 12);
}

// A pause between recoveries ends at once when the stream pauses or stops: nothing waits for it.
TEST_F(TransferErrorsTest, APauseBetweenRecoveriesEndsWithTheStream) {
  auto rig = Streaming(0, /*autoRecover=*/true);
  ASSERT_TRUE(rig);
  UsbCamera* c = rig->camera();
  rig->sim().FailTransfers(sim::Pipe::Bulk, 1'000'000);
  // The stand-in inside its seventh recovery step: pausing at least 800 ms before it.
  ASSERT_TRUE(rig->RunUntil([&] { return rig->TransferErrors() >= 7 && rig->TransferErrors() == rig->Recoveries() + 1; },
                            30'000));
  const int resets = rig->TraceCount("RESET pipe=1");
  EXPECT_EQ(PauseStreaming(c), STATUS_SUCCESS);
  EXPECT_TRUE(rig->RunUntil([&] { return rig->Recoveries() == rig->TransferErrors(); }, 50)) << "still pausing";
  EXPECT_LE(Read(c->inFlight), 1);
  rig->RunFor(3000);
  EXPECT_EQ(rig->TraceCount("RESET pipe=1"), resets) << "nothing recovered after the pause";
}

}  // namespace
}  // namespace transfers_test
