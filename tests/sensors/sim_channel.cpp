/*
 * Turns each register request into one vendor control transfer on the simulated camera and waits
 * for it on the caller's thread. AccessRegister submits the transfer, then runs the work the
 * camera queued through CallAt, earliest first, until Complete records the transfer's id. The due
 * time of that work moves the clock the camera reads, so waiting costs no real time.
 */
#include "tests/sensors/sim_channel.h"

#include <stdexcept>
#include <string>

namespace sensor_test {

namespace {
// Vendor request to the interface, host to device / device to host.
constexpr uint8_t kVendorInterfaceOut = 0x41;
constexpr uint8_t kVendorInterfaceIn = 0xC1;
constexpr uint8_t kRequestWrite = 0x08;
constexpr uint8_t kRequestRead = 0x00;
}  // namespace

SimChannel::SimChannel(sim::SimConfig config) {
  // The lambda shares ownership of the counter, so it stays valid however long the camera keeps
  // it.
  auto now = now_;
  config.clock = [now] { return now->load(); };
  std::string error;
  camera_ = sim::SimCamera::Create(config, &error);
  if (!camera_) throw std::runtime_error("simulated camera: " + error);
  camera_->Attach(this);
}

SimChannel::~SimChannel() { camera_->Detach(); }

bool SimChannel::AccessRegister(ULONG operation, ULONG lengthPlusOne, USHORT registerAddress, PUCHAR buffer) {
  // The length arrives plus one, so 1 means an empty transfer and 0 means nothing.
  if (lengthPlusOne == 0) return false;
  const bool write = (operation & 1) != 0;
  host::usb::SetupPacket setup;
  setup.bmRequestType = write ? kVendorInterfaceOut : kVendorInterfaceIn;
  setup.bRequest = write ? kRequestWrite : kRequestRead;
  setup.wValue = registerAddress;
  setup.wIndex = 0;
  setup.wLength = (uint16_t)(lengthPlusOne - 1);
  const host::usb::TransferId id = nextId_++;
  camera_->SubmitControl(id, setup, buffer);
  // Run the camera's timed work in time order until the transfer completes.
  while (done_.count(id) == 0 && !work_.empty()) {
    auto next = work_.begin();
    if (next->first > now_->load()) now_->store(next->first);
    // Taken out of the queue before it runs, since it may call CallAt and change the queue.
    std::function<void()> work = std::move(next->second);
    work_.erase(next);
    work();
  }
  auto it = done_.find(id);
  if (it == done_.end()) return false;
  const Completion c = it->second;
  done_.erase(it);
  return c.result == host::usb::TransferResult::Ok && c.actual == setup.wLength;
}

void SimChannel::Complete(host::usb::TransferId id, host::usb::TransferResult result, uint32_t actualLength) {
  done_[id] = {result, actualLength};
}

void SimChannel::CallAt(int64_t time, std::function<void()> work) { work_.emplace(time, std::move(work)); }

}  // namespace sensor_test
