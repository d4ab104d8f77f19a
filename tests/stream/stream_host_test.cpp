// The host's stream class against a small fake minidriver: registration, property checks, basic
// support, time-outs, cancellation on close and removal, master clock.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "host/kernel/clock.h"
#include "host/kernel/threads.h"
#include "host/stream/device_handle.h"
#include "host/stream/master_clock.h"
#include "tests/stream/fake_minidriver.h"

namespace {

using host::stream::DeviceHandle;
using host::stream::PropertyCall;
using host::stream::RequestPtr;
using host::stream::Result;
using host::stream::Stream;
using host::stream::StreamDriver;

// Runs a StreamDriver and one DeviceHandle against the fake. Tests that need a started device call
// Load; those about registration or construction build their own objects and leave both members
// empty.
class StreamHost : public ::testing::Test {
 protected:
  void SetUp() override { host::SetClockMode(host::ClockMode::AutoAdvance); }

  // The behaviour has to be in place before the StreamDriver is built, because DriverEntry reads
  // it. The function returns void because gtest's ASSERT macros need that.
  void Load(const fake::Behaviour& behaviour = {}) {
    fake::Reset(behaviour);
    driver_ = std::make_unique<StreamDriver>(fake::DriverEntry);
    ASSERT_TRUE(driver_->Loaded());
    device_ = std::make_unique<DeviceHandle>(*driver_);
    ASSERT_EQ(device_->Start(), STATUS_SUCCESS);
  }

  // Opens stream 0, the only one the fake describes. The fake ignores the format, so a zeroed one
  // with just its size set will do. EXPECT is used because a function returning a value cannot use
  // ASSERT.
  Stream* Open() {
    Stream* stream = nullptr;
    KSDATAFORMAT format{};
    format.FormatSize = sizeof format;
    EXPECT_EQ(device_->OpenStream(0, &format, sizeof format, &stream), STATUS_SUCCESS);
    return stream;
  }

  // The device was built on the driver, so it goes first; the wait for system threads comes after
  // both are gone. Resetting an empty pointer does nothing, so tests that never call Load pass
  // through here too.
  void TearDown() override {
    device_.reset();
    driver_.reset();
    host::WaitForSystemThreads();
  }

  // Both buffers get exactly the requested sizes, with no check against the tables, so a test can
  // ask for ones that are too small.
  static PropertyCall TestProperty(ULONG id, ULONG flags, size_t propertySize, size_t dataSize) {
    PropertyCall call;
    call.set = fake::kTestSet;
    call.id = id;
    call.flags = flags;
    call.property.resize(propertySize);
    call.data.resize(dataSize);
    return call;
  }

