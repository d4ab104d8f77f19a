// The request queue and worker, driven through the host's stream class exactly as the platform
// drives the driver.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "driver/core/camera_adapter.h"
#include "driver/core/device_extension.h"
#include "driver/core/request_queue.h"
#include "driver/core/stream_class_entry.h"
#include "host/kernel/clock.h"
#include "host/kernel/pool_stats.h"
#include "host/kernel/threads.h"
#include "host/stream/device_handle.h"

namespace {

using host::stream::DeviceHandle;
using host::stream::RequestPtr;
using host::stream::Stream;
using host::stream::StreamDriver;

// One 320 x 240 frame at three bytes a pixel, 230,400 bytes. The format's sample size, its image
// size and the buffer of each read take it from here, so they agree.
constexpr ULONG kFrameBytes = 320 * 240 * 3;

// Builds the format the tests open a stream with. The block starts zeroed, so fields not set
// below, such as the source and target rectangles, stay zero.
KS_DATAFORMAT_VIDEOINFOHEADER Rgb320x240() {
  KS_DATAFORMAT_VIDEOINFOHEADER format{};
  format.DataFormat.FormatSize = sizeof format;
  format.DataFormat.SampleSize = kFrameBytes;
  format.DataFormat.MajorFormat = KSDATAFORMAT_TYPE_VIDEO;
  format.DataFormat.SubFormat = KSDATAFORMAT_SUBTYPE_RGB24;
  format.DataFormat.Specifier = KSDATAFORMAT_SPECIFIER_VIDEOINFO;
  // In units of 100 ns: 10,000,000 / 333,333 gives 30 frames a second.
  format.VideoInfoHeader.AvgTimePerFrame = 333'333;
  format.VideoInfoHeader.bmiHeader.biSize = sizeof(KS_BITMAPINFOHEADER);
  format.VideoInfoHeader.bmiHeader.biWidth = 320;
  format.VideoInfoHeader.bmiHeader.biHeight = 240;
  format.VideoInfoHeader.bmiHeader.biPlanes = 1;
  format.VideoInfoHeader.bmiHeader.biBitCount = 24;
  format.VideoInfoHeader.bmiHeader.biSizeImage = kFrameBytes;
  return format;
}

// An atomic load, because the counter can be changed by the driver or by the class's tick on
// another thread while the test looks at it.
ULONG TimeoutCounterOf(RequestPtr& request) {
  return __atomic_load_n(&request->Srb().TimeoutCounter, __ATOMIC_ACQUIRE);
}

// Gives each test a loaded driver and a device that is not yet initialized, so that a test can
// also make the initialization itself fail. Requests go through the host's device handle; the
// adapter is read, and its stream state written, directly.
class RequestQueue : public ::testing::Test {
 protected:
  void SetUp() override {
    host::SetClockMode(host::ClockMode::AutoAdvance);
    driver_ = std::make_unique<StreamDriver>(DriverEntry);
    // A fatal failure here skips the test body and leaves device_ null, which is why TearDown
    // tests the pointer before using it.
    ASSERT_TRUE(driver_->Loaded());
    device_ = std::make_unique<DeviceHandle>(*driver_);
    // The counter is not tied to one device, so TearDown compares against this starting value
    // instead of expecting zero.
    unknownCompletionsBefore_ = host::stream::UnknownCompletions();
  }

  // The order matters: protocol errors are read while the device still exists, the device goes
  // before the wait for the threads, and the pool is counted only once no thread can still hold a
  // block. The driver goes last because the device was built on it.
  void TearDown() override {
    if (device_) {
      EXPECT_EQ(device_->ProtocolErrors(), 0) << "a request was completed twice";
      device_.reset();
    }
    host::WaitForSystemThreads();
    // Both failure switches are cleared here too, so a test that stops early cannot leave them set
    // for the next one.
    host::SetSystemThreadCreationFails(false);
    host::ClearPoolFailureFilter();
    EXPECT_EQ(host::GetPoolCounts(ORB_POOL_TAG).outstandingBlocks, 0);
    EXPECT_EQ(host::stream::UnknownCompletions(), unknownCompletionsBefore_);
    driver_.reset();
  }

