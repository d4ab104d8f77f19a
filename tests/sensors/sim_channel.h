// The bridge's register request carried to the simulated camera: each AccessRegister becomes one
// vendor control transfer submitted to the camera, and the camera's completion (and any timed work
// it schedules on the way) runs synchronously on the caller's thread, on a clock that only moves
// when that work is due.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "driver/bridge/register_channel.h"
#include "host/usb/usb_device.h"
#include "sim/sim_camera.h"

namespace sensor_test {

class SimChannel : public RegisterChannel, public host::usb::BusPort {
 public:
  // The camera is built here so that it runs on this channel's clock.
  explicit SimChannel(sim::SimConfig config);
  ~SimChannel() override;

  bool AccessRegister(ULONG operation, ULONG lengthPlusOne, USHORT registerAddress, PUCHAR buffer) override;

  void Complete(host::usb::TransferId id, host::usb::TransferResult result, uint32_t actualLength) override;
  void CallAt(int64_t time, std::function<void()> work) override;

  sim::SimCamera& Camera() { return *camera_; }

 private:
  std::shared_ptr<std::atomic<int64_t>> now_ = std::make_shared<std::atomic<int64_t>>(0);
  std::unique_ptr<sim::SimCamera> camera_;
  std::multimap<int64_t, std::function<void()>> work_;
  struct Completion {
    host::usb::TransferResult result;
    uint32_t actual;
  };
  std::map<host::usb::TransferId, Completion> done_;
  host::usb::TransferId nextId_ = 1;
};

}  // namespace sensor_test
