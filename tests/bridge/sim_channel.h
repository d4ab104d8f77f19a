// The bridge's register request carried to the simulated camera, the way the USB device object
// does it: a vendor control transfer to interface 0 (request 0x08 OUT to write, 0x00 IN to read,
// wValue = first register). A tiny synchronous bus port runs the camera's timed work on a clock of
// its own, so a request completes without waiting, and the 1 ms pause after register 0x08 passes
// on that clock.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "driver/bridge/register_channel.h"
#include "host/usb/usb_device.h"
#include "sim/sim_camera.h"
#include "tests/bridge/register_log.h"

namespace bridge_test {

class SimChannel : public RegisterChannel, private host::usb::BusPort {
 public:
  explicit SimChannel(sim::SimConfig config);
  virtual ~SimChannel();

  bool AccessRegister(ULONG operation, ULONG lengthPlusOne, USHORT registerAddress, PUCHAR buffer) override;

  sim::SimCamera& Camera() { return *camera; }
  // The vendor register requests in the camera's control log since the last call.
  std::vector<RegisterAccess> TakeLog();
  int64_t Now() const { return now; }

 private:
  void Complete(host::usb::TransferId id, host::usb::TransferResult result, uint32_t actualLength) override;
  void CallAt(int64_t time, std::function<void()> work) override;

  std::unique_ptr<sim::SimCamera> camera;
  int64_t now = 0;
  std::multimap<int64_t, std::function<void()>> timers;
  host::usb::TransferId nextId = 1;
  host::usb::TransferId completedId = 0;
  host::usb::TransferResult completedResult = host::usb::TransferResult::Ok;
};

}  // namespace bridge_test