  DeviceExtension* Extension() { return static_cast<DeviceExtension*>(device_->Extension()); }
  // Null before a successful initialize and again after uninitialize, so tests use it to see
  // whether the device is up. The acquire read is needed because the driver may change the pointer
  // on another thread. Fetch it anew after an uninitialize; an older copy no longer points to a
  // live adapter.
  CameraAdapter* Adapter() {
    return static_cast<CameraAdapter*>(ReadPointerAcquire(reinterpret_cast<PVOID volatile*>(&Extension()->adapter)));
  }

  // Uses EXPECT because the fatal ASSERT macros only compile in functions returning void. After a
  // failed open the result can be null, so a caller that depends on the stream should check it.
  Stream* InitializeAndOpen() {
    EXPECT_EQ(device_->InitializeDevice(), STATUS_SUCCESS);
    const KS_DATAFORMAT_VIDEOINFOHEADER format = Rgb320x240();
    Stream* stream = nullptr;
    EXPECT_EQ(device_->OpenStream(0, &format, sizeof format, &stream), STATUS_SUCCESS);
    return stream;
  }

  // Returns without waiting for completion, so the read may still be queued or held; follow it
  // with WaitDone where the result matters.
  RequestPtr DeliverRead(Stream* stream) {
    RequestPtr read = device_->NewRead(stream, kFrameBytes);
    device_->Deliver(read);
    return read;
  }

  // Any stream request the queue answers by itself, never held.
  RequestPtr DeliverStreamRate(Stream* stream) {
    RequestPtr request = device_->NewRequest(SRB_SET_STREAM_RATE, stream);
    device_->Deliver(request);
    return request;
  }

  // The worker samples the hold rule at the start of a pass; a request it serves makes it take the
  // new state into account before the next arrival.
  void SetStateBetweenPasses(Stream* stream, KSSTATE state) {
    // The state goes straight into the adapter, not through a set-state request. The rate request
    // that follows is waited for, so the worker has finished a request after the change by the
    // time this returns. A failed ASSERT here leaves only this helper, not the calling test.
    WriteStreamState(Adapter(), state);
    ASSERT_EQ(device_->SimpleStreamRequest(stream, SRB_SET_STREAM_RATE), STATUS_SUCCESS);
  }

  // The limit is ten seconds of host time, so a lost request fails the test instead of hanging it.
  // A failure marks the test as failed but returns only from this helper.
  static void WaitDone(const RequestPtr& request) {
    ASSERT_TRUE(request->WaitUntil(host::Now() + 10 * host::kSecond)) << "request never completed";
  }

