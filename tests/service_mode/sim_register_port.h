// The camera's register request carried straight to a simulated camera, as the USB device object
// sends it: one vendor control transfer (request 0x08 OUT writes, 0x00 IN reads, wValue = first
// register). A small synchronous bus port runs the camera's timed work on a clock of its own, so a
// request completes at once and the 1 ms pause after register 0x08 passes on that clock.
//
// Thread use: the command channel's thread sends the requests; the test reads the logs only while
// no command runs.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "driver/bridge/register_channel.h"
#include "host/usb/usb_device.h"
#include "sim/sim_camera.h"

namespace service_mode_test {

class SimRegisterPort : public RegisterChannel, private host::usb::BusPort {
 public:
  explicit SimRegisterPort(sim::SimConfig config);
  virtual ~SimRegisterPort();

  bool AccessRegister(ULONG operation, ULONG lengthPlusOne, USHORT registerAddress, PUCHAR buffer) override;

  sim::SimCamera& Camera() { return *camera_; }
  bool Ready() const { return camera_ != nullptr; }

 private:
  void Complete(host::usb::TransferId id, host::usb::TransferResult result, uint32_t actualLength) override;
  void CallAt(int64_t time, std::function<void()> work) override;

  std::unique_ptr<sim::SimCamera> camera_;
  std::mutex mutex_;  // guards everything below: the camera may call back from any thread
  int64_t now_ = 0;
  std::multimap<int64_t, std::function<void()>> timers_;
  host::usb::TransferId nextId_ = 1;
  host::usb::TransferId completedId_ = 0;
  host::usb::TransferResult completedResult_ = host::usb::TransferResult::Ok;
};

}  // namespace service_mode_test
