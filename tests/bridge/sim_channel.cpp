/*
 * Carries one register request at a time to a simulated camera as a control transfer and returns
 * once the answer is in. The camera calls back through the port it was attached to: it queues
 * timed work under a due time and reports a finished transfer's id and result. The request loop
 * runs that work in time order until the id it waits for shows up, the queue is empty or the run
 * limit is reached.
 */
#include "tests/bridge/sim_channel.h"

#include <gtest/gtest.h>

namespace bridge_test {

namespace {
constexpr uint8_t kVendorInterfaceOut = 0x41;
constexpr uint8_t kVendorInterfaceIn = 0xC1;
constexpr uint8_t kRegisterWrite = 0x08;
constexpr uint8_t kRegisterRead = 0x00;
constexpr uint16_t kBusControlRegister = 0x08;
constexpr int64_t kBusPause = 10'000;  // 1 ms in 100-ns units
constexpr int kMaxTimerRuns = 100'000;
}  // namespace

SimChannel::SimChannel(sim::SimConfig config) {
  config.clock = [this] { return now; };
  std::string error;
  camera = sim::SimCamera::Create(config, &error);
  if (!camera) {
    ADD_FAILURE() << "simulated camera: " << error;
    return;
  }
  camera->Attach(this);
}

SimChannel::~SimChannel() {
  if (camera) camera->Detach();
}

bool SimChannel::AccessRegister(ULONG operation, ULONG lengthPlusOne, USHORT first, PUCHAR buffer) {
  if (!camera) return false;
  const bool write = (operation & 1) != 0;
  host::usb::SetupPacket setup;
  setup.bmRequestType = write ? kVendorInterfaceOut : kVendorInterfaceIn;
  setup.bRequest = write ? kRegisterWrite : kRegisterRead;
  setup.wValue = first;
  setup.wIndex = 0;
  setup.wLength = uint16_t(lengthPlusOne - 1);
  const host::usb::TransferId id = nextId++;
  // Ids start at 1, so 0 matches no request and the loop cannot take an earlier answer for this
  // one.
  completedId = 0;
  camera->SubmitControl(id, setup, buffer);
  for (int runs = 0; completedId != id && !timers.empty() && runs < kMaxTimerRuns; ++runs) {
    auto next = timers.begin();
    // A due time may already lie behind the clock; taking the larger value keeps time from running
    // backwards. The entry leaves the map before it runs, since the work may queue more.
    now = std::max(now, next->first);
    auto work = std::move(next->second);
    timers.erase(next);
    work();
  }
  if (completedId != id) {
    camera->Cancel(id);
    return false;
  }
  if (first == kBusControlRegister) now += kBusPause;
  return completedResult == host::usb::TransferResult::Ok;
}

void SimChannel::Complete(host::usb::TransferId id, host::usb::TransferResult result, uint32_t) {
  completedId = id;
  completedResult = result;
}

void SimChannel::CallAt(int64_t time, std::function<void()> work) { timers.emplace(time, std::move(work)); }

std::vector<RegisterAccess> SimChannel::TakeLog() {
  std::vector<RegisterAccess> out;
  if (!camera) return out;
  for (const sim::ControlRecord& r : camera->ControlLog()) {
    const bool vendorWrite = r.bmRequestType == kVendorInterfaceOut && r.bRequest == kRegisterWrite;
    const bool vendorRead = r.bmRequestType == kVendorInterfaceIn && r.bRequest == kRegisterRead;
    if (vendorWrite || vendorRead) out.push_back({vendorWrite, r.wValue, r.data});
  }
  camera->ClearLogs();
  return out;
}

}  // namespace bridge_test