  // Declared before device_ so that implicit destruction, which runs in reverse order, also
  // removes the device first.
  std::unique_ptr<StreamDriver> driver_;
  std::unique_ptr<DeviceHandle> device_;
};

TEST_F(StreamHost, StartGivesTheDeviceItsExtensionAndReadsTheDescriptor) {
  Load();
  EXPECT_EQ(device_->ConfigInfo().HwDeviceExtension, device_->Extension());
  EXPECT_EQ(device_->ConfigInfo().ClassDeviceObject, device_->ClassDeviceObject());
  EXPECT_EQ(device_->StreamHeader().NumberOfStreams, 1u);
  ASSERT_NE(device_->StreamInfo(0), nullptr);
  EXPECT_EQ(device_->StreamInfo(0)->DataFlow, KSPIN_DATAFLOW_OUT);
  EXPECT_EQ(fake::CallCount(SRB_INITIALIZE_DEVICE), 1u);
  EXPECT_EQ(fake::CallCount(SRB_GET_STREAM_INFO), 1u);
  EXPECT_EQ(fake::CallCount(SRB_INITIALIZATION_COMPLETE), 1u);
}

// The device is never started: the port configuration must name both objects as soon as the handle
// is built.
TEST_F(StreamHost, DeviceStackIsNamedInThePortConfiguration) {
  fake::Reset();
  StreamDriver driver(fake::DriverEntry);
  DEVICE_OBJECT lower{}, physical{};
  DeviceHandle device(driver, {&lower, &physical});
  EXPECT_EQ(device.ConfigInfo().PhysicalDeviceObject, &lower);
  EXPECT_EQ(device.ConfigInfo().RealPhysicalDeviceObject, &physical);
}

// Load cannot be used here, since it asserts that the driver loaded.
TEST_F(StreamHost, MinidriverThatKeepsClassSerialisationIsRefused) {
  fake::Behaviour behaviour;
  behaviour.registerWithSynchronization = true;
  fake::Reset(behaviour);
  StreamDriver driver(fake::DriverEntry);
  EXPECT_EQ(driver.LoadStatus(), STATUS_NOT_SUPPORTED);
}

struct PropertyCase {
  const char* what;
  ULONG id;
  ULONG flags;
  size_t propertySize;
  size_t dataSize;
  NTSTATUS expected;
  // Compared only when the class answers by itself; for requests that reach the minidriver the
  // recorded sizes are checked instead.
  ULONG expectedBytes;
  bool reachesMinidriver;
};

// The read-write item needs 40 bytes of property and 40 of data. A data size of 0 asks for the
// length and gets 40 back with an overflow status, while 39, one byte short, is an error that
// reports 0 bytes.
TEST_F(StreamHost, PropertyRequestsAreCheckedAgainstTheTables) {
  Load();
  const PropertyCase cases[] = {
      {"fits", fake::kReadWriteId, KSPROPERTY_TYPE_GET, 40, 40, STATUS_SUCCESS, 40, true},
      {"set fits", fake::kReadWriteId, KSPROPERTY_TYPE_SET, 40, 40, STATUS_SUCCESS, 0, true},
      {"property too small", fake::kReadWriteId, KSPROPERTY_TYPE_GET, 32, 40,
       host::stream::kStatusInvalidBufferSize, 0, false},
      {"size query", fake::kReadWriteId, KSPROPERTY_TYPE_GET, 40, 0, STATUS_BUFFER_OVERFLOW, 40, false},
      {"data too small", fake::kReadWriteId, KSPROPERTY_TYPE_GET, 40, 39, STATUS_BUFFER_TOO_SMALL, 0, false},
      {"unknown id", 7, KSPROPERTY_TYPE_GET, 40, 40, host::stream::kStatusNotFound, 0, false},
      {"set on a get-only item", fake::kGetOnlyId, KSPROPERTY_TYPE_SET, 24, 8, host::stream::kStatusNotFound, 0,
       false},
      {"get-only item", fake::kGetOnlyId, KSPROPERTY_TYPE_GET, 24, 8, STATUS_SUCCESS, 40, true},
  };
  for (const PropertyCase& c : cases) {
    SCOPED_TRACE(c.what);
    // The call log grows over the whole loop, so each case looks at the difference. Gets and sets
    // are added together so that a refused request is noticed under either command.
    const size_t before = fake::CallCount(SRB_GET_DEVICE_PROPERTY) + fake::CallCount(SRB_SET_DEVICE_PROPERTY);
    PropertyCall call = TestProperty(c.id, c.flags, c.propertySize, c.dataSize);
    const Result result = device_->DeviceProperty(call);
    EXPECT_EQ(result.status, c.expected);
    const size_t after = fake::CallCount(SRB_GET_DEVICE_PROPERTY) + fake::CallCount(SRB_SET_DEVICE_PROPERTY);
    EXPECT_EQ(after - before, c.reachesMinidriver ? 1u : 0u);
    if (c.reachesMinidriver) {
      // The test set is the second entry of the fake's table, hence index 1.
      EXPECT_EQ(fake::Fake().lastPropertySetIndex, 1u);
      EXPECT_EQ(fake::Fake().lastPropertyInputSize, c.propertySize);
      EXPECT_EQ(fake::Fake().lastPropertyOutputSize, c.dataSize);
    } else {
      EXPECT_EQ(result.bytes, c.expectedBytes);
    }
  }

  // Id 0 exists in both of the fake's sets and 40 / 40 is enough for either, so only the unknown
  // set can cause the refusal.
  PropertyCall unknownSet = TestProperty(0, KSPROPERTY_TYPE_GET, 40, 40);
  unknownSet.set = PROPSETID_VIDCAP_CAMERACONTROL;
  EXPECT_EQ(device_->DeviceProperty(unknownSet).status, host::stream::kStatusNotFound);
}

// The 40 bytes come from the ActualBytesTransferred the fake reports, and the 42 from the
// structure it fills in.
TEST_F(StreamHost, GetReturnsWhatTheMinidriverWrote) {
  Load();
  PropertyCall call = TestProperty(fake::kReadWriteId, KSPROPERTY_TYPE_GET, 40, 40);
  const Result result = device_->DeviceProperty(call);
  ASSERT_EQ(result.status, STATUS_SUCCESS);
  EXPECT_EQ(result.bytes, 40u);
  KSPROPERTY_VIDEOPROCAMP_S data;
  std::memcpy(&data, call.data.data(), sizeof data);
  EXPECT_EQ(data.Value, 42);
}

// A plain KSPROPERTY of 24 bytes is enough here, although a get of the same item needs 40. The
// size of the data buffer picks the answer: 4 bytes receive just the access flags, a full-size
// buffer the description with its member lists.
TEST_F(StreamHost, BasicSupportIsAnsweredFromTheValueLists) {
  Load();
  PropertyCall flagsOnly = TestProperty(fake::kReadWriteId, KSPROPERTY_TYPE_BASICSUPPORT, 24, 4);
  Result result = device_->DeviceProperty(flagsOnly);
  ASSERT_EQ(result.status, STATUS_SUCCESS);
  ULONG access = 0;
  std::memcpy(&access, flagsOnly.data.data(), 4);
  EXPECT_EQ(access, static_cast<ULONG>(KSPROPERTY_TYPE_BASICSUPPORT | KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET));

  // The layout is description, header, range, header, default: 40 + 16 + 16 + 16 + 4 = 92 bytes.
  // The range therefore starts at byte 56 and the default at byte 88, which is where the copies
  // below read them.
  const size_t full = sizeof(KSPROPERTY_DESCRIPTION) + sizeof(KSPROPERTY_MEMBERSHEADER) +
                      sizeof(KSPROPERTY_STEPPING_LONG) + sizeof(KSPROPERTY_MEMBERSHEADER) + sizeof(LONG);
  PropertyCall all = TestProperty(fake::kReadWriteId, KSPROPERTY_TYPE_BASICSUPPORT, 24, full);
  result = device_->DeviceProperty(all);
  ASSERT_EQ(result.status, STATUS_SUCCESS);
  EXPECT_EQ(result.bytes, full);
  KSPROPERTY_DESCRIPTION description;
  std::memcpy(&description, all.data.data(), sizeof description);
  EXPECT_EQ(description.DescriptionSize, full);
  EXPECT_EQ(description.MembersListCount, 2u);
  EXPECT_TRUE(IsEqualGUID(description.PropTypeSet.Set, KSPROPTYPESETID_General));
  KSPROPERTY_STEPPING_LONG range;
  std::memcpy(&range, all.data.data() + sizeof description + sizeof(KSPROPERTY_MEMBERSHEADER), sizeof range);
  EXPECT_EQ(range.Bounds.SignedMinimum, fake::kRangeMinimum);
  EXPECT_EQ(range.Bounds.SignedMaximum, fake::kRangeMaximum);
  LONG defaultValue = 0;
  std::memcpy(&defaultValue, all.data.data() + full - sizeof(LONG), sizeof defaultValue);
  EXPECT_EQ(defaultValue, fake::kRangeDefault);

  // Eight bytes are more than the access flags need but too few for a description, so this falls
  // between the two accepted sizes.
  PropertyCall tooSmall = TestProperty(fake::kReadWriteId, KSPROPERTY_TYPE_BASICSUPPORT, 24, 8);
  EXPECT_EQ(device_->DeviceProperty(tooSmall).status, STATUS_BUFFER_TOO_SMALL);
  // Shows that the answers came from the tables, without asking the minidriver.
  EXPECT_EQ(fake::CallCount(SRB_GET_DEVICE_PROPERTY), 0u);
}

TEST_F(StreamHost, TimeoutCounterCountsDownOncePerSecond) {
  Load();
  Stream* stream = Open();
  RequestPtr read = device_->NewRead(stream, 64);
  read->Srb().TimeoutOriginal = 3;
  read->Srb().TimeoutCounter = 3;
  const int64_t start = host::Now();
  device_->Deliver(read);
  // Half a second away from the second tick and the third, so the expected value does not hang on
  // exact timing: 3 has gone to 2 and then 1, and the read is still pending.
  host::SleepFor(2500 * host::kMillisecond);
  EXPECT_EQ(__atomic_load_n(&read->Srb().TimeoutCounter, __ATOMIC_ACQUIRE), 1u);
  EXPECT_FALSE(read->Done());
  ASSERT_TRUE(read->WaitUntil(host::Now() + 10 * host::kSecond));
  EXPECT_EQ(read->Status(), STATUS_IO_TIMEOUT);
  // The ten-second wait above is only a ceiling; this line requires the time-out within three
  // seconds of delivery, plus a millisecond of slack.
  EXPECT_LE(host::Now() - start, 3 * host::kSecond + host::kMillisecond);
  EXPECT_EQ(fake::Fake().timedOut.size(), 1u);
}

// A counter that starts at 0 means no time-out, not an expired one. The cancelled status after the
// close shows that the read was still pending all along.
TEST_F(StreamHost, ZeroTimeoutCounterNeverTimesOut) {
  Load();
  Stream* stream = Open();
  RequestPtr read = device_->NewRead(stream, 64);
  read->Srb().TimeoutCounter = 0;
  device_->Deliver(read);
  host::SleepFor(30 * host::kSecond);
  EXPECT_FALSE(read->Done());
  EXPECT_TRUE(fake::Fake().timedOut.empty());
  EXPECT_EQ(device_->CloseStream(stream), STATUS_SUCCESS);
  EXPECT_EQ(read->Status(), STATUS_CANCELLED);
}

// Each of the three buffers has its own header, data area and frame info. The header size includes
// KS_FRAME_INFO because the fake asked for that much media-specific space when the stream was
// opened.
TEST_F(StreamHost, ReadLaysOutHeadersWithTheirFrameInfo) {
  Load();
  Stream* stream = Open();
  RequestPtr read = device_->NewRead(stream, 100, 3);
  ASSERT_EQ(read->BufferCount(), 3u);
  for (ULONG i = 0; i < 3; ++i) {
    EXPECT_EQ(read->Header(i)->Size, sizeof(KSSTREAM_HEADER) + sizeof(KS_FRAME_INFO));
    EXPECT_EQ(read->Header(i)->FrameExtent, 100u);
    EXPECT_EQ(read->Header(i)->Data, read->Data(i));
    ASSERT_NE(read->FrameInfo(i), nullptr);
    EXPECT_EQ(read->FrameInfo(i)->ExtendedHeaderSize, sizeof(KS_FRAME_INFO));
  }
  const Result result = device_->Read(stream, read, 2 * host::kSecond);  // held, then cancelled
  EXPECT_EQ(result.status, STATUS_CANCELLED);
}

// Two reads are pending, so the close has to cancel more than one. CompletedByHost being false
// shows that the fake's cancel handler answered, not the host on its behalf.
TEST_F(StreamHost, CloseStreamCancelsPendingReadsFirst) {
  Load();
  Stream* stream = Open();
  RequestPtr first = device_->NewRead(stream, 64);
  RequestPtr second = device_->NewRead(stream, 64);
  device_->Deliver(first);
  device_->Deliver(second);
  EXPECT_EQ(device_->CloseStream(stream), STATUS_SUCCESS);
  ASSERT_TRUE(first->Done());
  ASSERT_TRUE(second->Done());
  EXPECT_EQ(first->Status(), STATUS_CANCELLED);
  EXPECT_FALSE(first->CompletedByHost());
  const auto& calls = fake::Fake().calls;
  // Cancels go through a separate entry point that logs no call, so the close must be the last
  // command recorded.
  EXPECT_EQ(calls.back().command, SRB_CLOSE_STREAM);
}

// The stream is left open on purpose: removal alone has to cancel the read, without a close first.
TEST_F(StreamHost, SurpriseRemovalCancelsPendingReads) {
  Load();
  Stream* stream = Open();
  RequestPtr read = device_->NewRead(stream, 64);
  device_->Deliver(read);
  EXPECT_EQ(device_->SurpriseRemoval(), STATUS_SUCCESS);
  ASSERT_TRUE(read->Done());
  EXPECT_EQ(read->Status(), STATUS_CANCELLED);
}

TEST_F(StreamHost, UninitializeAnswersWhatTheMinidriverStillHolds) {
  fake::Behaviour behaviour;
  // The fake now ignores the cancel and keeps the read, so the host itself has to complete it.
  behaviour.completeCancelledReads = false;
  Load(behaviour);
  Stream* stream = Open();
  RequestPtr read = device_->NewRead(stream, 64);
  // Rules out a time-out, leaving the uninitialize as the only thing that can end the read.
  read->Srb().TimeoutCounter = 0;
  device_->Deliver(read);
  EXPECT_EQ(device_->Uninitialize(), STATUS_SUCCESS);
  ASSERT_TRUE(read->Done());
  EXPECT_TRUE(read->CompletedByHost());
  EXPECT_EQ(read->Status(), STATUS_CANCELLED);
  EXPECT_EQ(device_->OutstandingRequests(), 0u);
}

// Load is enough to trigger this, since the fake answers the start-up device requests twice.
// Several of them are sent, so the test asks for at least one error and not an exact number. Start
// must still succeed, as Load asserts.
TEST_F(StreamHost, SecondCompletionIsAProtocolError) {
  fake::Behaviour behaviour;
  behaviour.completeTwice = true;
  Load(behaviour);
  EXPECT_GE(device_->ProtocolErrors(), 1);
}

// The clock starts at 5 seconds and 1 second passes, so it must read 6. SystemTime is separate
// from that: it is the host's epoch plus its current time, whatever the stream time is. The exact
// comparisons need a host clock that stands still between the query and the check.
TEST_F(StreamHost, MasterClockFollowsTheHostClock) {
  Load();
  HANDLE clock = device_->CreateMasterClock(5 * host::kSecond);
  host::SleepFor(1 * host::kSecond);
  HW_TIME_CONTEXT context{};
  context.Function = TIME_GET_STREAM_TIME;
  StreamClassQueryMasterClockSync(clock, &context);
  EXPECT_EQ(context.Time, static_cast<ULONGLONG>(6 * host::kSecond));
  EXPECT_EQ(context.SystemTime, static_cast<ULONGLONG>(host::SystemTimeEpoch() + host::Now()));
  // Sets the stream time of a clock already in use; the next query has to start from the new
  // value, not from the earlier 6 seconds.
  host::stream::SetMasterClockTime(clock, 0);
  StreamClassQueryMasterClockSync(clock, &context);
  EXPECT_EQ(context.Time, 0u);
}

}  // namespace
