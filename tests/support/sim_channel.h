// The bridge's register request carried to the simulated camera, the way the USB device object
// does it: a vendor control transfer to interface 0 (request 0x08 OUT to write, 0x00 IN to read,
// wValue = first register). The camera's completion, and any timed work it schedules on the way,
// runs synchronously on the caller's thread, on a clock that moves only when that work is due, so
// a request completes without waiting; the 1 ms pause the bridge code takes after register 0x08
// passes on that clock.
//
// Thread use: one thread at a time sends requests (a test, or a driver thread it starts); the
// camera may call back from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "driver/bridge/register_channel.h"
#include "host/usb/usb_device.h"
#include "sim/sim_camera.h"
#include "tests/support/register_access.h"

namespace testsupport {

class SimChannel : public RegisterChannel, private host::usb::BusPort {
 public:
  // The camera is built here so that it runs on this channel's clock.
  explicit SimChannel(sim::SimConfig config);
  ~SimChannel() override;

  bool AccessRegister(ULONG operation, ULONG lengthPlusOne, USHORT registerAddress, PUCHAR buffer) override;

  sim::SimCamera& Camera() { return *camera_; }
  bool Ready() const { return camera_ != nullptr; }
  // The vendor register requests in the camera's control log since the last call.
  std::vector<RegisterAccess> TakeLog();
  int64_t Now() const { return now_->load(); }

 private:
  void Complete(host::usb::TransferId id, host::usb::TransferResult result, uint32_t actualLength) override;
  void CallAt(int64_t time, std::function<void()> work) override;

  // Shared with the camera's clock function, which may outlive nothing but must not read freed
  // memory while the camera is torn down.
  std::shared_ptr<std::atomic<int64_t>> now_ = std::make_shared<std::atomic<int64_t>>(0);
  std::unique_ptr<sim::SimCamera> camera_;
  std::mutex mutex_;  // guards the members below
  std::multimap<int64_t, std::function<void()>> timers_;
  struct Completion {
    host::usb::TransferResult result;
    uint32_t actual;
  };
  std::map<host::usb::TransferId, Completion> done_;
  host::usb::TransferId nextId_ = 1;
};

}  // namespace testsupport
