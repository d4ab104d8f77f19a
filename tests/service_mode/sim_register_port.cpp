/*
 * Turns a driver register request into one vendor control transfer on a simulated camera and runs
 * it to its end on the calling thread. AccessRegister submits the transfer, then fires the timers
 * queued through CallAt, earliest first, until Complete has recorded the transfer's id or no timer
 * is left. Clock, timers and completion share one mutex, which is released before calls into the
 * camera or a timer's work, because those can call back into this port.
 */
#include "tests/service_mode/sim_register_port.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace service_mode_test {

namespace {
constexpr uint8_t kVendorInterfaceOut = 0x41;
constexpr uint8_t kVendorInterfaceIn = 0xC1;
constexpr uint8_t kRegisterWrite = 0x08;
constexpr uint8_t kRegisterRead = 0x00;
constexpr uint16_t kBusControlRegister = 0x08;
constexpr int64_t kBusPause = 10'000;  // 1 ms in 100-ns units
constexpr int kMaxTimerRuns = 100'000;
}  // namespace

SimRegisterPort::SimRegisterPort(sim::SimConfig config) {
  config.clock = [this] {
    std::lock_guard lock(mutex_);
    return now_;
  };
  std::string error;
  camera_ = sim::SimCamera::Create(config, &error);
  if (!camera_) {
    ADD_FAILURE() << "simulated camera: " << error;
    return;
  }
  camera_->Attach(this);
}

SimRegisterPort::~SimRegisterPort() {
  if (camera_) camera_->Detach();
}

bool SimRegisterPort::AccessRegister(ULONG operation, ULONG lengthPlusOne, USHORT first, PUCHAR buffer) {
  if (!camera_ || lengthPlusOne < 1) return false;
  const bool write = (operation & 1) != 0;
  host::usb::SetupPacket setup;
  setup.bmRequestType = write ? kVendorInterfaceOut : kVendorInterfaceIn;
  setup.bRequest = write ? kRegisterWrite : kRegisterRead;
  setup.wValue = first;
  setup.wIndex = 0;
  // The caller passes the length plus one: 2 means one data byte, 1 means none.
  setup.wLength = uint16_t(lengthPlusOne - 1);
  host::usb::TransferId id;
  {
    std::lock_guard lock(mutex_);
    id = nextId_++;
    // Ids start at 1, so 0 matches no request.
    completedId_ = 0;
  }
  camera_->SubmitControl(id, setup, buffer);
  for (int runs = 0; runs < kMaxTimerRuns; ++runs) {
    std::function<void()> work;
    {
      std::lock_guard lock(mutex_);
      if (completedId_ == id || timers_.empty()) break;
      auto next = timers_.begin();
      // A timer set for a time already past must not turn the clock back.
      now_ = std::max(now_, next->first);
      work = std::move(next->second);
      timers_.erase(next);
    }
    work();
  }
  bool completed;
  bool ok;
  {
    std::lock_guard lock(mutex_);
    completed = completedId_ == id;
    ok = completedResult_ == host::usb::TransferResult::Ok;
    if (completed && first == kBusControlRegister) now_ += kBusPause;
  }
  if (!completed) {
    // The buffer belongs to the caller, so the request must not stay pending after the return.
    camera_->Cancel(id);
    return false;
  }
  return ok;
}

void SimRegisterPort::Complete(host::usb::TransferId id, host::usb::TransferResult result, uint32_t) {
  std::lock_guard lock(mutex_);
  completedId_ = id;
  completedResult_ = result;
}

void SimRegisterPort::CallAt(int64_t time, std::function<void()> work) {
  std::lock_guard lock(mutex_);
  timers_.emplace(time, std::move(work));
}

}  // namespace service_mode_test
