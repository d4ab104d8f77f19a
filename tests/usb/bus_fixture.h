// A bus with the scripted camera on it, on the auto-advancing clock, and the steps a driver takes
// to configure it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "driver/platform/usb.h"
#include "host/kernel/clock.h"
#include "host/usb/bus.h"
#include "tests/usb/scripted_usb_device.h"
#include "tests/usb/urb_client.h"

namespace orbcam_test {

// The configuration as the driver holds it after selecting it.
struct Configuration {
  std::vector<uint8_t> descriptor;
  PURB urb = nullptr;  // from USBD_CreateConfigurationRequestEx
  PUSBD_INTERFACE_INFORMATION interface0 = nullptr;
  ~Configuration() {
    if (urb != nullptr) ExFreePool(urb);
  }
  USBD_CONFIGURATION_HANDLE Handle() const { return urb->UrbSelectConfiguration.ConfigurationHandle; }
  USBD_PIPE_INFORMATION& Pipe(int index) const {
    PUSBD_PIPE_INFORMATION pipes = interface0->Pipes;  // NumberOfPipes records
    return pipes[index];
  }
};

class BusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host::SetClockMode(host::ClockMode::AutoAdvance);
    device = std::make_unique<ScriptedUsbDevice>();
  }
  void TearDown() override {
    bus.reset();
    device.reset();
    host::SetClockMode(host::ClockMode::RealTime);
  }
  void Plug(host::usb::BusOptions options = {}) { bus = std::make_unique<host::usb::Bus>(*device, options); }
  PDEVICE_OBJECT Lower() const { return bus->LowerDeviceObject(); }

  // Reads the whole configuration descriptor, selects it with interface 0 at alternate setting 0.
  NTSTATUS Configure(Configuration& config);
  NTSTATUS ReadDescriptor(uint8_t type, void* buffer, uint32_t length, uint32_t* moved = nullptr);
  // Selects `alternate` on interface 0, copying the returned information into `config`.
  NTSTATUS SelectAlternate(Configuration& config, uint8_t alternate, USBD_STATUS* usbd = nullptr);
  NTSTATUS PipeRequest(USHORT function, USBD_PIPE_HANDLE pipe);

  std::unique_ptr<ScriptedUsbDevice> device;
  std::unique_ptr<host::usb::Bus> bus;
};

}  // namespace orbcam_test
