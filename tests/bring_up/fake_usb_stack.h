// A scripted USB stack below the camera: a device object whose internal device-control dispatch
// answers the camera's request blocks directly, so that tests can hand it descriptors and answers
// no well-behaved bus would produce (lying lengths, bogus interface information, requests that
// never complete).
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "driver/platform/usb.h"

namespace bring_up {

class FakeUsbStack {
 public:
  FakeUsbStack();
  ~FakeUsbStack();
  FakeUsbStack(const FakeUsbStack&) = delete;
  FakeUsbStack& operator=(const FakeUsbStack&) = delete;

  PDEVICE_OBJECT Lower() const { return lower_; }
  PDEVICE_OBJECT Physical() const { return physical_; }

  // A well-formed configuration: interface 0 with `alternates` settings, each with an isochronous,
  // a bulk and an interrupt IN endpoint.
  static std::vector<uint8_t> CameraConfiguration(int alternates = 2);
  static std::vector<uint8_t> CameraDeviceDescriptor(uint16_t vendorId = 0x0C45, uint16_t productId = 0x6130);

  // ---- what the device answers (set before use)
  std::vector<uint8_t> deviceDescriptor = CameraDeviceDescriptor();
  // The configuration descriptor returned by the n-th read (0-based); default: `configuration`.
  std::function<std::vector<uint8_t>(int read)> configurationForRead;
  std::vector<uint8_t> configuration = CameraConfiguration();
  // Called on a select-configuration block after the stack has filled it, to falsify it.
  std::function<void(PURB urb)> afterSelectConfiguration;
  bool failSelectInterface = false;
  // Chip identification register 0x00 as read with register 0xF1 holding 0 or 1.
  uint8_t chipIdWithModeClear = 0x12;
  uint8_t chipIdWithModeSet = 0x11;
  // The next n vendor requests are never completed until cancelled.
  int hangVendorRequests = 0;

  // ---- what the device saw
  int ConfigurationReads() const;
  std::vector<ULONG> ConfigurationReadLengths() const;
  int CancelledRequests() const;
  int PendingRequests() const;
  // Bytes moved by each vendor request, in order (direction, register, length).
  struct VendorRecord {
    bool in;
    uint16_t reg;
    ULONG length;
  };
  std::vector<VendorRecord> VendorLog() const;
  uint8_t Register(uint16_t reg) const;

  NTSTATUS Dispatch(PIRP irp);
  void Cancelled(PIRP irp);

 private:
  NTSTATUS Complete(PIRP irp, NTSTATUS status, USBD_STATUS usbStatus);
  NTSTATUS Pend(PIRP irp);

  PDRIVER_OBJECT driver_;
  PDEVICE_OBJECT lower_;
  PDEVICE_OBJECT physical_;

  mutable std::mutex mutex_;
  std::vector<ULONG> configReadLengths_;
  int cancelled_ = 0;
  std::vector<PIRP> pending_;
  std::vector<VendorRecord> vendorLog_;
  uint8_t registers_[256] = {};
  int pipeHandles_ = 0;
};

}  // namespace bring_up
