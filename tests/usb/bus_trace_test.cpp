// The USB trace: one line per request block, at completion, in completion order.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>

#include "tests/usb/bus_fixture.h"

namespace orbcam_test {
namespace {

// A plugged bus whose trace lines are gathered in memory. The mutex guards the list between the
// sink and Lines(). The sink captures this, which holds because TearDown destroys the bus before
// the fixture's members go.
class TraceTest : public BusTest {
 protected:
  void SetUp() override {
    BusTest::SetUp();
    Plug();
    bus->SetTraceSink([this](const std::string& line) {
      std::lock_guard<std::mutex> lock(mutex);
      lines.push_back(line);
    });
  }
  // Returns a copy, so tests compare it without holding the lock.
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> lock(mutex);
    return lines;
  }
  std::mutex mutex;
  std::vector<std::string> lines;
};

// Runs one request of each traced kind and compares the whole trace, times included. Each line
// starts with the completion time in microseconds, so adding or moving a request shifts every
// later time.
TEST_F(TraceTest, OneLinePerRequestBlockInTheGivenFormat) {
  // Every device answer takes 1 ms; the clock stands still otherwise.
  USB_DEVICE_DESCRIPTOR dd;
  ASSERT_EQ(ReadDescriptor(USB_DEVICE_DESCRIPTOR_TYPE, &dd, sizeof dd), STATUS_SUCCESS);  // t = 1 ms
  uint8_t value = 0x0E;
  UrbBuffer write(sizeof(struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST));
  BuildVendorRequest(write.Get(), false, 0x08, 0x0001, 0, &value, 1);
  ASSERT_EQ(SubmitAndWait(Lower(), write.Get()), STATUS_SUCCESS);  // 2 ms
  // Differs from the 0x0E still in value, so data=11 in the trace can only come from this read.
  device->SetRegister(0, 0x11);
  UrbBuffer read(sizeof(struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST));
  BuildVendorRequest(read.Get(), true, 0x00, 0x0000, 0, &value, 1);
  ASSERT_EQ(SubmitAndWait(Lower(), read.Get()), STATUS_SUCCESS);  // 3 ms
  Configuration config;
  // The three transfers behind the selection give a single SELCONF line at 8000, because the trace
  // counts request blocks and not transfers on the wire.
  ASSERT_EQ(Configure(config), STATUS_SUCCESS);  // two reads (5 ms), then three device transfers (8 ms)
  ASSERT_EQ(SelectAlternate(config, 1), STATUS_SUCCESS);  // 9 ms
  // Pipe 0 is isochronous and has no halt to clear, so nothing goes to the device and the line
  // keeps the time 9000.
  ASSERT_EQ(PipeRequest(URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL, config.Pipe(0).PipeHandle), STATUS_SUCCESS);

  // An isochronous read of 24 packets of 128 bytes; packet 1 is empty.
  UrbBuffer iso(440);
  std::vector<uint8_t> buffer(24 * 128);
  auto& t = iso.Get()->UrbIsochronousTransfer;
  iso.Get()->UrbHeader.Length = 440;
  iso.Get()->UrbHeader.Function = URB_FUNCTION_ISOCH_TRANSFER;
  t.PipeHandle = config.Pipe(0).PipeHandle;
  // 7 is direction in (1), short transfer allowed (2) and start as soon as possible (4).
  t.TransferFlags = 7;
  t.TransferBufferLength = static_cast<ULONG>(buffer.size());
  t.TransferBuffer = buffer.data();
  t.NumberOfPackets = 24;
  PUSBD_ISO_PACKET_DESCRIPTOR packets = t.IsoPacket;
  for (ULONG i = 0; i < 24; ++i) packets[i].Offset = i * 128;
  IsoScript script;
  // Only the first two packets are scripted and the rest arrive full, so the trace shows 23 x 128
  // = 2944 bytes.
  script.lengths = {128, 0};
  device->QueueIso(script);
  ASSERT_EQ(SubmitAndWait(Lower(), iso.Get()), STATUS_SUCCESS);  // 10 ms

  // The button read never answers; aborting its pipe cancels it.
  device->SetHang(0x83, true);
  uint8_t button = 0;
  UrbBuffer bulk(128);
  UsbBuildInterruptOrBulkTransferRequest(bulk.Get(), 128, config.Pipe(2).PipeHandle, &button, nullptr, 1, 3, nullptr);
  PendingUrb pending(Lower(), bulk.Get());
  // Must be pending before the abort is sent, or there would be nothing to cancel.
  ASSERT_EQ(pending.Submit(), STATUS_PENDING);
  ASSERT_EQ(PipeRequest(URB_FUNCTION_ABORT_PIPE, config.Pipe(2).PipeHandle), STATUS_SUCCESS);
  ASSERT_EQ(pending.Wait(), STATUS_CANCELLED);

  // The cancelled read stands before the abort that caused it, as it completes first. Neither
  // needs an answer from the device, so both stay at 10000.
  const std::vector<std::string> expected = {
      "1000 GETDESC type=1 index=0 len=18 status=0x00000000",
      "2000 CTRL OUT req=0x08 val=0x0001 idx=0x0000 len=1 data=0e status=0x00000000",
      "3000 CTRL IN req=0x00 val=0x0000 idx=0x0000 len=1 data=11 status=0x00000000",
      "4000 GETDESC type=2 index=0 len=9 status=0x00000000",
      "5000 GETDESC type=2 index=0 len=129 status=0x00000000",
      "8000 SELCONF status=0x00000000",
      "9000 SELIF if=0 alt=1 status=0x00000000",
      "9000 RESET pipe=0 status=0x00000000",
      "10000 ISO pipe=0 packets=24 bytes=2944 status=0x00000000",
      "10000 BULK pipe=2 len=1 bytes=0 status=0xc0000120",
      "10000 ABORT pipe=2 status=0x00000000",
  };
  EXPECT_EQ(Lines(), expected);
}

TEST_F(TraceTest, FailedAndTimedOutRequestsAreTracedWithTheirStatus) {
  uint8_t buffer[4];
  // A stall is an answer as well and takes its 1 ms, which puts the next request's start at 1000.
  EXPECT_EQ(ReadDescriptor(USB_STRING_DESCRIPTOR_TYPE, buffer, 4), STATUS_UNSUCCESSFUL);
  device->SetHang(0, true);
  UrbBuffer urb(sizeof(struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST));
  BuildVendorRequest(urb.Get(), true, 0x00, 0x0000, 0, buffer, 1);
  PendingUrb pending(Lower(), urb.Get());
  pending.Submit();
  // Giving up waiting does not complete the request, so no line is written yet. The line comes
  // with the cancellation, 2 s after the start: 1000 + 2000000 = 2001000.
  EXPECT_EQ(pending.Wait(2 * host::kSecond), STATUS_TIMEOUT);
  IoCancelIrp(pending.Irp());
  // The block and buffer are locals that the bus may still use, so the test waits for the
  // cancellation before they go out of scope.
  EXPECT_EQ(pending.Wait(), STATUS_CANCELLED);
  const std::vector<std::string> expected = {
      "1000 GETDESC type=3 index=0 len=4 status=0xc0000001",
      "2001000 CTRL IN req=0x00 val=0x0000 idx=0x0000 len=1 data= status=0xc0000120",
  };
  EXPECT_EQ(Lines(), expected);
}

TEST_F(TraceTest, TraceFileHoldsTheSameLines) {
  // The random seed and the fixture's address go into the name to keep runs that share the
  // temporary directory apart.
  const auto dir = std::filesystem::temp_directory_path() /
                   ("orbcam-usb-trace-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                    std::to_string(reinterpret_cast<uintptr_t>(this)));
  std::filesystem::create_directories(dir);
  const auto path = dir / "usb.trace";
  ASSERT_TRUE(bus->SetTraceFile(path.string()));
  uint8_t value = 0x42;
  UrbBuffer write(sizeof(struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST));
  BuildVendorRequest(write.Get(), false, 0x08, 0x0008, 0, &value, 1);
  ASSERT_EQ(SubmitAndWait(Lower(), write.Get()), STATUS_SUCCESS);
  ASSERT_TRUE(bus->SetTraceFile(""));
  std::ifstream in(path);
  std::string line;
  ASSERT_TRUE(std::getline(in, line));
  EXPECT_EQ(line, "1000 CTRL OUT req=0x08 val=0x0008 idx=0x0000 len=1 data=42 status=0x00000000");
  // One request gave one line, so the file must end here.
  EXPECT_FALSE(std::getline(in, line));
  EXPECT_TRUE(Lines().empty());  // the file replaced the sink
  std::filesystem::remove_all(dir);
  // The directory has just been removed, so the file cannot be created. The call has to report
  // that by returning false and not make the missing directories itself.
  EXPECT_FALSE(bus->SetTraceFile((dir / "missing" / "usb.trace").string()));
}

}  // namespace
}  // namespace orbcam_test
