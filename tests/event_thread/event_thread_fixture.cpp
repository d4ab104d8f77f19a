/*
 * Puts a simulated camera behind a pass-through USB device, a bus and the driver's device handle,
 * and gives tests helpers that play the stream's part. Submissions go through the pass-through to
 * the camera, and completions come back through it, where a button read's byte can be replaced. A
 * test calls Plug before the helpers that use the camera, and PretendStreaming before
 * CreateEngine, which needs the status record. The stream is imitated by writing the camera's
 * shared fields directly and then waking the event thread. The waits poll on the host clock.
 */
#include "tests/event_thread/event_thread_fixture.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include "driver/core/stream_start_settings.h"
#include "driver/imaging/image_control.h"
#include "driver/platform/kernel.h"
#include "driver/usb/frame_status.h"
#include "host/files/files_root.h"
#include "host/kernel/clock.h"
#include "host/kernel/pool_stats.h"
#include "sim/usb_descriptors.h"

namespace event_thread {

// The camera gets this object as its port, not the bus's, so its completions pass through Complete
// below before the bus sees them.
void ButtonByteDevice::Attach(host::usb::BusPort* port) {
  port_ = port;
  camera_.Attach(this);
}

void ButtonByteDevice::SubmitBulkIn(host::usb::TransferId id, uint8_t endpoint, uint8_t* buffer, uint32_t length) {
  if (endpoint == sim::kInterruptEndpoint) {
    ++buttonReads_;
    std::lock_guard lock(mutex_);
    // Recorded before the read is forwarded: a completion carries only the id, and it could
    // otherwise arrive before its buffer is known here.
    buttonBuffers_.emplace_back(id, buffer);
  }
  camera_.SubmitBulkIn(id, endpoint, buffer, length);
}

void ButtonByteDevice::Complete(host::usb::TransferId id, host::usb::TransferResult result, uint32_t actualLength) {
  {
    // The lock ends with this block, before the bus is told. A completion that led straight to
    // another button read would otherwise block on this non-recursive mutex.
    std::lock_guard lock(mutex_);
    for (auto it = buttonBuffers_.begin(); it != buttonBuffers_.end(); ++it) {
      if (it->first != id) continue;
      const int replacement = replacement_;
      // Zero is a usable replacement, so the test is >= 0 and -1 means none. A failed or empty
      // read has no byte to replace.
      if (replacement >= 0 && actualLength > 0 && result == host::usb::TransferResult::Ok)
        it->second[0] = static_cast<uint8_t>(replacement);
      // Dropped whatever the result, so no pointer outlives its transfer. The erase invalidates
      // the iterator, hence the break.
      buttonBuffers_.erase(it);
      break;
    }
  }
  port_->Complete(id, result, actualLength);
}

Camera::Camera(host::stream::StreamDriver& driver, const sim::SimConfig& config) {
  std::string error;
  sim = sim::SimCamera::Create(config, &error);
  if (!sim) {
    ADD_FAILURE() << error;
    return;
  }
  button = std::make_unique<ButtonByteDevice>(*sim);
  host::usb::BusOptions options;
  options.driverKeyName = bring_up::DriverKeyName(0);
  bus = std::make_unique<host::usb::Bus>(*button, options);
  device = std::make_unique<host::stream::DeviceHandle>(
      driver, host::stream::DeviceStack{bus->LowerDeviceObject(), bus->PhysicalDeviceObject()});
}

// Reverse of construction: the handle stands on the bus's device objects, the bus on the button
// device, and that one holds a reference to the simulator.
Camera::~Camera() {
  device.reset();
  bus.reset();
  button.reset();
  sim.reset();
}

void EventThreadTest::SetUp() {
  BringUpTest::SetUp();
  poolAtStart_ = host::GetPoolCounts(ORB_POOL_TAG).outstandingBlocks;
  filesRoot_ = tempDir_ + "/files";
  std::filesystem::create_directories(filesRoot_);
  host::SetFilesRoot(filesRoot_);
}

void EventThreadTest::TearDown() {
  if (camera_ && camera_->device) {
    DestroyEngine();
    camera_->device->Uninitialize();
  }
  camera_.reset();
  host::SetFilesRoot("");
  BringUpTest::TearDown();
}

Camera& EventThreadTest::Plug(bool start) {
  // Variant 2 (QX20P) keeps the bridge's power saving; the first revisions have none.
  camera_ = std::make_unique<Camera>(driver_, bring_up::SimFor(sim::SensorKind::Ov7630, 2));
  if (start) {
    EXPECT_EQ(camera_->device->Start(), STATUS_SUCCESS);
  } else {
    EXPECT_EQ(camera_->device->InitializeDevice(), STATUS_SUCCESS);
  }
  return *camera_;
}

bool EventThreadTest::WaitFor(const std::function<bool()>& ready, int64_t timeout) {
  const int64_t deadline = host::Now() + timeout;
  // The condition is tested before the deadline, so even a zero timeout checks it once. The sleep
  // is needed: host time stands still while this thread runs.
  while (!ready()) {
    if (host::Now() >= deadline) return false;
    host::SleepFor(host::kMillisecond);
  }
  return true;
}

void EventThreadTest::Idle(int64_t duration) { host::SleepFor(duration); }

void EventThreadTest::PretendStreaming(bool wake) {
  UsbCamera* camera = Usb();
  if (camera->controlStatus == nullptr) {
    camera->controlStatus = static_cast<FrameStatus*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(FrameStatus), ORB_POOL_TAG));
    ASSERT_NE(camera->controlStatus, nullptr);
    *camera->controlStatus = FrameStatus{};
  }
  // Stored after the record exists, so a thread that sees 3 also finds the record. The wake-up
  // comes last for the same reason.
  WriteLongRelease(&camera->runState, 3);
  if (wake) KeReleaseSemaphore(&camera->eventSemaphore, 0, 1, FALSE);
}

