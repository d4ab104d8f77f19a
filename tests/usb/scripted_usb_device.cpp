/*
 * Plays the camera's side of the bus for tests. Set-up calls store scripts and settings; a Submit
 * call passes its id and a closure to Later, and once the latency is over the closure fills the
 * caller's buffer and hands the outcome to Report, which completes it on the port. pending_
 * decides between completion and Cancel: whichever removes the id first ends the transfer. mutex_
 * covers the shared state but is released before the port is called.
 */
#include "tests/usb/scripted_usb_device.h"

#include <algorithm>
#include <cstring>

#include "host/kernel/clock.h"

namespace orbcam_test {

using host::usb::IsoPacket;
using host::usb::SetupPacket;
using host::usb::TransferId;
using host::usb::TransferResult;

// Vendor 0x0C45, product 0x6120 and release 0x0100, low byte first, are the values the constructor
// also puts into the hardware ids.
std::vector<uint8_t> CameraDeviceDescriptor() {
  return {18, 1, 0x10, 0x01, 0, 0, 0, 8, 0x45, 0x0C, 0x20, 0x61, 0x00, 0x01, 0, 0, 0, 1};
}

std::vector<uint8_t> CameraConfigDescriptor() {
  std::vector<uint8_t> d = {9, 2, 0, 0, 1, 1, 0, 0x80, 250};
  const uint16_t isoSizes[] = {0, 128, 512, 1023};
  for (uint8_t alt = 0; alt < 4; ++alt) {
    const uint8_t iface[] = {9, 4, 0, alt, 3, 0xFF, 0, 0, 0};
    d.insert(d.end(), iface, iface + 9);
    const uint16_t iso = isoSizes[alt];
    // The packet size goes low byte first: 1023 is 0x3FF and becomes 0xFF, 0x03.
    const uint8_t endpoints[] = {7, 5, 0x81, 0x01, static_cast<uint8_t>(iso & 0xFF), static_cast<uint8_t>(iso >> 8), 1,
                                 7, 5, 0x82, 0x02, 64, 0, 0,
                                 7, 5, 0x83, 0x03, 1, 0, 10};
    d.insert(d.end(), endpoints, endpoints + sizeof endpoints);
  }
  // The total is known only now, so the header's two zero bytes are filled in last: 9 + 4 * (9 +
  // 21) = 129, stored as 0x81, 0x00.
  d[2] = static_cast<uint8_t>(d.size() & 0xFF);
  d[3] = static_cast<uint8_t>(d.size() >> 8);
  return d;
}

ScriptedUsbDevice::ScriptedUsbDevice()
    : device_(CameraDeviceDescriptor()),
      config_(CameraConfigDescriptor()),
      hardwareIds_{u"USB\\VID_0C45&PID_6120&REV_0100", u"USB\\VID_0C45&PID_6120"},
      latency_(host::kMillisecond) {}

void ScriptedUsbDevice::SetConfigDescriptor(std::vector<uint8_t> bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  config_ = std::move(bytes);
}
void ScriptedUsbDevice::SetHardwareIds(std::vector<std::u16string> ids) {
  std::lock_guard<std::mutex> lock(mutex_);
  hardwareIds_ = std::move(ids);
}
void ScriptedUsbDevice::SetLatency(int64_t latency) {
  std::lock_guard<std::mutex> lock(mutex_);
  latency_ = latency;
}
void ScriptedUsbDevice::SetHang(uint8_t endpoint, bool hang) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (hang)
    hanging_.insert(endpoint);
  else
    hanging_.erase(endpoint);
}
void ScriptedUsbDevice::SetStallAlternate(uint8_t alternate) {
  std::lock_guard<std::mutex> lock(mutex_);
  stallAlternate_ = alternate;
}
void ScriptedUsbDevice::SetReportExtra(uint32_t extra) {
  std::lock_guard<std::mutex> lock(mutex_);
  reportExtra_ = extra;
}
void ScriptedUsbDevice::SetRegister(uint16_t address, uint8_t value) {
  std::lock_guard<std::mutex> lock(mutex_);
  registers_[address] = value;
}
void ScriptedUsbDevice::QueueIso(IsoScript script) {
  std::lock_guard<std::mutex> lock(mutex_);
  iso_.push_back(std::move(script));
}
void ScriptedUsbDevice::QueueBulk(uint8_t endpoint, BulkScript script) {
  std::lock_guard<std::mutex> lock(mutex_);
  bulk_[endpoint].push_back(std::move(script));
}

