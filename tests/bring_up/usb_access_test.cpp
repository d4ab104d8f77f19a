// Descriptors, configuration, the synchronous request path and the register primitive, against a
// scripted USB stack that can lie.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "host/io/irp_pool.h"
#include "host/kernel/clock.h"
#include "host/kernel/pool_stats.h"
#include "tests/bring_up/bring_up_fixture.h"
#include "tests/bring_up/camera_on_stack.h"
#include "tests/bring_up/fake_usb_stack.h"

namespace bring_up {
namespace {

// Runs the camera's USB code on top of FakeUsbStack and judges it by what reaches that stack, what
// the camera object records, how far the host clock moves and which pool blocks remain. A test
// scripts the stack first, then either sets lowerDevice and calls ReadDescriptors alone or runs
// Start, which also leaves a button read pending. The stack is declared before the device wherever
// both are used, so the device is destroyed while the stack it talks to still exists.
class UsbAccessTest : public BringUpTest {};

// A configuration descriptor of `total` bytes: the camera's own, padded with vendor descriptors.
std::vector<uint8_t> PaddedConfiguration(size_t total) {
  std::vector<uint8_t> d = FakeUsbStack::CameraConfiguration(1);
  while (d.size() < total) {
    // A descriptor's length is a single byte, so the padding is cut into pieces of at most 200.
    // With 201 bytes to fill, a piece of 200 is followed by a lone zero, as one byte cannot hold
    // both length and type.
    const size_t n = std::min<size_t>(total - d.size(), 200);
    if (n < 2) {
      d.push_back(0);
      continue;
    }
    d.push_back(static_cast<uint8_t>(n));
    d.push_back(0x41);
    d.insert(d.end(), n - 2, 0xAA);
  }
  // The total length is stored low byte first, so 400 becomes 0x90, 0x01. It is set last, when the
  // final size is known.
  d[2] = static_cast<uint8_t>(d.size() & 0xFF);
  d[3] = static_cast<uint8_t>(d.size() >> 8);
  return d;
}

TEST_F(UsbAccessTest, ConfigurationLongerThanTheFirstBufferIsReadAgainWithItsWholeLength) {
  FakeUsbStack stack;
  stack.configuration = FakeUsbStack::CameraConfiguration(9);
  const size_t total = stack.configuration.size();
  // Without this the test would prove nothing: a configuration that fits the first 256-byte read
  // is not read twice.
  ASSERT_GT(total, 256u);
  CameraOnStack device;
  device.camera->lowerDevice = stack.Lower();
  ASSERT_EQ(device.camera->ReadDescriptors(), STATUS_SUCCESS);
  EXPECT_EQ(stack.ConfigurationReadLengths(), (std::vector<ULONG>{256, static_cast<ULONG>(total)}));
  EXPECT_EQ(device.camera->configLength, total);
  EXPECT_EQ(device.camera->interfaceCount, 1);
  EXPECT_EQ(device.camera->CountAlternateSettings(0), 9u);
  EXPECT_EQ(device.camera->CountAlternateSettings(1), 0u);
  EXPECT_EQ(device.camera->deviceDescriptor.idProduct, 0x6130);
}

TEST_F(UsbAccessTest, ShortConfigurationIsReadOnce) {
  FakeUsbStack stack;
  CameraOnStack device;
  device.camera->lowerDevice = stack.Lower();
  ASSERT_EQ(device.camera->ReadDescriptors(), STATUS_SUCCESS);
  EXPECT_EQ(stack.ConfigurationReads(), 1);
  USBD_PIPE_INFORMATION pipe{};
  ASSERT_EQ(device.camera->GetPipeInfo(0, ButtonPipe, &pipe), STATUS_SUCCESS);
  EXPECT_NE(pipe.PipeHandle, nullptr);
  EXPECT_EQ(pipe.MaximumTransferSize, 4096u);
  // Unknown pipe or interface numbers give STATUS_UNSUCCESSFUL, while a null output has a status
  // of its own even with valid numbers.
  EXPECT_EQ(device.camera->GetPipeInfo(0, 3, &pipe), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(device.camera->GetPipeInfo(1, 0, &pipe), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(device.camera->GetPipeInfo(0, 0, nullptr), STATUS_INSUFFICIENT_RESOURCES);
}

// A device is outside input: each of these descriptors ends the start with a failure, reads a
// bounded number of times and leaves nothing allocated behind.
struct BadConfiguration {
  const char* name;
  // Applied to a fresh stack before the start; it may change the bytes or install a hook for a
  // later step.
  std::function<void(FakeUsbStack&)> script;
};

// Takes and returns the bytes by value so that calls can be nested. The offset must lie inside the
// vector, as it is not checked.
std::vector<uint8_t> WithByte(std::vector<uint8_t> d, size_t offset, uint8_t value) {
  d[offset] = value;
  return d;
}

// Offsets follow the USB configuration descriptor: 0 length, 1 type, 2 and 3 total length, 4
// interface count. The first interface descriptor starts at 9, so 9 + 4 is its endpoint count.
const BadConfiguration kBadConfigurations[] = {
    {"total length grows on every read",
     [](FakeUsbStack& s) {
       // Each read announces 100 bytes more than the one before, so a buffer sized from the last
       // answer is always too short.
       s.configurationForRead = [](int read) { return PaddedConfiguration(300 + 100 * static_cast<size_t>(read)); };
     }},
    {"no configuration at all", [](FakeUsbStack& s) { s.configuration.clear(); }},
    {"shorter than its own header", [](FakeUsbStack& s) { s.configuration.resize(5); }},
    {"total length below the header",
     [](FakeUsbStack& s) { s.configuration = WithByte(WithByte(s.configuration, 2, 4), 3, 0); }},
    {"header length below 9", [](FakeUsbStack& s) { s.configuration = WithByte(s.configuration, 0, 2); }},
    {"not a configuration descriptor", [](FakeUsbStack& s) { s.configuration = WithByte(s.configuration, 1, 4); }},
    {"zero interfaces", [](FakeUsbStack& s) { s.configuration = WithByte(s.configuration, 4, 0); }},
    {"more interfaces than it holds", [](FakeUsbStack& s) { s.configuration = WithByte(s.configuration, 4, 3); }},
    {"more endpoints than it holds", [](FakeUsbStack& s) { s.configuration = WithByte(s.configuration, 9 + 4, 5); }},
    {"interface information longer than its buffer",
     [](FakeUsbStack& s) {
       // The descriptor bytes are left as they were; the false length appears in the request after
       // the configuration is selected.
       s.afterSelectConfiguration = [](PURB urb) { urb->UrbSelectConfiguration.Interface.Length = 4000; };
     }},
    {"interface information shorter than its header",
     [](FakeUsbStack& s) {
       s.afterSelectConfiguration = [](PURB urb) { urb->UrbSelectConfiguration.Interface.Length = 8; };
     }},
};

TEST_F(UsbAccessTest, MalformedConfigurationsFailTheStartWithoutLeaks) {
  for (const BadConfiguration& bad : kBadConfigurations) {
    SCOPED_TRACE(bad.name);
    // Counted before the inner scope and compared after it, when the stack and the device are gone
    // and a block still allocated is a leak.
    const int64_t before = host::GetPoolCounts(ORB_POOL_TAG).outstandingBlocks;
    {
      FakeUsbStack stack;
      bad.script(stack);
      CameraOnStack device;
      EXPECT_FALSE(NT_SUCCESS(device.Start(stack.Lower(), stack.Physical())));
      // The limit matters for the growing configuration, which could otherwise be read again
      // without end.
      EXPECT_LE(stack.ConfigurationReads(), 3);
      EXPECT_EQ(device.camera->interfaces, nullptr);
      EXPECT_EQ(device.camera->interfaceCount, 0);
    }
    EXPECT_EQ(host::GetPoolCounts(ORB_POOL_TAG).outstandingBlocks, before);
  }
}

TEST_F(UsbAccessTest, StartOnAWellFormedDeviceArmsTheButtonAndReleasesCleanly) {
  FakeUsbStack stack;
  CameraOnStack device;
  ASSERT_TRUE(NT_SUCCESS(device.Start(stack.Lower(), stack.Physical())));
  EXPECT_EQ(device.camera->isoMode, 1);
  EXPECT_EQ(ReadLongAcquire(&device.camera->inFlight), 1);  // the button read
  EXPECT_EQ(stack.PendingRequests(), 1);
  EXPECT_EQ(device.camera->sensorIndex, 0);  // 0C45:6130 is listed under HV7131R
  EXPECT_EQ(Dword(DeviceSettingsKey(9), "SnapShotState"), 0u);
}

TEST_F(UsbAccessTest, StartGoesOnInBulkModeWhenAlternateSettingZeroCannotBeSelected) {
  FakeUsbStack stack;
  stack.failSelectInterface = true;
  CameraOnStack device;
  ASSERT_TRUE(NT_SUCCESS(device.Start(stack.Lower(), stack.Physical())));
  // A normal start leaves 1 here; the refused selection changes the mode but does not fail the
  // start.
  EXPECT_EQ(device.camera->isoMode, 0);
  // The stored record keeps the alternate setting and transfer size it asked for.
  USBD_PIPE_INFORMATION pipe{};
  ASSERT_EQ(device.camera->GetPipeInfo(0, VideoIsoPipe, &pipe), STATUS_SUCCESS);
  EXPECT_EQ(pipe.MaximumTransferSize, 0x6000u);
}

TEST_F(UsbAccessTest, RegisterAccessMovesOneByteLessThanItsLengthPlusOne) {
  FakeUsbStack stack;
  CameraOnStack device;
  ASSERT_TRUE(NT_SUCCESS(device.Start(stack.Lower(), stack.Physical())));
  UCHAR bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // The start may already have logged requests, so the three made here are found from this
  // position on.
  const size_t before = stack.VendorLog().size();
  // The second argument is one more than the number of bytes moved: 2 moves one byte and 9 moves
  // all eight.
  EXPECT_TRUE(device.camera->AccessRegister(1, 2, 0x20, bytes));
  EXPECT_TRUE(device.camera->AccessRegister(0x21, 9, 0x30, bytes));  // only bit 0 counts: a write
  UCHAR read[8] = {};
  EXPECT_TRUE(device.camera->AccessRegister(0, 9, 0x30, read));
  const auto log = stack.VendorLog();
  ASSERT_EQ(log.size(), before + 3);
  EXPECT_FALSE(log[before].in);
  EXPECT_EQ(log[before].length, 1u);
  EXPECT_FALSE(log[before + 1].in);
  EXPECT_EQ(log[before + 1].length, 8u);
  EXPECT_TRUE(log[before + 2].in);
  EXPECT_EQ(log[before + 2].reg, 0x30);
  EXPECT_EQ(std::vector<UCHAR>(read, read + 8), std::vector<UCHAR>(bytes, bytes + 8));
  EXPECT_EQ(stack.Register(0x20), 1);
}

TEST_F(UsbAccessTest, SensorBusRegisterAccessPausesOneMillisecondInBothDirections) {
  FakeUsbStack stack;
  CameraOnStack device;
  ASSERT_TRUE(NT_SUCCESS(device.Start(stack.Lower(), stack.Physical())));
  UCHAR byte = 0x42;
  struct Case {
    ULONG operation;
    USHORT reg;
    int64_t pause;
  };
  // The neighbours 0x07 and 0x09 show that the pause goes with register 0x08 and not with every
  // access.
  for (const Case& c :
       {Case{1, 0x08, host::kMillisecond}, Case{0, 0x08, host::kMillisecond}, Case{1, 0x09, 0}, Case{0, 0x07, 0}}) {
    SCOPED_TRACE(c.reg);
    const int64_t start = host::Now();
    EXPECT_TRUE(device.camera->AccessRegister(c.operation, 2, c.reg, &byte));
    EXPECT_EQ(host::Now() - start, c.pause);
  }
}

TEST_F(UsbAccessTest, RequestThatNeverCompletesTimesOutAfterTwoSecondsAndIsCancelled) {
  FakeUsbStack stack;
  CameraOnStack device;
  ASSERT_TRUE(NT_SUCCESS(device.Start(stack.Lower(), stack.Physical())));
  // Taken after the start because the pending button read holds an IRP of its own.
  const int64_t irpsBefore = host::GetPoolCounts(host::io::kIrpPoolTag).outstandingBlocks;
  stack.hangVendorRequests = 1;
  UCHAR byte = 0;
  const int64_t start = host::Now();
  EXPECT_EQ(device.camera->VendorRequest(URB_FUNCTION_VENDOR_INTERFACE, true, 0x00, 0x01, 0, &byte, 1),
            STATUS_IO_TIMEOUT);
  EXPECT_EQ(host::Now() - start, 2 * host::kSecond);
  EXPECT_EQ(stack.CancelledRequests(), 1);
  EXPECT_EQ(stack.PendingRequests(), 1);  // only the button read is left
  EXPECT_EQ(host::GetPoolCounts(host::io::kIrpPoolTag).outstandingBlocks, irpsBefore);
  // The register primitive reports the same time-out as a failure.
  stack.hangVendorRequests = 1;
  // A second cancelled request shows that the time-out withdraws the request on this path too.
  EXPECT_FALSE(device.camera->AccessRegister(0, 2, 0x01, &byte));
  EXPECT_EQ(stack.CancelledRequests(), 2);
}

TEST_F(UsbAccessTest, PipeOperationsWithoutAConfigurationFail) {
  CameraOnStack device;
  // The device was never started, so it has no configuration in which to look up a pipe, and these
  // calls must report that as a status.
  EXPECT_EQ(device.camera->ResetPipe(0, VideoIsoPipe), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(device.camera->AbortPipe(0, ButtonPipe), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(device.camera->SelectAlternateSetting(1, 0), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(device.camera->CountAlternateSettings(0), 0u);
  EXPECT_EQ(device.Start(nullptr, nullptr), STATUS_UNSUCCESSFUL);
}

}  // namespace
}  // namespace bring_up
