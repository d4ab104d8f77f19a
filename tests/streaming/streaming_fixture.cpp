/*
 * Runs the driver against a simulated camera, either streaming for real or reading frames that a
 * test has encoded and placed in the ring by hand. Plug builds the camera, the bus on it and the
 * device on the bus; Unplug takes them down in the reverse order. For placed frames,
 * PrepareReadPath comes first, because BuildFrame and PlaceReadyFrame read the tables and
 * parameters of the engine it leaves behind. The alternate settings seen in the bus trace collect
 * in a list guarded by traceMutex_.
 */
#include "tests/streaming/streaming_fixture.h"

#include <algorithm>

#include <cstdio>
#include <cstring>

#include "driver/core/device_extension.h"
#include "driver/imaging/image_control.h"
#include "driver/usb/stream_control.h"
#include "host/kernel/clock.h"
#include "sim/frame_encoder.h"
#include "sim/frame_header.h"
#include "sim/scene.h"

namespace streaming_test {

// The offset is checked first, so the subtraction cannot wrap. With 10 bytes, offset 4 and the
// default count, SIZE_MAX is cut to 6. An empty range gives 0.
double MeanOf(const std::vector<UCHAR>& bytes, size_t offset, size_t count) {
  if (offset >= bytes.size()) return 0;
  count = std::min(count, bytes.size() - offset);
  double sum = 0;
  for (size_t i = 0; i < count; ++i) sum += bytes[offset + i];
  return count == 0 ? 0 : sum / static_cast<double>(count);
}

NTSTATUS StreamingTest::Plug(sim::SimConfig config, uint32_t isoBytesPerFrame) {
  std::string error;
  sim_ = sim::SimCamera::Create(config, &error);
  if (sim_ == nullptr) {
    ADD_FAILURE() << error;
    return STATUS_UNSUCCESSFUL;
  }
  host::usb::BusOptions options;
  options.driverKeyName = bring_up::DriverKeyName(0);
  options.isochronousBytesPerFrame = isoBytesPerFrame;
  bus_ = std::make_unique<host::usb::Bus>(*sim_, options);
  // Lines without both numbers are ignored; "SELIF if=0 alt=5" appends 5. The interface number is
  // parsed but not kept.
  bus_->SetTraceSink([this](const std::string& line) {
    unsigned interfaceNumber = 0;
    unsigned alternate = 0;
    const size_t at = line.find("SELIF ");
    if (at == std::string::npos) return;
    if (std::sscanf(line.c_str() + at, "SELIF if=%u alt=%u", &interfaceNumber, &alternate) != 2) return;
    std::lock_guard<std::mutex> lock(traceMutex_);
    selectedAlternates_.push_back(static_cast<int>(alternate));
  });
  device_ = std::make_unique<host::stream::DeviceHandle>(
      driver_, host::stream::DeviceStack{bus_->LowerDeviceObject(), bus_->PhysicalDeviceObject()});
  const NTSTATUS status = device_->Start();
  EXPECT_NE(Camera(), nullptr);
  // Drops the selections made while starting, so a test's first take holds only what it caused
  // itself.
  TakeSelectedAlternates();
  return status;
}

void StreamingTest::Unplug() {
  // The device goes first because its stack refers to the bus's device objects. The sink captures
  // this fixture and is removed before the bus goes. Repeating the call does nothing, which
  // TearDown relies on after a test has unplugged.
  device_.reset();
  if (bus_) bus_->SetTraceSink(nullptr);
  bus_.reset();
  sim_.reset();
}

void StreamingTest::TearDown() {
  Unplug();
  BringUpTest::TearDown();
}

std::vector<int> StreamingTest::TakeSelectedAlternates() {
  std::lock_guard<std::mutex> lock(traceMutex_);
  return std::exchange(selectedAlternates_, {});
}

void StreamingTest::PrepareReadPath(KS_VIDEOINFOHEADER* format) {
  UsbCamera* camera = Camera();
  StartStreaming(camera, format);
  ASSERT_NE(camera->decoder, nullptr);
  ASSERT_NE(camera->imageControl, nullptr);
  ASSERT_EQ(StopStreaming(camera, false), STATUS_SUCCESS);
  // A frame-ready event posted before the stop may still be served; let the event thread see it.
  while ((ReadLongAcquire(&camera->eventFlags) & EventFrameReady) != 0) host::SleepFor(host::kMillisecond);
  // Frames completed during the short run would otherwise be served to the test. This follows the
  // wait above, so that the event thread has finished with them.
  for (FrameSlot& slot : camera->frameAssembly.ring.frameSlots) InterlockedExchange(&slot.state, SlotFree);
  SetFramesSinceStop(4);
}

std::vector<UCHAR> StreamingTest::BuildFrame(const FrameOptions& options) {
  const ImageControl* engine = Camera()->imageControl;
  EXPECT_NE(engine, nullptr);
  EXPECT_NE(engine->parameters.tables, nullptr);
  // Luminance and chrominance tables lie two entries apart: quantSelect 1 takes entries 1 and 3.
  const UCHAR* lumaSource = engine->parameters.tables[options.quantSelect];
  const UCHAR* chromaSource = engine->parameters.tables[options.quantSelect + 2];
  EXPECT_NE(lumaSource, nullptr);
  EXPECT_NE(chromaSource, nullptr);
  sim::QuantTable luma{};
  sim::QuantTable chroma{};
  std::memcpy(luma.data(), lumaSource, luma.size());
  std::memcpy(chroma.data(), chromaSource, chroma.size());

  sim::Picture picture;
  picture.y.assign(static_cast<size_t>(sim::kFrameWidth) * sim::kFrameHeight, static_cast<uint8_t>(options.level));
  picture.cb.assign(static_cast<size_t>(sim::kFrameWidth / 2) * sim::kFrameHeight, 128);
  picture.cr = picture.cb;
  std::vector<uint8_t> scan;
  sim::FrameEncoder encoder;
  EXPECT_TRUE(encoder.Encode(picture, luma, chroma, &scan));
  // The last two bytes are overwritten, not cut, so the frame's length and the place of the
  // closing header stay the same.
  if (options.truncated && scan.size() >= 2) {
    scan[scan.size() - 2] = 0;
    scan[scan.size() - 1] = 0;
  }

  sim::FrameStatusFields trailing;
  trailing.skipFrame = options.skip;
  // Only a flag reaches the header, while the lookup above uses the value as an index; the two
  // agree for 0 and 1.
  trailing.quantSelect = options.quantSelect != 0;
  const sim::FrameHeader opening = sim::PackFrameHeader(sim::FrameStatusFields{});
  const sim::FrameHeader closing = sim::PackFrameHeader(trailing);
  // Sized once and filled in place (GCC's bounds warning misfires on growing inserts here).
  std::vector<UCHAR> bytes(opening.size() + scan.size() + closing.size());
  auto out = std::copy(opening.begin(), opening.end(), bytes.begin());
  out = std::copy(scan.begin(), scan.end(), out);
  std::copy(closing.begin(), closing.end(), out);
  return bytes;
}

void StreamingTest::PlaceReadyFrame(int index, const std::vector<UCHAR>& bytes, UCHAR hold) {
  UsbCamera* camera = Camera();
  FrameSlot& slot = camera->frameAssembly.ring.frameSlots[index];
  ASSERT_LE(bytes.size(), FrameBufferSize);
  std::memcpy(slot.buffer, bytes.data(), bytes.size());
  slot.length = static_cast<ULONG>(bytes.size());
  // As the event thread's frame step leaves a measured frame: the record and its table pointers.
  slot.parameters = camera->imageControl->parameters;
  slot.parameters.hold = hold;
  for (int i = 0; i < FrameTablePointerCount; ++i) slot.tables[i] = slot.parameters.tables[i];
  // The state changes only after the buffer, length and tables are filled, since a reader that
  // sees SlotReady may use them at once. The event follows, so a woken read finds the slot ready.
  InterlockedExchange(&slot.state, SlotReady);
  KeSetEvent(&camera->readWait, 0, FALSE);
}

void StreamingTest::SetFramesSinceStop(ULONG count) {
  WriteLongRelease(reinterpret_cast<LONG volatile*>(&Camera()->framesSinceStop), static_cast<LONG>(count));
}

FrameSlotState StreamingTest::SlotState(int index) {
  return ReadSlotState(&Camera()->frameAssembly.ring.frameSlots[index]);
}

}  // namespace streaming_test