std::vector<SetupPacket> ScriptedUsbDevice::Setups() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return setups_;
}
std::vector<std::vector<uint8_t>> ScriptedUsbDevice::OutData() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return outData_;
}
std::vector<TransferId> ScriptedUsbDevice::Cancelled() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return cancelled_;
}
size_t ScriptedUsbDevice::Pending() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return pending_.size();
}
uint8_t ScriptedUsbDevice::Register(uint16_t address) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = registers_.find(address);
  return it == registers_.end() ? 0 : it->second;
}
bool ScriptedUsbDevice::Attached() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return port_ != nullptr;
}

void ScriptedUsbDevice::Attach(host::usb::BusPort* port) {
  std::lock_guard<std::mutex> lock(mutex_);
  port_ = port;
}
void ScriptedUsbDevice::Detach() {
  std::lock_guard<std::mutex> lock(mutex_);
  port_ = nullptr;
}
std::vector<std::u16string> ScriptedUsbDevice::HardwareIds() {
  std::lock_guard<std::mutex> lock(mutex_);
  return hardwareIds_;
}

// The caller holds mutex_. Only the first taker of an id gets true, so the timed work and Cancel
// cannot both end one transfer.
bool ScriptedUsbDevice::TakePendingLocked(TransferId id) { return pending_.erase(id) != 0; }

// Hang state, port and due time are read at submission; a later SetHang or SetLatency does not
// change a transfer already under way.
void ScriptedUsbDevice::Later(TransferId id, uint8_t endpoint, std::function<void()> finish) {
  host::usb::BusPort* port;
  int64_t when;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    pending_.insert(id);
    if (hanging_.count(endpoint) != 0) return;  // never answers; only Cancel ends it
    port = port_;
    when = host::Now() + latency_;
  }
  // Without a port nothing is scheduled, and the id stays in pending_ until Cancel takes it.
  if (port == nullptr) return;
  // The buffers are touched only in the timed work, and only while the transfer is still ours.
  port->CallAt(when, [this, id, finish = std::move(finish)] {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!TakePendingLocked(id)) return;
    }
    // Runs unlocked because the closures take mutex_ themselves, and one thread cannot lock a
    // std::mutex twice.
    finish();
  });
}

void ScriptedUsbDevice::SubmitControl(TransferId id, const SetupPacket& setup, uint8_t* data) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Logged at submission, so a request that hangs or is cancelled still shows up in Setups.
    setups_.push_back(setup);
    if (!setup.IsIn()) outData_.emplace_back(data, data + setup.wLength);
  }
  Later(id, 0, [this, id, setup, data] {
    std::vector<uint8_t> answer;
    TransferResult result = TransferResult::Ok;
    uint32_t extra = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      const uint8_t type = setup.bmRequestType & 0x60;
      if (setup.bmRequestType == 0x80 && setup.bRequest == 6) {
        // The high byte of wValue selects the descriptor type; the index in the low byte is
        // ignored.
        const uint8_t kind = setup.wValue >> 8;
        if (kind == 1) answer = device_;
        else if (kind == 2) answer = config_;
        else result = TransferResult::Stall;
        extra = reportExtra_;
      } else if (setup.bmRequestType == 0x01 && setup.bRequest == 11) {
        // stallAlternate_ starts at -1, which no wValue equals, so by default no alternate setting
        // stalls.
        if (setup.wValue == stallAlternate_) result = TransferResult::Stall;
      } else if (type == 0x40 && setup.bRequest == 0x00 && setup.IsIn()) {
        for (uint16_t i = 0; i < setup.wLength; ++i) {
          // The cast wraps the address: two bytes read from 0xFFFF come from 0xFFFF and 0x0000. A
          // register never written reads as 0.
          auto it = registers_.find(static_cast<uint16_t>(setup.wValue + i));
          answer.push_back(it == registers_.end() ? 0 : it->second);
        }
        extra = reportExtra_;
      } else if (type == 0x40 && setup.bRequest == 0x08 && !setup.IsIn()) {
        for (uint16_t i = 0; i < setup.wLength; ++i) registers_[static_cast<uint16_t>(setup.wValue + i)] = data[i];
      }
    }
    uint32_t moved = setup.wLength;
    if (setup.IsIn()) {
      // A short wLength cuts the answer: asking 9 bytes of the 129-byte configuration copies 9,
      // asking 255 copies 129. With reportExtra_ at 4 the first case reports 13, though only 9
      // were written.
      moved = static_cast<uint32_t>(std::min<size_t>(answer.size(), setup.wLength));
      if (moved > 0) std::memcpy(data, answer.data(), moved);
    }
    if (result != TransferResult::Ok) moved = 0;
    Report(id, result, moved + extra);
  });
}

