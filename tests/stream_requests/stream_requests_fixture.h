// A started simulated OV7630 camera hosted by the stream class, with helpers for the stream's
// formats and the device properties.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "driver/core/camera_adapter.h"
#include "driver/usb/usb_camera.h"
#include "host/stream/device_handle.h"
#include "tests/bring_up/bring_up_fixture.h"

extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath);

namespace stream_requests {

// The open format of a data range table entry (0..7 RGB24, 8..15 I420), as an application sends it.
KS_DATAFORMAT_VIDEOINFOHEADER FormatOf(ULONG entry);
// Table entries of the built-in offer.
constexpr ULONG kRgb640x480 = 5;
constexpr ULONG kRgb320x240 = 3;
constexpr ULONG kI420_320x240 = 11;

class StreamRequestsTest : public bring_up::BringUpTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  host::stream::DeviceHandle& Device() { return *hosted_->device; }
  CameraAdapter* Adapter() { return hosted_->Adapter(); }
  UsbCamera* Camera() { return hosted_->Camera(); }
  DeviceExtension* Extension() { return hosted_->Extension(); }
  sim::SimCamera& Sim() { return *hosted_->sim; }

  NTSTATUS Open(const KS_DATAFORMAT_VIDEOINFOHEADER& format, host::stream::Stream** stream);
  NTSTATUS Open(const void* format, ULONG size, host::stream::Stream** stream);

  // A device property request straight to the driver, without the class's table checks.
  host::stream::Result RawProperty(bool get, const GUID& set, ULONG id, std::vector<uint8_t>& data);
  // A processing-amplifier style property (40 bytes) through the class.
  NTSTATUS SetControl(const GUID& set, ULONG id, LONG value);
  std::optional<LONG> GetControl(const GUID& set, ULONG id);

  host::stream::StreamDriver driver_{::DriverEntry};
  std::unique_ptr<bring_up::HostedCamera> hosted_;
};

}  // namespace stream_requests
