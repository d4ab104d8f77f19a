// A small USB device for bus tests: standard descriptors, a vendor register file on endpoint 0,
// and isochronous and bulk answers taken from a script. Every transfer completes `latency` after
// its submission through the bus's timer queue, unless its endpoint is set to hang.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "host/usb/usb_device.h"

namespace orbcam_test {

// Interface 0 as the camera has it: alternate setting 0 with an isochronous IN endpoint of packet
// size 0, a bulk IN endpoint (64) and an interrupt IN endpoint (1, interval 10); alternate settings
// 1..3 with isochronous packet sizes 128, 512 and 1023.
std::vector<uint8_t> CameraConfigDescriptor();
std::vector<uint8_t> CameraDeviceDescriptor();

struct IsoScript {
  // Per packet, applied in order; packets beyond the list get full length and Ok.
  std::vector<uint32_t> lengths;
  std::vector<host::usb::TransferResult> results;
  host::usb::TransferResult transfer = host::usb::TransferResult::Ok;
};

struct BulkScript {
  std::vector<uint8_t> data;
  host::usb::TransferResult result = host::usb::TransferResult::Ok;
  uint32_t reportedLength = UINT32_MAX;  // what the device claims it moved; default data.size()
};

class ScriptedUsbDevice : public host::usb::UsbDevice {
 public:
  ScriptedUsbDevice();

  // ---- set-up (before or while the bus runs)
  void SetConfigDescriptor(std::vector<uint8_t> bytes);
  void SetHardwareIds(std::vector<std::u16string> ids);
  void SetLatency(int64_t latency);
  void SetHang(uint8_t endpoint, bool hang);  // 0: control transfers
  void SetStallAlternate(uint8_t alternate);  // SET_INTERFACE to it stalls
  void SetReportExtra(uint32_t extra);        // control IN reports this many bytes more than it sent
  void SetRegister(uint16_t address, uint8_t value);
  void QueueIso(IsoScript script);
  void QueueBulk(uint8_t endpoint, BulkScript script);

  // ---- what the device saw
  std::vector<host::usb::SetupPacket> Setups() const;
  std::vector<std::vector<uint8_t>> OutData() const;  // data of each OUT control transfer
  std::vector<host::usb::TransferId> Cancelled() const;
  size_t Pending() const;
  uint8_t Register(uint16_t address) const;
  bool Attached() const;

  // ---- host::usb::UsbDevice
  void Attach(host::usb::BusPort* port) override;
  void Detach() override;
  std::vector<std::u16string> HardwareIds() override;
  void SubmitControl(host::usb::TransferId id, const host::usb::SetupPacket& setup, uint8_t* data) override;
  void SubmitIsochronousIn(host::usb::TransferId id, uint8_t endpoint, uint8_t* buffer, host::usb::IsoPacket* packets,
                           uint32_t packetCount) override;
  void SubmitBulkIn(host::usb::TransferId id, uint8_t endpoint, uint8_t* buffer, uint32_t length) override;
  void Cancel(host::usb::TransferId id) override;

 private:
  // Runs `finish` after the latency unless the transfer was cancelled first.
  void Later(host::usb::TransferId id, uint8_t endpoint, std::function<void()> finish);
  bool TakePendingLocked(host::usb::TransferId id);
  void Report(host::usb::TransferId id, host::usb::TransferResult result, uint32_t length);

  mutable std::mutex mutex_;  // guards everything below; the bus calls in on its completion thread
  host::usb::BusPort* port_ = nullptr;
  std::vector<uint8_t> device_;
  std::vector<uint8_t> config_;
  std::vector<std::u16string> hardwareIds_;
  int64_t latency_;
  std::set<uint8_t> hanging_;
  int stallAlternate_ = -1;
  uint32_t reportExtra_ = 0;
  std::map<uint16_t, uint8_t> registers_;
  std::deque<IsoScript> iso_;
  std::map<uint8_t, std::deque<BulkScript>> bulk_;
  std::vector<host::usb::SetupPacket> setups_;
  std::vector<std::vector<uint8_t>> outData_;
  std::set<host::usb::TransferId> pending_;
  std::vector<host::usb::TransferId> cancelled_;
};

}  // namespace orbcam_test
