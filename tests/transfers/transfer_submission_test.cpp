// How the video reads are built and what is refused before anything reaches the USB stack: missing
// arguments, and isochronous pipes that have no bandwidth or packets the read buffer cannot hold.
#include <gtest/gtest.h>

#include <atomic>

#include "driver/usb/transfers.h"
#include "tests/bring_up/bring_up_fixture.h"
#include "tests/transfers/transfer_rig.h"

namespace transfers_test {
namespace {

// Gives each test a started TransferRig on a simulated Ov7630 camera. Tests change the camera's
// state directly, so no rig is shared between them.
class TransferSubmissionTest : public bring_up::BringUpTest {
 protected:
  void SetUp() override {
    BringUpTest::SetUp();
    rig_ = std::make_unique<TransferRig>(bring_up::SimFor(sim::SensorKind::Ov7630));
    // A fatal failure in SetUp makes googletest skip the test body, so no test runs on a rig that
    // did not start.
    ASSERT_TRUE(rig_->started());
  }
  void TearDown() override {
    // The rig goes before the base fixture is torn down, the reverse of the order in SetUp.
    rig_.reset();
    BringUpTest::TearDown();
  }
  UsbCamera* Camera() { return rig_->camera(); }
  // The alternate setting is selected before the pipe is queried, because the packet size read
  // back depends on it. The result is a copy, so a test may change its sizes without touching the
  // camera's own pipe.
  USBD_PIPE_INFORMATION IsoPipe(int alternate) {
    EXPECT_EQ(rig_->SelectAlternate(alternate), STATUS_SUCCESS);
    USBD_PIPE_INFORMATION pipe{};
    EXPECT_EQ(Camera()->GetPipeInfo(0, VideoIsoPipe, &pipe), STATUS_SUCCESS);
    return pipe;
  }

