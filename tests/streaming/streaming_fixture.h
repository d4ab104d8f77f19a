// Shared set-up of the streaming tests: a simulated camera on a bus of its own (with a bandwidth
// limit when a test needs one), initialized by the stream class; video formats; and frames built
// the way the bridge sends them, for tests that hand frames to the read path themselves.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "driver/core/device_extension.h"
#include "driver/core/stream_class_entry.h"
#include "driver/platform/ks.h"
#include "tests/support/video_format.h"
#include "driver/usb/usb_camera.h"
#include "host/stream/device_handle.h"
#include "host/stream/stream_driver.h"
#include "host/usb/bus.h"
#include "sim/sim_camera.h"
#include "tests/bring_up/bring_up_fixture.h"

namespace streaming_test {

// A video format as an opened stream holds it.
using testsupport::VideoFormat;

// What the bridge sends for one frame, as frame assembly leaves it in a slot: the header that opened
// the frame, the payload, and the header of the next frame (which describes this payload).
struct FrameOptions {
  int level = 128;          // an even grey of this luminance
  bool skip = false;        // the bridge marks the frame as not worth decoding
  bool truncated = false;   // the payload loses its end marker
  int quantSelect = 0;
};

class StreamingTest : public bring_up::BringUpTest {
 protected:
  void TearDown() override;

  // Plugs in and initializes a camera. `isoBytesPerFrame` limits the isochronous bandwidth the bus
  // grants. Returns the status of the class's start sequence.
  NTSTATUS Plug(sim::SimConfig config = bring_up::SimFor(sim::SensorKind::Ov7630),
                uint32_t isoBytesPerFrame = UINT32_MAX);
  void Unplug();

  UsbCamera* Camera() { return static_cast<DeviceExtension*>(device_->Extension())->camera; }
  sim::SimCamera& Sim() { return *sim_; }
  host::usb::Bus& Bus() { return *bus_; }

  // Alternate settings the driver asked the bus for since the last call, in order.
  std::vector<int> TakeSelectedAlternates();

  // Starts and stops again, leaving the engine, the decoder and the buffers made and the decoder
  // set up for `format`; no frame is in the ring and none will come.
  void PrepareReadPath(KS_VIDEOINFOHEADER* format);
  // Bytes of one frame as frame assembly leaves it in a slot, coded with the engine's tables.
  std::vector<UCHAR> BuildFrame(const FrameOptions& options);
  // Puts a frame into slot `index` as the event thread leaves it: ready, with the engine's
  // parameters (hold as given).
  void PlaceReadyFrame(int index, const std::vector<UCHAR>& bytes, UCHAR hold = 0);
  void SetFramesSinceStop(ULONG count);
  FrameSlotState SlotState(int index);

  host::stream::StreamDriver driver_{DriverEntry};

 private:
  std::unique_ptr<sim::SimCamera> sim_;
  std::unique_ptr<host::usb::Bus> bus_;
  std::unique_ptr<host::stream::DeviceHandle> device_;
  std::mutex traceMutex_;
  std::vector<int> selectedAlternates_;
};

// Mean of `count` bytes from `offset` (to the end by default).
double MeanOf(const std::vector<UCHAR>& bytes, size_t offset = 0, size_t count = SIZE_MAX);

}  // namespace streaming_test
