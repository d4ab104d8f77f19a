// Shared set-up of the bring-up tests: the auto-advancing host clock, a registry store of its own
// filled from the installation data, fresh driver-wide counters, and a pool balance check; and a
// simulated camera plugged into its own bus and hosted by the stream class.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "driver/core/camera_adapter.h"
#include "driver/core/device_extension.h"
#include "driver/usb/usb_camera.h"
#include "host/registry/registry_store.h"
#include "host/stream/device_handle.h"
#include "host/stream/stream_driver.h"
#include "host/usb/bus.h"
#include "sim/sim_camera.h"

namespace bring_up {

extern const char kProductKey[];            // the driver's product key, as the driver names it
extern const char kDefaultSettingsKey[];    // its DefaultSettings key
std::string SensorKey(const char* sensor);  // DefaultSettings\<sensor>
// The class key's Settings key of the device whose driver key name ends in "\\000<n>".
std::string DeviceSettingsKey(int n);
std::u16string DriverKeyName(int n);

class BringUpTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  host::RegistryStore& Registry() { return *store_; }
  std::optional<ULONG> Dword(const std::string& key, const std::string& name);
  std::optional<std::string> String(const std::string& key, const std::string& name);
  bool HasValue(const std::string& key, const std::string& name);

  std::string tempDir_;

 private:
  std::unique_ptr<host::RegistryStore> store_;
  int64_t poolBaseline_ = 0;
};

// A simulated camera on its own bus. Start() runs what the class does when the device appears:
// initialize, stream information, initialization complete.
class HostedCamera {
 public:
  HostedCamera(host::stream::StreamDriver& driver, const sim::SimConfig& config, int deviceNumber = 0);
  ~HostedCamera();

  NTSTATUS Start() { return device->Start(); }
  DeviceExtension* Extension() { return static_cast<DeviceExtension*>(device->Extension()); }
  UsbCamera* Camera() { return Extension()->camera; }
  CameraAdapter* Adapter() { return Extension()->adapter; }

  std::unique_ptr<sim::SimCamera> sim;
  std::unique_ptr<host::usb::Bus> bus;
  std::unique_ptr<host::stream::DeviceHandle> device;
};

// A simulated camera of `sensor` and bridge `variant` that identifies itself with the USB IDs the
// installation lists for that sensor: its default camera, or its non-QX30 product for variant 4.
sim::SimConfig SimFor(sim::SensorKind sensor, int variant = 0);

// The bridge register writes (vendor request 0x08) the camera saw, one entry per byte (register, value).
std::vector<std::pair<uint16_t, uint8_t>> RegisterWrites(const sim::SimCamera& camera);

}  // namespace bring_up