  std::unique_ptr<TransferRig> rig_;
};

// What a test completion saw of the isochronous request block it got back.
struct SeenBlock {
  // Raised last by the completion and polled by the test. The plain fields below are read only
  // after the count has reached 1, so the atomic increment is what makes them visible.
  std::atomic<int> completions{0};
  USHORT length = 0;
  ULONG flags = 0;
  ULONG packets = 0;
  std::vector<ULONG> offsets;
};

// The completion's context is the TransferContext, so the place to record into has to be reached
// through this global. It must be set before a read is submitted.
SeenBlock* g_seen = nullptr;

NTSTATUS RecordIsoBlock(PDEVICE_OBJECT, PIRP, PVOID context) {
  auto* transfer = static_cast<TransferContext*>(context);
  SeenBlock* seen = g_seen;
  const struct _URB_ISOCH_TRANSFER& iso = transfer->urb->UrbIsochronousTransfer;
  seen->length = iso.Hdr.Length;
  seen->flags = iso.TransferFlags;
  seen->packets = iso.NumberOfPackets;
  seen->offsets.clear();
  const USBD_ISO_PACKET_DESCRIPTOR* packet = iso.IsoPacket;
  // The descriptors run on past the end of the structure. The cap of 24, the largest count a case
  // expects, keeps a wrong packet count from sending the loop far beyond them.
  for (ULONG i = 0; i < iso.NumberOfPackets && i < 24; ++i) seen->offsets.push_back(packet[i].Offset);
  // Gives back the count the submit took. This comes before the completion is announced, so a test
  // that sees the completion also sees the lowered count.
  InterlockedDecrement(&transfer->camera->inFlight);
  seen->completions.fetch_add(1);
  // Stops the I/O manager from finishing the request, so it stays with its owner and the next case
  // can submit the same transfer again.
  return STATUS_MORE_PROCESSING_REQUIRED;
}

struct PacketCase {
  int alternate;
  ULONG maximumTransferSize;
  ULONG packets;
};

TEST_F(TransferSubmissionTest, IsochronousReadTakesAsManyPacketsAsTheTransferSizeHoldsUpToTwentyFour) {
  // The expected count is the transfer size divided by the packet size, rounded down, at most 24.
  // For setting 8, 4096 holding 4 packets and 1023 holding 1 fit a packet size from 820 to 1023;
  // for setting 4, 2000 holding 3 fits one from 501 to 666.
  for (const PacketCase& c : {PacketCase{8, 0x6000, 24}, PacketCase{1, 0x6000, 24}, PacketCase{8, 4096, 4},
                              PacketCase{8, 1023, 1}, PacketCase{4, 2000, 3}}) {
    SCOPED_TRACE(c.alternate);
    USBD_PIPE_INFORMATION pipe = IsoPipe(c.alternate);
    pipe.MaximumTransferSize = c.maximumTransferSize;
    SeenBlock seen;
    g_seen = &seen;
    TransferContext* transfer = &Camera()->isoTransfers[0];
    ASSERT_TRUE(NT_SUCCESS(
        SubmitIsoTransfer(Camera(), transfer, &pipe, true, transfer->buffer, RecordIsoBlock, transfer)));
    ASSERT_TRUE(rig_->RunUntil([&] { return seen.completions.load() == 1; }, 1000));
    EXPECT_EQ(seen.packets, c.packets);
    // Each packet descriptor adds 12 bytes to the request block: 3 packets give 188 and 24 give
    // 440.
    EXPECT_EQ(seen.length, 152 + 12 * c.packets);
    EXPECT_EQ(seen.flags, 7u);  // in, short transfers allowed, as soon as possible
    ASSERT_EQ(seen.offsets.size(), c.packets);
    // Packets are laid out back to back at the full packet size, whatever length each later
    // receives.
    for (ULONG i = 0; i < c.packets; ++i) EXPECT_EQ(seen.offsets[i], i * pipe.MaximumPacketSize);
    // The one request still counted is the button read; the video read has been given back.
    EXPECT_EQ(ReadLongAcquire(&Camera()->inFlight), 1);
    g_seen = nullptr;
  }
}

// A refused read is neither submitted nor counted.
TEST_F(TransferSubmissionTest, IsochronousPipesThatCannotBeReadAreRefused) {
  const USBD_PIPE_INFORMATION good = IsoPipe(8);
  struct Refused {
    const char* what;
    USHORT packetSize;
    ULONG transferSize;
  };
  // None of these leaves room for a whole packet: a size of 0 gives no count, 65535 is more than
  // 24576, and 1023 is more than 1000.
  for (const Refused& c : {Refused{"no bandwidth", 0, 0x6000}, Refused{"packet beyond the buffer", 0xFFFF, 0x6000},
                           Refused{"packet beyond the transfer size", 1023, 1000}}) {
    SCOPED_TRACE(c.what);
    USBD_PIPE_INFORMATION pipe = good;
    pipe.MaximumPacketSize = c.packetSize;
    pipe.MaximumTransferSize = c.transferSize;
    TransferContext* transfer = &Camera()->isoTransfers[0];
    EXPECT_EQ(SubmitIsoTransfer(Camera(), transfer, &pipe, true, transfer->buffer, IsoTransferCompletion, transfer),
              STATUS_INVALID_PARAMETER);
    EXPECT_EQ(ReadLongAcquire(&Camera()->inFlight), 1);
  }
}

TEST_F(TransferSubmissionTest, MissingArgumentsAreRefused) {
  const USBD_PIPE_INFORMATION pipe = IsoPipe(8);
  UsbCamera* c = Camera();
  // A zeroed context has no request block, which is how that argument goes missing while the
  // transfer itself is present.
  TransferContext empty{};
  struct Arguments {
    const char* missing;
    bool transfer, block, pipe, buffer, completion, context;
  };
  // Each row drops exactly one argument, so a refusal cannot come from a second missing one.
  for (const Arguments& a : {Arguments{"transfer", false, true, true, true, true, true},
                             Arguments{"request block", true, false, true, true, true, true},
                             Arguments{"pipe", true, true, false, true, true, true},
                             Arguments{"buffer", true, true, true, false, true, true},
                             Arguments{"completion", true, true, true, true, false, true},
                             Arguments{"context", true, true, true, true, true, false}}) {
    SCOPED_TRACE(a.missing);
    for (TransferContext* read : {&c->isoTransfers[0], &c->bulkTransfers[0]}) {
      TransferContext* t = !a.transfer ? nullptr : a.block ? read : &empty;
      const USBD_PIPE_INFORMATION* p = a.pipe ? &pipe : nullptr;
      PVOID buffer = a.buffer ? read->buffer : nullptr;
      PIO_COMPLETION_ROUTINE routine = a.completion ? IsoTransferCompletion : nullptr;
      PVOID context = a.context ? read : nullptr;
      const NTSTATUS status = read == &c->isoTransfers[0]
                                  ? SubmitIsoTransfer(c, t, p, true, buffer, routine, context)
                                  : SubmitBulkTransfer(c, t, p, true, buffer, 1024, routine, context);
      EXPECT_EQ(status, STATUS_INVALID_PARAMETER);
    }
  }
  // The missing camera is tried apart from the table, since the count checked below is read
  // through the real one.
  EXPECT_EQ(SubmitIsoTransfer(nullptr, &c->isoTransfers[0], &pipe, true, c->isoTransfers[0].buffer,
                              IsoTransferCompletion, &c->isoTransfers[0]),
            STATUS_INVALID_PARAMETER);
  EXPECT_EQ(ReadLongAcquire(&c->inFlight), 1);
}

// Alternate setting 0 reserves no isochronous bandwidth: its isochronous pipe has a packet size of
// 0. Starting isochronous reads there fails the start; a recovery there goes on with bulk reads.
TEST_F(TransferSubmissionTest, IsochronousStartWithoutBandwidthFailsAndRecoveryGoesToBulk) {
  EXPECT_EQ(IsoPipe(0).MaximumPacketSize, 0);
  // Set by hand so that the start takes the isochronous path although setting 0 is selected.
  WriteLongRelease(&Camera()->isoMode, 1);
  EXPECT_EQ(StartVideoTransfers(Camera()), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(ReadLongAcquire(&Camera()->inFlight), 1);

  // Recovery is tried on a camera that is streaming, so that state is set up by hand first: an
  // empty frame assembly, the run state and capture switched on.
  ResetFrameAssembly(&Camera()->frameAssembly);
  WriteLongRelease(&Camera()->runState, RunStreaming);
  rig_->SetCapture(true);
  InterlockedIncrement(&Camera()->inFlight);  // the event thread's own count
  RecoverTransfers(Camera());
  InterlockedDecrement(&Camera()->inFlight);
  EXPECT_EQ(Camera()->isoMode, 0);
  EXPECT_EQ(ReadLongAcquire(&Camera()->runState), RunStreaming);
  // Two bulk reads and the button read; the event thread's count has already been given back.
  EXPECT_EQ(ReadLongAcquire(&Camera()->inFlight), 3);
  ASSERT_TRUE(rig_->WaitForFrames(2));
  const std::vector<sim::SentFrame> sent = rig_->sim().SentFrames();
  EXPECT_EQ(rig_->Frames()[0], TransferRig::ExpectedFrame(sent, 0));
}

}  // namespace
}  // namespace transfers_test
