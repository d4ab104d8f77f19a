// Isochronous, bulk and interrupt transfers; aborting pipes; cancelling and disconnecting.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/usb/bus_fixture.h"

namespace orbcam_test {
namespace {

using host::usb::TransferResult;

// At 128 bytes a packet, one read covers 24 x 128 = 3072 bytes.
constexpr ULONG kPackets = 24;

// The driver's isochronous read: a 440-byte block, length 152 + 12 x packets, flags 7.
struct IsoRead {
  // The block holds a raw pointer into buffer, so buffer must not be resized, and the object must
  // outlive the request. The zero fill lets tests tell bytes that were received from bytes that
  // were not.
  IsoRead(USBD_PIPE_HANDLE pipe, ULONG packetSize) : urb(152 + 12 * kPackets), buffer(kPackets * packetSize, 0) {
    PURB u = urb.Get();
    auto& t = u->UrbIsochronousTransfer;
    u->UrbHeader.Length = static_cast<USHORT>(urb.size);
    u->UrbHeader.Function = URB_FUNCTION_ISOCH_TRANSFER;
    t.PipeHandle = pipe;
    t.TransferFlags = USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK | USBD_START_ISO_TRANSFER_ASAP;
    t.TransferBufferLength = static_cast<ULONG>(buffer.size());
    t.TransferBuffer = buffer.data();
    t.NumberOfPackets = kPackets;
    // Only the offsets are inputs; length and status of each packet are filled in on completion.
    // With 128-byte packets the last offset is 23 x 128 = 2944.
    for (ULONG i = 0; i < kPackets; ++i) Packet(i).Offset = i * packetSize;
  }
  USBD_ISO_PACKET_DESCRIPTOR& Packet(ULONG i) {
    // Indexed through a pointer because the block declares the array with a single element, while
    // the memory behind it holds all the packets.
    PUSBD_ISO_PACKET_DESCRIPTOR packets = urb.Get()->UrbIsochronousTransfer.IsoPacket;
    return packets[i];
  }
  UrbBuffer urb;
  std::vector<uint8_t> buffer;
};

// A read for either a bulk or an interrupt pipe, as both use the same block layout. As with
// IsoRead, the block points into buffer, so the object must stay alive until the request
// completes.
struct BulkRead {
  BulkRead(USBD_PIPE_HANDLE pipe, uint32_t length) : urb(128), buffer(length, 0) {
    UsbBuildInterruptOrBulkTransferRequest(urb.Get(), 128, pipe, buffer.data(), nullptr, length,
                                           USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK, nullptr);
  }
  // Holds the requested length before submission and the number of bytes moved after completion.
  ULONG Length() { return urb.Get()->UrbBulkOrInterruptTransfer.TransferBufferLength; }
  UrbBuffer urb;
  std::vector<uint8_t> buffer;
};

// Every test starts with the device configured at alternate setting 0. Tests that read isochronous
// data select alternate setting 1 themselves.
class TransferTest : public BusTest {
 protected:
  void SetUp() override {
    BusTest::SetUp();
    Plug();
    ASSERT_EQ(Configure(config), STATUS_SUCCESS);
  }
  void TearDown() override {
    // The configuration block goes back to pool before the bus stops.
    BusTest::TearDown();
  }
  // Pipe 0 is isochronous, pipe 1 is bulk on endpoint 0x82 and pipe 2 is the interrupt pipe on
  // endpoint 0x83.
  Configuration config;
};

TEST_F(TransferTest, IsochronousPacketsCarryTheirOwnLengthsAndStatus) {
  ASSERT_EQ(SelectAlternate(config, 1), STATUS_SUCCESS);
  // The size comes from the information SelectAlternate copied back, so this also checks that
  // config was updated. The numbers below depend on 128.
  const ULONG size = config.Pipe(0).MaximumPacketSize;
  ASSERT_EQ(size, 128u);
  IsoScript script;
  script.lengths = {128, 0, 50, 128, 500};  // packet 4 claims more than its 128 bytes
  // Packet 3 is the one that fails. Entries missing from either list count as a full, good packet,
  // which is why packets 5 to 23 need no script.
  script.results = {TransferResult::Ok, TransferResult::Ok, TransferResult::Ok, TransferResult::Error};
  device->QueueIso(script);

  IsoRead read(config.Pipe(0).PipeHandle, size);
  EXPECT_EQ(SubmitAndWait(Lower(), read.urb.Get()), STATUS_SUCCESS);
  auto& t = read.urb.Get()->UrbIsochronousTransfer;
  EXPECT_EQ(read.urb.Get()->UrbHeader.Status, USBD_STATUS_SUCCESS);
  // One bad packet does not fail the transfer: the block reports success and the error count tells
  // the caller to look at the packets.
  EXPECT_EQ(t.ErrorCount, 1u);

  struct Expected {
    ULONG length;
    USBD_STATUS status;
  };
  // The failed packet keeps its length of 128 and is marked only by its status, so a reader must
  // check the status before using the bytes. Packet 4 is cut from 500 to 128, or it would run into
  // packet 5.
  const Expected expected[] = {{128, USBD_STATUS_SUCCESS},
                               {0, USBD_STATUS_SUCCESS},
                               {50, USBD_STATUS_SUCCESS},
                               {128, USBD_STATUS_CRC},
                               {128, USBD_STATUS_SUCCESS}};
  for (ULONG i = 0; i < 5; ++i) {
    EXPECT_EQ(read.Packet(i).Length, expected[i].length) << i;
    EXPECT_EQ(read.Packet(i).Status, expected[i].status) << i;
  }
  for (ULONG i = 5; i < kPackets; ++i) EXPECT_EQ(read.Packet(i).Length, 128u) << i;
  // Each packet's bytes are at its own offset.
  EXPECT_EQ(read.buffer[0], 0xA0);
  // The device fills packet i with 0xA0 + i. Packet 2 starts at 256 and got 50 bytes, so index 305
  // is its last byte and 306 still holds the zero from the constructor. Short packets leave gaps;
  // later data is not moved up.
  EXPECT_EQ(read.buffer[2 * size + 49], 0xA2);
  EXPECT_EQ(read.buffer[2 * size + 50], 0x00);
  EXPECT_EQ(read.buffer[23 * size], 0xA0 + 23);
  // Received bytes count the good packets only.
  EXPECT_EQ(t.TransferBufferLength, 128u + 0 + 50 + 128 + 19 * 128);
}

// The counterpart to a single bad packet: only when none of the 24 succeeds does the request
// itself fail, with a status of its own.
TEST_F(TransferTest, IsochronousTransferWithEveryPacketFailedFails) {
  ASSERT_EQ(SelectAlternate(config, 1), STATUS_SUCCESS);
  IsoScript script;
  script.results.assign(kPackets, TransferResult::Error);
  device->QueueIso(script);
  IsoRead read(config.Pipe(0).PipeHandle, 128);
  EXPECT_EQ(SubmitAndWait(Lower(), read.urb.Get()), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(read.urb.Get()->UrbHeader.Status, USBD_STATUS_ISOCH_REQUEST_FAILED);
  EXPECT_EQ(read.urb.Get()->UrbIsochronousTransfer.ErrorCount, kPackets);
}

TEST_F(TransferTest, IsochronousRequestsAreChecked) {
  ASSERT_EQ(SelectAlternate(config, 1), STATUS_SUCCESS);
  struct Case {
    const char* what;
    // Damages one field of a read that is otherwise valid, so the refusal can be put down to that
    // field alone.
    std::function<void(IsoRead&)> spoil;
    USBD_STATUS status;
  };
  // The block needs 440 bytes, so 300 is too short. Packet 5 at offset 10 lies before packet 4 at
  // 512, and 1 << 20 is far beyond the 3072-byte buffer. A handle of the wrong pipe type is an
  // invalid parameter, while a handle that matches no pipe has its own status.
  const Case cases[] = {
      {"block shorter than its packets", [](IsoRead& r) { r.urb.Get()->UrbHeader.Length = 300; },
       USBD_STATUS_INVALID_PARAMETER},
      {"no packets", [](IsoRead& r) { r.urb.Get()->UrbIsochronousTransfer.NumberOfPackets = 0; },
       USBD_STATUS_INVALID_PARAMETER},
      {"offsets going backwards", [](IsoRead& r) { r.Packet(5).Offset = 10; }, USBD_STATUS_INVALID_PARAMETER},
      {"offset past the buffer", [](IsoRead& r) { r.Packet(23).Offset = 1 << 20; }, USBD_STATUS_INVALID_PARAMETER},
      {"bulk pipe", [this](IsoRead& r) { r.urb.Get()->UrbIsochronousTransfer.PipeHandle = config.Pipe(1).PipeHandle; },
       USBD_STATUS_INVALID_PARAMETER},
      {"unknown pipe",
       [](IsoRead& r) { r.urb.Get()->UrbIsochronousTransfer.PipeHandle = reinterpret_cast<USBD_PIPE_HANDLE>(8); },
       USBD_STATUS_INVALID_PIPE_HANDLE},
  };
  for (const Case& c : cases) {
    // Built anew for each case, so no damage carries over to the next one.
    IsoRead read(config.Pipe(0).PipeHandle, 128);
    c.spoil(read);
    EXPECT_FALSE(NT_SUCCESS(SubmitAndWait(Lower(), read.urb.Get()))) << c.what;
    EXPECT_EQ(read.urb.Get()->UrbHeader.Status, c.status) << c.what;
  }
}

TEST_F(TransferTest, BulkAndInterruptReadsReportWhatMoved) {
  // A short read is a success: 100 of 1024 bytes arrive, index 99 holds the last of them and index
  // 100 is untouched.
  device->QueueBulk(0x82, BulkScript{std::vector<uint8_t>(100, 0x5A)});
  BulkRead video(config.Pipe(1).PipeHandle, 1024);
  EXPECT_EQ(SubmitAndWait(Lower(), video.urb.Get()), STATUS_SUCCESS);
  EXPECT_EQ(video.Length(), 100u);
  EXPECT_EQ(video.buffer[99], 0x5A);
  EXPECT_EQ(video.buffer[100], 0x00);

  // A device claiming more than the buffer holds is clipped to the buffer.
  BulkScript liar{std::vector<uint8_t>(1024, 1)};
  // The device hands over 1024 bytes but claims 5000, so the count has to be limited separately
  // from the data.
  liar.reportedLength = 5000;
  device->QueueBulk(0x82, liar);
  BulkRead clipped(config.Pipe(1).PipeHandle, 1024);
  EXPECT_EQ(SubmitAndWait(Lower(), clipped.urb.Get()), STATUS_SUCCESS);
  EXPECT_EQ(clipped.Length(), 1024u);

  // The button: one byte on the interrupt pipe.
  device->QueueBulk(0x83, BulkScript{{0x01}});
  BulkRead button(config.Pipe(2).PipeHandle, 1);
  EXPECT_EQ(SubmitAndWait(Lower(), button.urb.Get()), STATUS_SUCCESS);
  EXPECT_EQ(button.Length(), 1u);
  EXPECT_EQ(button.buffer[0], 0x01);

  // A stalled read fails and moves nothing.
  BulkScript stall{std::vector<uint8_t>(8, 1)};
  stall.result = TransferResult::Stall;
  device->QueueBulk(0x82, stall);
  BulkRead stalled(config.Pipe(1).PipeHandle, 1024);
  EXPECT_EQ(SubmitAndWait(Lower(), stalled.urb.Get()), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(stalled.urb.Get()->UrbHeader.Status, USBD_STATUS_STALL_PID);
  EXPECT_EQ(stalled.Length(), 0u);
}

// Two reads wait on one pipe and a third on another, which shows that an abort reaches all
// transfers of its pipe and none elsewhere.
TEST_F(TransferTest, AbortPipeCancelsEveryPendingTransferOfThatPipe) {
  device->SetHang(0x82, true);
  device->SetHang(0x83, true);
  BulkRead first(config.Pipe(1).PipeHandle, 1024);
  BulkRead second(config.Pipe(1).PipeHandle, 1024);
  BulkRead button(config.Pipe(2).PipeHandle, 1);
  PendingUrb p1(Lower(), first.urb.Get());
  PendingUrb p2(Lower(), second.urb.Get());
  PendingUrb p3(Lower(), button.urb.Get());
  EXPECT_EQ(p1.Submit(), STATUS_PENDING);
  EXPECT_EQ(p2.Submit(), STATUS_PENDING);
  EXPECT_EQ(p3.Submit(), STATUS_PENDING);

  EXPECT_EQ(PipeRequest(URB_FUNCTION_ABORT_PIPE, config.Pipe(1).PipeHandle), STATUS_SUCCESS);
  // The waits come before the checks on the blocks, since status and length are final only once a
  // request has completed.
  for (PendingUrb* p : {&p1, &p2}) EXPECT_EQ(p->Wait(), STATUS_CANCELLED);
  EXPECT_EQ(first.urb.Get()->UrbHeader.Status, USBD_STATUS_CANCELED);
  EXPECT_EQ(first.Length(), 0u);
  // The device was told of both cancellations; completing the packets on the bus side alone would
  // leave it holding the transfers.
  EXPECT_EQ(device->Cancelled().size(), 2u);
  // The button pipe was not touched.
  EXPECT_EQ(p3.Wait(host::kMillisecond), STATUS_TIMEOUT);
  EXPECT_EQ(bus->PendingRequests(), 1);

  // The button read is ended too, as its block and buffer are locals. Afterwards neither the
  // device nor the bus may have anything left.
  EXPECT_EQ(PipeRequest(URB_FUNCTION_ABORT_PIPE, config.Pipe(2).PipeHandle), STATUS_SUCCESS);
  EXPECT_EQ(p3.Wait(), STATUS_CANCELLED);
  EXPECT_EQ(device->Pending(), 0u);
  EXPECT_EQ(bus->PendingRequests(), 0);
}

TEST_F(TransferTest, ResetPipeClearsTheHaltOfBulkAndInterruptEndpoints) {
  // Configuring has already sent setup packets, so the test counts from here instead of from zero.
  const size_t before = device->Setups().size();
  EXPECT_EQ(PipeRequest(URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL, config.Pipe(1).PipeHandle), STATUS_SUCCESS);
  auto setups = device->Setups();
  ASSERT_EQ(setups.size(), before + 1);
  // A standard request to an endpoint: request 1 clears a feature, feature 0 is the halt, and
  // wIndex names the endpoint with its direction bit, 0x82 for endpoint 2 in.
  EXPECT_EQ(setups.back().bmRequestType, 0x02);
  EXPECT_EQ(setups.back().bRequest, 1);
  EXPECT_EQ(setups.back().wValue, 0);
  EXPECT_EQ(setups.back().wIndex, 0x82);
  // Isochronous endpoints have no halt to clear.
  EXPECT_EQ(PipeRequest(URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL, config.Pipe(0).PipeHandle), STATUS_SUCCESS);
  EXPECT_EQ(device->Setups().size(), before + 1);
  EXPECT_EQ(PipeRequest(URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL, nullptr), STATUS_INVALID_PARAMETER);
}

// The driver's synchronous submission: wait 2 s, then cancel and wait for the cancellation.
TEST_F(TransferTest, RequestTheDeviceNeverAnswersIsCancelled) {
  // Set only now because configuring runs over endpoint 0 as well and would hang in SetUp.
  device->SetHang(0, true);
  // A marker that must survive, showing that a cancelled read leaves the caller's buffer alone.
  uint8_t value = 0xEE;
  UrbBuffer urb(sizeof(struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST));
  BuildVendorRequest(urb.Get(), true, 0x00, 0x0000, 0, &value, 1);
  PendingUrb pending(Lower(), urb.Get());
  const int64_t start = host::Now();
  ASSERT_EQ(pending.Submit(), STATUS_PENDING);
  EXPECT_EQ(pending.Wait(2 * host::kSecond), STATUS_TIMEOUT);
  // The clock advances by itself, so the full 2 s pass on the host's clock without the test having
  // to sit through them.
  EXPECT_GE(host::Now() - start, 2 * host::kSecond);
  // True means a cancel routine was in place and was called. The caller must still wait for
  // completion before it reuses the block.
  EXPECT_TRUE(IoCancelIrp(pending.Irp()));
  EXPECT_EQ(pending.Wait(), STATUS_CANCELLED);
  EXPECT_EQ(urb.Get()->UrbHeader.Status, USBD_STATUS_CANCELED);
  EXPECT_EQ(urb.Get()->UrbControlVendorClassRequest.TransferBufferLength, 0u);
  EXPECT_EQ(value, 0xEE);
  EXPECT_EQ(device->Cancelled().size(), 1u);
  EXPECT_EQ(bus->PendingRequests(), 0);
}

TEST_F(TransferTest, PacketCancelledBeforeItReachesTheBus) {
  uint8_t value = 0;
  UrbBuffer urb(sizeof(struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST));
  BuildVendorRequest(urb.Get(), true, 0x00, 0x0000, 0, &value, 1);
  KEVENT event;
  KeInitializeEvent(&event, NotificationEvent, FALSE);
  IO_STATUS_BLOCK iosb{};
  // Built by hand because the cancel has to fall between building the packet and sending it.
  PIRP irp = IoBuildDeviceIoControlRequest(IOCTL_INTERNAL_USB_SUBMIT_URB, Lower(), nullptr, 0, nullptr, 0, TRUE, &event,
                                           &iosb);
  ASSERT_NE(irp, nullptr);
  // The bus finds the request block through this argument of its own stack location, so it must be
  // set before IoCallDriver.
  IoGetNextIrpStackLocation(irp)->Parameters.Others.Argument1 = urb.Get();
  EXPECT_FALSE(IoCancelIrp(irp));  // no cancel routine yet, but the packet is marked
  const size_t setups = device->Setups().size();
  // The call returns pending even for a packet already marked as cancelled. The final status is in
  // the status block, to be read only after the event is signalled.
  EXPECT_EQ(IoCallDriver(Lower(), irp), STATUS_PENDING);
  KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
  EXPECT_EQ(iosb.Status, STATUS_CANCELLED);
  // The cancelled request never got as far as the device.
  EXPECT_EQ(device->Setups().size(), setups);
}

TEST_F(TransferTest, DisconnectedDeviceFailsPendingAndLaterRequests) {
  device->SetHang(0x82, true);
  BulkRead read(config.Pipe(1).PipeHandle, 1024);
  PendingUrb pending(Lower(), read.urb.Get());
  ASSERT_EQ(pending.Submit(), STATUS_PENDING);
  // Shows that the read is still outstanding, so the completion below is the work of Disconnect.
  EXPECT_EQ(pending.Wait(host::kMillisecond), STATUS_TIMEOUT);
  bus->Disconnect();
  EXPECT_FALSE(bus->IsConnected());
  EXPECT_EQ(pending.Wait(), STATUS_DEVICE_NOT_CONNECTED);
  EXPECT_EQ(read.urb.Get()->UrbHeader.Status, USBD_STATUS_DEVICE_GONE);
  // The device is told to drop the transfer, just as it is when a pipe is aborted.
  EXPECT_EQ(device->Cancelled().size(), 1u);

  const size_t setups = device->Setups().size();
  uint8_t value = 0;
  UrbBuffer urb(sizeof(struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST));
  BuildVendorRequest(urb.Get(), true, 0x00, 0x0000, 0, &value, 1);
  // Later requests are still accepted by the device object but fail at once with the same status,
  // and the setup count shows that they stop at the bus.
  EXPECT_EQ(SubmitAndWait(Lower(), urb.Get()), STATUS_DEVICE_NOT_CONNECTED);
  EXPECT_EQ(device->Setups().size(), setups);
}

TEST_F(TransferTest, BusTornDownWithTransfersPending) {
  device->SetHang(0x82, true);
  BulkRead read(config.Pipe(1).PipeHandle, 1024);
  PendingUrb pending(Lower(), read.urb.Get());
  ASSERT_EQ(pending.Submit(), STATUS_PENDING);
  // Destroying the bus has to complete what is pending, or the wait below would never end. Lower()
  // must not be called after this, as it goes through the bus pointer; TearDown's own reset then
  // does nothing.
  bus.reset();
  EXPECT_EQ(pending.Wait(), STATUS_DEVICE_NOT_CONNECTED);
  // The device outlives the bus and must have been detached from it, as it would otherwise be left
  // with a link to a destroyed object.
  EXPECT_FALSE(device->Attached());
}

}  // namespace
}  // namespace orbcam_test