void EventThreadTest::PretendStopped() {
  WriteLongRelease(&Usb()->runState, 0);
  KeReleaseSemaphore(&Usb()->eventSemaphore, 0, 1, FALSE);
}

void EventThreadTest::CompleteFrame(int index, ULONG length, UCHAR headerByte) {
  UsbCamera* camera = Usb();
  FrameSlot& slot = camera->frameAssembly.ring.frameSlots[index];
  ASSERT_TRUE(ChangeSlotState(&slot, SlotFree, SlotFilling)) << "slot " << index << " is not free";
  std::fill(slot.buffer, slot.buffer + length, headerByte);
  slot.length = length;
  ASSERT_TRUE(ChangeSlotState(&slot, SlotFilling, SlotComplete));
  // The target is taken before the announcement. With a count of 2 it is 3; read afterwards, it
  // could already include this frame and the wait would expect one too many.
  const ULONG served = static_cast<ULONG>(__atomic_load_n(&camera->framesSinceStop, __ATOMIC_ACQUIRE)) + 1;
  camera->frameAssembly.frameReady(camera->frameAssembly.frameReadyContext);
  // The step (and the button poll after it) count themselves in inFlight: the thread is done once
  // only the button read is left.
  ASSERT_TRUE(WaitFor([&] {
    return __atomic_load_n(&camera->framesSinceStop, __ATOMIC_ACQUIRE) >= served &&
           ReadLongAcquire(&camera->inFlight) == ReadLongAcquire(&camera->buttonArmed);
  }));
}

void EventThreadTest::CreateEngine() {
  UsbCamera* camera = Usb();
  ASSERT_NE(camera->controlStatus, nullptr) << "PretendStreaming first";
  ImageControl* engine = PoolNew<ImageControl>(&camera->registerChannel, camera->sensorIndex, camera->controlStatus);
  ASSERT_NE(engine, nullptr);
  LoadTuningIntoEngine(engine, camera->tuning, camera->bridgeVariant);
  bool bridgeOk = false;
  EXPECT_TRUE(engine->PowerUp(&bridgeOk, 0));
  engine->SetFormat(640, 480, 0, 0, 0, 0);
  EXPECT_TRUE(engine->ConfigureStream());
  engine->SetFrameRate(30.0);
  // Published before the events that make the thread use it.
  __atomic_store_n(&camera->imageControl, engine, __ATOMIC_RELEASE);
}

void EventThreadTest::DestroyEngine() {
  UsbCamera* camera = Usb();
  if (camera == nullptr || camera->imageControl == nullptr) return;
  ImageControl* engine = camera->imageControl;
  // Cleared before the delete, so a later load finds null instead of a freed engine.
  __atomic_store_n(&camera->imageControl, nullptr, __ATOMIC_RELEASE);
  PoolDelete(engine);
}

std::vector<std::string> EventThreadTest::SnapshotFiles() {
  std::vector<std::string> names;
  // The walk starts at the temporary folder, one level above the files root, so a file that
  // escaped is listed too, as "../name".
  for (const auto& entry : std::filesystem::recursive_directory_iterator(tempDir_)) {
    const std::string name = entry.path().filename().string();
    if (entry.is_regular_file() && name.rfind("registry.db", 0) != 0)
      names.push_back(std::filesystem::relative(entry.path(), filesRoot_).string());
  }
  return names;
}

std::vector<uint8_t> EventThreadTest::ReadSnapshotFile(const std::string& name) {
  // A file that cannot be opened yields an empty vector, which the callers' size checks then
  // report.
  std::ifstream in(filesRoot_ + "/" + name, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

}  // namespace event_thread
