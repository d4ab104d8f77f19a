// The event thread's tests: a simulated camera hosted by the stream class, with the button's
// interrupt byte under the test's control, a files folder of its own, and waits that follow the
// auto-advancing host clock.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "driver/platform/ks.h"
#include "driver/usb/usb_camera.h"
#include "host/stream/stream_driver.h"
#include "host/usb/bus.h"
#include "tests/bring_up/bring_up_fixture.h"
#include "tests/support/video_format.h"

extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath);

namespace event_thread {

// Passes everything to the simulated camera, but can replace the byte the button's interrupt read
// returns (the camera itself always reports a press as 1).
class ButtonByteDevice : public host::usb::UsbDevice, private host::usb::BusPort {
 public:
  explicit ButtonByteDevice(sim::SimCamera& camera) : camera_(camera) {}

  // -1: the camera's own byte.
  void ReplaceButtonByte(int value) { replacement_ = value; }
  // Button reads the camera has been handed.
  int ButtonReads() const { return buttonReads_; }

  void Attach(host::usb::BusPort* port) override;
  void Detach() override { camera_.Detach(); }
  std::vector<std::u16string> HardwareIds() override { return camera_.HardwareIds(); }
  void SubmitControl(host::usb::TransferId id, const host::usb::SetupPacket& setup, uint8_t* data) override {
    camera_.SubmitControl(id, setup, data);
  }
  void SubmitIsochronousIn(host::usb::TransferId id, uint8_t endpoint, uint8_t* buffer, host::usb::IsoPacket* packets,
                           uint32_t count) override {
    camera_.SubmitIsochronousIn(id, endpoint, buffer, packets, count);
  }
  void SubmitBulkIn(host::usb::TransferId id, uint8_t endpoint, uint8_t* buffer, uint32_t length) override;
  void Cancel(host::usb::TransferId id) override { camera_.Cancel(id); }

 private:
  void Complete(host::usb::TransferId id, host::usb::TransferResult result, uint32_t actualLength) override;
  void CallAt(int64_t time, std::function<void()> work) override { port_->CallAt(time, std::move(work)); }

  sim::SimCamera& camera_;
  host::usb::BusPort* port_ = nullptr;
  std::atomic<int> replacement_{-1};
  std::atomic<int> buttonReads_{0};
  std::mutex mutex_;
  std::vector<std::pair<host::usb::TransferId, uint8_t*>> buttonBuffers_;
};

// A simulated camera on its own bus behind a ButtonByteDevice.
class Camera {
 public:
  Camera(host::stream::StreamDriver& driver, const sim::SimConfig& config);
  ~Camera();

  DeviceExtension* Extension() { return static_cast<DeviceExtension*>(device->Extension()); }
  UsbCamera* Usb() { return Extension()->camera; }

  std::unique_ptr<sim::SimCamera> sim;
  std::unique_ptr<ButtonByteDevice> button;
  std::unique_ptr<host::usb::Bus> bus;
  std::unique_ptr<host::stream::DeviceHandle> device;
};

class EventThreadTest : public bring_up::BringUpTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Plugs an OV7630 camera of bridge variant 2 (which has power saving) and starts it unless told not
  // to (then only INITIALIZE_DEVICE has run: the event thread does not exist yet).
  Camera& Plug(bool start = true);
  UsbCamera* Usb() { return camera_->Usb(); }
  Camera& Device() { return *camera_; }

  // Waits (host time, which only passes while every thread is blocked) until `ready` holds.
  bool WaitFor(const std::function<bool()>& ready, int64_t timeout = 60 * host::kSecond);
  // Lets host time pass; every thread reaches the point where it waits for time.
  void Idle(int64_t duration);

  std::optional<ULONG> SnapShotState() { return Dword(bring_up::DeviceSettingsKey(0), "SnapShotState"); }
  void SetSnapShotFileName(const std::string& name) {
    Registry().SetString(bring_up::DeviceSettingsKey(0), "SnapShotFileName", name);
  }

  // Pretends the stream runs (the transfers are not started): runState 3 and the statistics record
  // the event thread parses into; `wake` releases the event semaphore once, as a stream start does.
  void PretendStreaming(bool wake = true);
  void PretendStopped();
  // Puts a frame of `length` bytes (a header, payload and trailing header of `headerByte`) in slot
  // `index` as frame assembly would, and posts FrameReady; waits until the event thread has served it.
  void CompleteFrame(int index, ULONG length, UCHAR headerByte = 0);
  // Builds the image engine as a stream start would before the first frame (bridge, sensor, tuning).
  void CreateEngine();
  void DestroyEngine();

  // Files in the snapshot folder, by name.
  std::vector<std::string> SnapshotFiles();
  std::vector<uint8_t> ReadSnapshotFile(const std::string& name);
  std::string filesRoot_;
  // The driver's pool blocks before the test plugged anything.
  int64_t poolBaseline() const { return poolAtStart_; }

 private:
  int64_t poolAtStart_ = 0;
  host::stream::StreamDriver driver_{DriverEntry};
  std::unique_ptr<Camera> camera_;
};

// A video format as the read path hands it to WriteSnapshotFile.
using testsupport::VideoFormat;

}  // namespace event_thread
