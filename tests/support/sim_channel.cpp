/*
 * Turns register accesses into control transfers to a simulated camera and waits for them without
 * real time passing. AccessRegister submits a transfer, then runs the camera's timed work and
 * moves a virtual clock along until the result is there. The camera answers through Complete and
 * CallAt, which fill the maps that AccessRegister reads under mutex_.
 */
#include "tests/support/sim_channel.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace testsupport {
namespace {

constexpr uint8_t kVendorInterfaceOut = 0x41;
constexpr uint8_t kVendorInterfaceIn = 0xC1;
constexpr uint8_t kRegisterWrite = 0x08;
constexpr uint8_t kRegisterRead = 0x00;
constexpr uint16_t kBusControlRegister = 0x08;
constexpr int64_t kBusPause = 10'000;  // 1 ms in 100-ns units
// A camera that never completes a request still lets the test end.
constexpr int kMaxTimerRuns = 100'000;

}  // namespace

SimChannel::SimChannel(sim::SimConfig config) {
  auto now = now_;
  config.clock = [now] { return now->load(); };
  std::string error;
  camera_ = sim::SimCamera::Create(config, &error);
  if (!camera_) {
    ADD_FAILURE() << "simulated camera: " << error;
    return;
  }
  camera_->Attach(this);
}

SimChannel::~SimChannel() {
  if (camera_) camera_->Detach();
}

// Bit 0 of the operation selects a write, and a lengthPlusOne of 9 means 8 bytes. A short transfer
// counts as failure.
bool SimChannel::AccessRegister(ULONG operation, ULONG lengthPlusOne, USHORT first, PUCHAR buffer) {
  if (!camera_ || lengthPlusOne == 0) return false;
  const bool write = (operation & 1) != 0;
  host::usb::SetupPacket setup;
  setup.bmRequestType = write ? kVendorInterfaceOut : kVendorInterfaceIn;
  setup.bRequest = write ? kRegisterWrite : kRegisterRead;
  setup.wValue = first;
  setup.wIndex = 0;
  setup.wLength = static_cast<uint16_t>(lengthPlusOne - 1);
  host::usb::TransferId id;
  {
    // The lock covers only the id, as the camera's callbacks take the same mutex.
    std::lock_guard lock(mutex_);
    id = nextId_++;
  }
  camera_->SubmitControl(id, setup, buffer);
  // Run the camera's timed work in time order until the transfer completes.
  for (int runs = 0; runs < kMaxTimerRuns; ++runs) {
    std::function<void()> work;
    {
      std::lock_guard lock(mutex_);
      if (done_.count(id) != 0 || timers_.empty()) break;
      auto next = timers_.begin();
      // The clock never goes back: overdue work runs at the current time.
      if (next->first > now_->load()) now_->store(next->first);
      // Taken out of the map before it runs, because the work may schedule more.
      work = std::move(next->second);
      timers_.erase(next);
    }
    work();
  }
  std::optional<Completion> c;
  {
    std::lock_guard lock(mutex_);
    if (auto it = done_.find(id); it != done_.end()) {
      c = it->second;
      done_.erase(it);
    }
  }
  if (!c) {
    camera_->Cancel(id);
    std::lock_guard lock(mutex_);
    done_.erase(id);  // the cancel's completion
    return false;
  }
  // Applies to reads and writes of this register alike, even failed ones, once the transfer has
  // completed.
  if (first == kBusControlRegister) now_->fetch_add(kBusPause);
  return c->result == host::usb::TransferResult::Ok && c->actual == setup.wLength;
}

void SimChannel::Complete(host::usb::TransferId id, host::usb::TransferResult result, uint32_t actualLength) {
  std::lock_guard lock(mutex_);
  done_[id] = {result, actualLength};
}

void SimChannel::CallAt(int64_t time, std::function<void()> work) {
  std::lock_guard lock(mutex_);
  timers_.emplace(time, std::move(work));
}
// Returns the register requests since the last call. Clearing also discards the other control
// requests that were filtered out.
std::vector<RegisterAccess> SimChannel::TakeLog() {
  std::vector<RegisterAccess> out;
  if (!camera_) return out;
  for (const sim::ControlRecord& r : camera_->ControlLog()) {
    const bool vendorWrite = r.bmRequestType == kVendorInterfaceOut && r.bRequest == kRegisterWrite;
    const bool vendorRead = r.bmRequestType == kVendorInterfaceIn && r.bRequest == kRegisterRead;
    if (vendorWrite || vendorRead) out.push_back({vendorWrite, r.wValue, r.data});
  }
  camera_->ClearLogs();
  return out;
}

}  // namespace testsupport