  // Declared before device_ so that, if TearDown does not reset them, the device is still
  // destroyed first: members are destroyed in reverse order.
  std::unique_ptr<StreamDriver> driver_;
  std::unique_ptr<DeviceHandle> device_;
  int unknownCompletionsBefore_ = 0;
};

TEST_F(RequestQueue, RegistrationBlock) {
  const HW_INITIALIZATION_DATA& block = driver_->Registration();
  EXPECT_EQ(block.HwInitializationDataSize, 88u);
  EXPECT_EQ(block.HwInterrupt, nullptr);
  EXPECT_EQ(block.HwReceivePacket, &ReceivePacket);
  EXPECT_EQ(block.HwCancelPacket, &CancelPacket);
  // Timeout and cancellation share one routine, so a change to CancelPacket affects both paths.
  EXPECT_EQ(block.HwRequestTimeoutHandler, &CancelPacket);
  EXPECT_EQ(block.DeviceExtensionSize, 56u);
  EXPECT_EQ(block.PerRequestExtensionSize, 56u);
  EXPECT_EQ(block.PerStreamExtensionSize, 0u);
  EXPECT_EQ(block.FilterInstanceExtensionSize, 0u);
  EXPECT_FALSE(block.BusMasterDMA);
  EXPECT_FALSE(block.Dma24BitAddresses);
  // With synchronization off, the class does not serialize its calls into the driver, so
  // ReceivePacket and CancelPacket can run at the same time as each other and as the worker.
  EXPECT_TRUE(block.TurnOffSynchronization);
  EXPECT_EQ(block.NumNameExtensions, 0u);
  EXPECT_EQ(block.NameExtensionArray, nullptr);
}

TEST_F(RequestQueue, AdapterStartsWithItsInitialValues) {
  ASSERT_EQ(device_->InitializeDevice(), STATUS_SUCCESS);
  CameraAdapter* adapter = Adapter();
  ASSERT_NE(adapter, nullptr);
  EXPECT_EQ(adapter->streamFormat[0], nullptr);
  EXPECT_EQ(adapter->streamState, KSSTATE_STOP);
  EXPECT_EQ(adapter->defaultVideoInfo.bmiHeader.biWidth, 320);
  EXPECT_EQ(adapter->defaultVideoInfo.bmiHeader.biHeight, 240);
  EXPECT_EQ(adapter->defaultVideoInfo.bmiHeader.biBitCount, 24);
  EXPECT_EQ(adapter->defaultVideoInfo.bmiHeader.biSizeImage, 230'400u);  // the offered 320 x 240 RGB24 entry's
  EXPECT_EQ(adapter->defaultVideoInfo.AvgTimePerFrame, 333'333);
  // In the same 100 ns units as AvgTimePerFrame: 2,000,000 is 5 frames a second and 1,250,000 is
  // 8.
  EXPECT_EQ(adapter->frameIntervals[3][0], 2'000'000);
  EXPECT_EQ(adapter->frameIntervals[6][3], 1'250'000);
  EXPECT_EQ(adapter->frameIntervals[7][6], 2'000'000);
  EXPECT_EQ(ReadLongAcquire(&adapter->workerExited), 0);
}

// A held read must not block the queue: the rate request arrives last yet completes first, while
// the two reads keep their order between themselves.
TEST_F(RequestQueue, PausedReadsAreOvertakenThenServedInArrivalOrder) {
  Stream* stream = InitializeAndOpen();
  ASSERT_NE(stream, nullptr);
  SetStateBetweenPasses(stream, KSSTATE_PAUSE);

  RequestPtr first = DeliverRead(stream);
  RequestPtr second = DeliverRead(stream);
  RequestPtr rate = DeliverStreamRate(stream);
  WaitDone(rate);
  EXPECT_EQ(rate->Status(), STATUS_SUCCESS);
  host::SleepFor(500 * host::kMillisecond);  // five hold passes
  EXPECT_FALSE(first->Done());
  EXPECT_FALSE(second->Done());

  // No request accompanies this change, so the worker has to notice the new state by itself during
  // the hold.
  WriteStreamState(Adapter(), KSSTATE_RUN);
  WaitDone(first);
  WaitDone(second);
  EXPECT_LT(rate->CompletionOrder(), first->CompletionOrder());
  EXPECT_LT(first->CompletionOrder(), second->CompletionOrder());
  EXPECT_FALSE(first->CompletedByHost());
  // Each request counted in must be counted out again, including those that were held.
  EXPECT_EQ(ReadLongAcquire(&Extension()->busyCount), 0);
}

TEST_F(RequestQueue, TimeoutCounterIsZeroWhileQueuedAndRestoredWhenTaken) {
  Stream* stream = InitializeAndOpen();
  SetStateBetweenPasses(stream, KSSTATE_PAUSE);
  RequestPtr read = device_->NewRead(stream, kFrameBytes);
  // Both fields start at 7, so a zero while queued is the driver's doing and a 7 at the end shows
  // that the value was put back. A zero counter tells the class not to time the request.
  read->Srb().TimeoutOriginal = 7;
  read->Srb().TimeoutCounter = 7;
  device_->Deliver(read);
  // Nothing is waited for in between, so the counter must already be zero when Deliver returns;
  // otherwise a tick could still count the queued read down.
  EXPECT_EQ(TimeoutCounterOf(read), 0u);
  // Three of the class's ticks must find nothing to count down. The wait ends between two ticks: a
  // read taken at the very instant of a tick may be counted down once before it completes.
  host::SleepFor(3 * host::kSecond + 50 * host::kMillisecond);
  EXPECT_EQ(TimeoutCounterOf(read), 0u);
  EXPECT_FALSE(read->Done());

  WriteStreamState(Adapter(), KSSTATE_RUN);
  WaitDone(read);
  EXPECT_EQ(TimeoutCounterOf(read), 7u);
}

TEST_F(RequestQueue, CancelledHeldReadCompletesWithin100Milliseconds) {
  Stream* stream = InitializeAndOpen();
  SetStateBetweenPasses(stream, KSSTATE_PAUSE);
  RequestPtr read = device_->NewRead(stream, kFrameBytes);
  // A value other than zero, so that the zero checked below proves the cancel path cleared it.
  read->Header(0)->DataUsed = 1234;
  device_->Deliver(read);
  host::SleepFor(250 * host::kMillisecond);  // well into the hold
  ASSERT_FALSE(read->Done());

  // Taken before the cancel call, so the time spent in that call counts towards the limit of 100
  // ms, the length of one hold pass.
  const int64_t cancelledAt = host::Now();
  device_->Cancel(read);
  WaitDone(read);
  EXPECT_LE(host::Now() - cancelledAt, 100 * host::kMillisecond);
  EXPECT_EQ(read->Status(), STATUS_CANCELLED);
  EXPECT_EQ(read->Header(0)->DataUsed, 0u);
  EXPECT_EQ(ReadUCharAcquire(&Extension()->cancelSeen), 1);
  // Cancelling a read must leave the stream state alone; the stream is still paused.
  EXPECT_EQ(ReadStreamState(Adapter()), KSSTATE_PAUSE);
}

// The pause that holds reads in the other tests must not hold them once the device has been
// removed. Only the completion by the driver is checked; the read's status is left open.
TEST_F(RequestQueue, ReadsAreNotHeldAfterSurpriseRemoval) {
  Stream* stream = InitializeAndOpen();
  ASSERT_EQ(device_->SurpriseRemoval(), STATUS_SUCCESS);
  SetStateBetweenPasses(stream, KSSTATE_PAUSE);
  RequestPtr read = DeliverRead(stream);
  WaitDone(read);
  EXPECT_FALSE(read->CompletedByHost());
  EXPECT_LT(read->CompletionOrder(), 100u);
}

TEST_F(RequestQueue, UninitializeServesEarlierRequestsAndCompletesAfterTheWorkerExits) {
  Stream* stream = InitializeAndOpen();
  // Paused so that the read is still held when the uninitialize arrives.
  SetStateBetweenPasses(stream, KSSTATE_PAUSE);
  RequestPtr held = DeliverRead(stream);
  std::vector<RequestPtr> earlier;
  // Not waited for, so some of these may still be queued when the uninitialize is delivered; they
  // must be served before it and not dropped.
  for (int i = 0; i < 4; ++i) earlier.push_back(DeliverStreamRate(stream));

  RequestPtr uninitialize = device_->NewRequest(SRB_UNINITIALIZE_DEVICE);
  EXPECT_EQ(device_->Call(uninitialize).status, STATUS_SUCCESS);
  EXPECT_EQ(uninitialize->Completions(), 1);
  for (const RequestPtr& request : earlier) {
    ASSERT_TRUE(request->Done());
    EXPECT_EQ(request->Status(), STATUS_SUCCESS);
    EXPECT_LT(request->CompletionOrder(), uninitialize->CompletionOrder());
  }
  EXPECT_EQ(Adapter(), nullptr);
  // The worker stopped without serving the held read: the driver answers it, before the uninitialize
  // completes, rather than leaving its caller to the class.
  ASSERT_TRUE(held->Done());
  EXPECT_FALSE(held->CompletedByHost());
  EXPECT_EQ(held->Status(), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(held->Completions(), 1);
  EXPECT_LT(held->CompletionOrder(), uninitialize->CompletionOrder());
  // Checked before TearDown, so the memory must already be released when the uninitialize
  // completes, not merely when the device goes away.
  EXPECT_EQ(host::GetPoolCounts(ORB_POOL_TAG).outstandingBlocks, 0);
}

TEST_F(RequestQueue, CancelledUninitializeStillStopsTheWorker) {
  ASSERT_EQ(device_->InitializeDevice(), STATUS_SUCCESS);
  // Built by hand rather than through Uninitialize(), so that its status can be set before
  // delivery.
  RequestPtr uninitialize = device_->NewRequest(SRB_UNINITIALIZE_DEVICE);
  uninitialize->Srb().Status = STATUS_CANCELLED;  // cancelled before the worker reached it
  EXPECT_EQ(device_->Call(uninitialize).status, STATUS_SUCCESS);
  EXPECT_EQ(uninitialize->Completions(), 1);
  EXPECT_EQ(Adapter(), nullptr);
}

TEST_F(RequestQueue, SecondInitializeIsRefusedAndKeepsTheAdapter) {
  ASSERT_EQ(device_->InitializeDevice(), STATUS_SUCCESS);
  CameraAdapter* adapter = Adapter();
  EXPECT_EQ(device_->InitializeDevice(), STATUS_UNSUCCESSFUL);
  // The same pointer as before: the refused call neither replaced nor cleared the adapter, and the
  // uninitialize below still works on it.
  EXPECT_EQ(Adapter(), adapter);
  EXPECT_EQ(device_->Uninitialize(), STATUS_SUCCESS);
}

struct CodeCase {
  // A plain number rather than SRB_COMMAND, so that the tables can also hold codes without a name,
  // such as 17 or 0x1234.
  ULONG command;
  bool stream;
  NTSTATUS expected;
};

// Unlisted codes are treated differently on the two sides: 17 and 0xFF on a stream give
// STATUS_NOT_IMPLEMENTED, while 0x10F and 0x1234 on the device succeed. SRB_UNKNOWN_DEVICE_COMMAND
// is refused all the same.
TEST_F(RequestQueue, CodesAnsweredByTheTables) {
  const CodeCase cases[] = {
      {SRB_WRITE_DATA, true, STATUS_SUCCESS},
      {SRB_SET_STREAM_PROPERTY, true, STATUS_SUCCESS},
      {SRB_UNKNOWN_STREAM_COMMAND, true, STATUS_SUCCESS},
      {SRB_SET_STREAM_RATE, true, STATUS_SUCCESS},
      {SRB_PROPOSE_DATA_FORMAT, true, STATUS_SUCCESS},
      {SRB_CLOSE_MASTER_CLOCK, true, STATUS_SUCCESS},
      {SRB_PROPOSE_STREAM_RATE, true, STATUS_SUCCESS},
      {SRB_GET_DATA_FORMAT, true, STATUS_NOT_IMPLEMENTED},
      {SRB_BEGIN_FLUSH, true, STATUS_SUCCESS},
      {SRB_END_FLUSH, true, STATUS_SUCCESS},
      {17, true, STATUS_NOT_IMPLEMENTED},
      {0xFF, true, STATUS_NOT_IMPLEMENTED},
      {SRB_OPEN_DEVICE_INSTANCE, false, STATUS_SUCCESS},
      {SRB_CLOSE_DEVICE_INSTANCE, false, STATUS_SUCCESS},
      {SRB_UNKNOWN_DEVICE_COMMAND, false, STATUS_NOT_IMPLEMENTED},
      {SRB_PAGING_OUT_DRIVER, false, STATUS_SUCCESS},
      {0x10F, false, STATUS_SUCCESS},
      {0x1234, false, STATUS_SUCCESS},
  };
  Stream* stream = InitializeAndOpen();
  for (const CodeCase& c : cases) {
    // A null stream makes this a device request, so the flag decides which side answers the code.
    RequestPtr request = device_->NewRequest(static_cast<SRB_COMMAND>(c.command), c.stream ? stream : nullptr);
    EXPECT_EQ(device_->Call(request).status, c.expected) << "command 0x" << std::hex << c.command;
    EXPECT_EQ(request->Completions(), 1);
  }
  EXPECT_EQ(ReadLongAcquire(&Extension()->busyCount), 0);
}

// The stream is deliberately still open when the device goes, and closing it must succeed
// afterwards. The other codes tried here, reads included, are refused at once instead of waiting
// for a worker that has ended.
TEST_F(RequestQueue, AfterTheDeviceIsGoneOnlyCloseStreamSucceeds) {
  Stream* stream = InitializeAndOpen();
  ASSERT_EQ(device_->Uninitialize(), STATUS_SUCCESS);
  const CodeCase cases[] = {
      {SRB_GET_STREAM_INFO, false, STATUS_UNSUCCESSFUL},
      {SRB_OPEN_DEVICE_INSTANCE, false, STATUS_UNSUCCESSFUL},
      {SRB_UNINITIALIZE_DEVICE, false, STATUS_UNSUCCESSFUL},
      {0x10F, false, STATUS_UNSUCCESSFUL},
      {SRB_SET_STREAM_RATE, true, STATUS_UNSUCCESSFUL},
      {SRB_READ_DATA, true, STATUS_UNSUCCESSFUL},
  };
  for (const CodeCase& c : cases) {
    RequestPtr request = device_->NewRequest(static_cast<SRB_COMMAND>(c.command), c.stream ? stream : nullptr);
    EXPECT_EQ(device_->Call(request).status, c.expected) << "command 0x" << std::hex << c.command;
  }
  EXPECT_EQ(device_->CloseStream(stream), STATUS_SUCCESS);
  EXPECT_EQ(ReadLongAcquire(&Extension()->busyCount), 0);
}

// Neither a missing worker thread nor a missing adapter may leave a device that uninitialize would
// wait for forever.
TEST_F(RequestQueue, InitializeFailsCleanlyWithoutThreadOrPool) {
  // Both rounds use the same device, so a failed initialize must also leave it fit for another
  // attempt.
  for (int failure = 0; failure < 2; ++failure) {
    SCOPED_TRACE(failure == 0 ? "thread creation fails" : "pool allocation fails");
    if (failure == 0)
      host::SetSystemThreadCreationFails(true);
    else
      host::SetPoolFailureFilter([](size_t, uint32_t tag) { return tag == ORB_POOL_TAG; });
    EXPECT_EQ(device_->InitializeDevice(), STATUS_UNSUCCESSFUL);
    // Cleared before the checks, so the refusals below come from the state initialize left behind
    // and not from a failure still being forced.
    host::SetSystemThreadCreationFails(false);
    host::ClearPoolFailureFilter();
    EXPECT_EQ(Adapter(), nullptr);
    EXPECT_EQ(host::GetPoolCounts(ORB_POOL_TAG).outstandingBlocks, 0);
    EXPECT_EQ(device_->SimpleDeviceRequest(SRB_OPEN_DEVICE_INSTANCE), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(device_->SimpleDeviceRequest(SRB_CLOSE_STREAM), STATUS_SUCCESS);
    // Has to return with a failure; waiting here for a worker that never started would hang.
    EXPECT_EQ(device_->Uninitialize(), STATUS_UNSUCCESSFUL);
  }
  EXPECT_EQ(host::LiveSystemThreads(), 0);
}

TEST_F(RequestQueue, ConcurrentCallersAreAllServed) {
  Stream* stream = InitializeAndOpen();
  constexpr int kThreads = 4;
  constexpr int kPerThread = 25;
  std::vector<std::unique_ptr<host::HostThread>> callers;
  // Atomic because the caller threads all add to it. They count instead of asserting, and the
  // total is checked once they have ended: 4 x 25 = 100.
  std::atomic<int> successes{0};
  for (int t = 0; t < kThreads; ++t)
    callers.push_back(std::make_unique<host::HostThread>([&] {
      for (int i = 0; i < kPerThread; ++i) {
        RequestPtr request = device_->NewRequest(SRB_SET_STREAM_RATE, stream);
        if (device_->Call(request).status == STATUS_SUCCESS) ++successes;
      }
    }));
  // The lambdas hold references to locals of this test, so each thread must have ended before the
  // test returns.
  for (auto& caller : callers) caller->Join();
  EXPECT_EQ(successes.load(), kThreads * kPerThread);
  EXPECT_EQ(ReadLongAcquire(&Extension()->busyCount), 0);
}

// Direct calls: what the routines do with missing pieces.
TEST(RequestQueueRoutines, MissingRequestOrExtension) {
  // A zeroed adapter with no worker and no current request, so each routine must return by itself
  // with an error.
  CameraAdapter adapter{};
  EXPECT_EQ(Enqueue(&adapter, nullptr), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(CurrentRequestStatus(&adapter), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(CompleteDeviceRequest(&adapter, STATUS_SUCCESS), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(CompleteStreamRequest(&adapter, STATUS_SUCCESS), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(CompleteCurrentStreamRequest(&adapter, STATUS_SUCCESS), STATUS_UNSUCCESSFUL);

  HW_STREAM_REQUEST_BLOCK srb{};
  // Set to pending first, so that a change made by CancelPacket, or none by ReceivePacket, can be
  // seen.
  srb.Status = STATUS_PENDING;
  CancelPacket(nullptr);
  CancelPacket(&srb);  // no extension: only the status changes
  EXPECT_EQ(srb.Status, STATUS_CANCELLED);
  ReceivePacket(nullptr);
  srb.Status = STATUS_PENDING;
  ReceivePacket(&srb);  // no extension: ignored
  EXPECT_EQ(srb.Status, STATUS_PENDING);

  // With a current request in place, its own status is returned instead of the STATUS_UNSUCCESSFUL
  // seen above.
  adapter.currentRequest = &srb;
  srb.Status = STATUS_CANCELLED;
  EXPECT_EQ(CurrentRequestStatus(&adapter), STATUS_CANCELLED);
}

}  // namespace