void ScriptedUsbDevice::SubmitIsochronousIn(TransferId id, uint8_t endpoint, uint8_t* buffer, IsoPacket* packets,
                                            uint32_t packetCount) {
  Later(id, endpoint, [this, id, buffer, packets, packetCount] {
    IsoScript script;
    {
      // Scripts are taken at completion, so a cancelled or hung transfer uses none up. One queue
      // serves all isochronous endpoints; when it is empty, the default script fills every packet
      // and reports Ok.
      std::lock_guard<std::mutex> lock(mutex_);
      if (!iso_.empty()) {
        script = std::move(iso_.front());
        iso_.pop_front();
      }
    }
    for (uint32_t i = 0; i < packetCount; ++i) {
      IsoPacket& p = packets[i];
      const uint32_t wanted = i < script.lengths.size() ? script.lengths[i] : p.length;
      // A scripted length of 1100 for a 1023-byte packet writes 1023 bytes, yet actualLength
      // becomes 1100.
      const uint32_t filled = std::min(wanted, p.length);
      // Each packet's bytes carry its number, so a test sees where they landed.
      std::memset(buffer + p.offset, static_cast<int>(0xA0 + i), filled);
      p.actualLength = wanted;  // may claim more than the room
      p.result = i < script.results.size() ? script.results[i] : TransferResult::Ok;
    }
    Report(id, script.transfer, 0);
  });
}

void ScriptedUsbDevice::SubmitBulkIn(TransferId id, uint8_t endpoint, uint8_t* buffer, uint32_t length) {
  Later(id, endpoint, [this, id, endpoint, buffer, length] {
    BulkScript script;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Each endpoint has its own queue; an empty one yields the default script, a zero-byte Ok.
      auto& queue = bulk_[endpoint];
      if (!queue.empty()) {
        script = std::move(queue.front());
        queue.pop_front();
      }
    }
    const uint32_t copied = std::min<uint32_t>(static_cast<uint32_t>(script.data.size()), length);
    if (copied > 0) std::memcpy(buffer, script.data.data(), copied);
    // UINT32_MAX means no override: 100 scripted bytes for a 64-byte buffer then report 64, the
    // amount copied.
    const uint32_t reported = script.reportedLength != UINT32_MAX ? script.reportedLength : copied;
    Report(id, script.result, reported);
  });
}

void ScriptedUsbDevice::Report(TransferId id, TransferResult result, uint32_t length) {
  host::usb::BusPort* port;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Read anew, since Detach may have come after the transfer was scheduled; its completion is
    // then dropped.
    port = port_;
  }
  if (port != nullptr) port->Complete(id, result, length);
}

void ScriptedUsbDevice::Cancel(TransferId id) {
  std::lock_guard<std::mutex> lock(mutex_);
  // An id that is already completed, already cancelled or unknown is ignored. Nothing is reported
  // to the port from here.
  if (TakePendingLocked(id)) cancelled_.push_back(id);
}

}  // namespace orbcam_test
