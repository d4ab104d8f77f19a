// What the driver-facing fuzz targets share: the input read as a stream of choices, and a simulated
// camera plugged into its own bus and hosted by the stream class, over a registry held in memory and
// filled from the installation data, with the auto-advancing clock. Each input builds its own device
// and registry, so that every finding replays from the input alone; when the device is gone the
// pool must hold nothing under the driver's tag.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "driver/core/device_extension.h"
#include "driver/usb/usb_camera.h"
#include "host/registry/registry_store.h"
#include "host/stream/device_handle.h"
#include "host/usb/bus.h"
#include "sim/sim_camera.h"

extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath);

namespace fuzzhost {

// The input as choices; past its end every choice is 0.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool Empty() const { return at_ >= size_; }
  size_t Left() const { return Empty() ? 0 : size_ - at_; }
  uint8_t Byte() { return Empty() ? 0 : data_[at_++]; }
  uint16_t Word() { return static_cast<uint16_t>(Byte() | (Byte() << 8)); }
  uint32_t Dword() { return Word() | (static_cast<uint32_t>(Word()) << 16); }
  // `count` bytes (fewer when the input ends first).
  std::vector<uint8_t> Bytes(size_t count);
  // A size: mostly small, sometimes up to 64 KiB.
  uint32_t Size();

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

// The registry of one input: in memory, filled from the installation data, and the one the driver's
// registry calls reach while it lives.
class Registry {
 public:
  Registry();
  ~Registry();
  host::RegistryStore& Store() { return *store_; }

 private:
  std::unique_ptr<host::RegistryStore> store_;
};

// The product key, the sensors' defaults keys and a device's Settings key, as the driver names them.
extern const char kProductKey[];
std::string SensorKey(sim::SensorKind sensor);
// Devices are numbered 0..99: the class key's instance "00nn" names their Settings key.
std::string DeviceSettingsKey(int device);
std::u16string DriverKeyName(int device);

// A simulated camera of `sensor` with the USB identifiers the installation lists for it.
sim::SimConfig CameraOf(sim::SensorKind sensor);

// A camera plugged in and hosted; Start() runs what the class does when the device appears.
class HostedDevice {
 public:
  HostedDevice(const sim::SimConfig& config, int deviceNumber);
  // Uninitializes the device, unplugs it, waits for the driver's threads and checks the pool.
  ~HostedDevice();

  NTSTATUS Start() {
    started_ = true;
    return device->Start();
  }
  DeviceExtension* Extension() { return static_cast<DeviceExtension*>(device->Extension()); }
  UsbCamera* Camera() { return Extension()->camera; }

  std::unique_ptr<sim::SimCamera> sim;
  std::unique_ptr<host::usb::Bus> bus;
  std::unique_ptr<host::stream::DeviceHandle> device;

 private:
  int64_t poolBaseline_ = 0;
  bool started_ = false;
};

}  // namespace fuzzhost

namespace fuzzhost {

// The driver, loaded once per process.
host::stream::StreamDriver& Driver();

// A started camera of `sensor` (device number: the sensor's index) that lives as long as the process, over a registry of its own (all
// such cameras share it). Starting one costs far more than a request, so targets that only talk to
// a running device keep it between inputs; each input leaves it as it found it (no stream open).
HostedDevice& Shared(sim::SensorKind sensor);
// The registry those cameras share.
host::RegistryStore& SharedRegistry();

// The open format of a data range table entry, as an application sends it.
KS_DATAFORMAT_VIDEOINFOHEADER FormatOf(ULONG entry);

// One input's visit to a shared camera: the input's first byte picks the sensor (the byte's other
// bits are the target's). The visit keeps at most one stream open and closes it on leaving; a camera
// left as found holds no more of the driver's pool than before, and its simulated camera's logs
// are emptied so that they do not grow over a campaign.
class Visit {
 public:
  explicit Visit(Input& in) : Visit(in.Byte()) {}
  explicit Visit(uint8_t setup);
  ~Visit();
  Visit(const Visit&) = delete;
  Visit& operator=(const Visit&) = delete;

  uint8_t Setup() const { return setup_; }
  sim::SensorKind Sensor() const { return static_cast<sim::SensorKind>(setup_ % 7); }
  HostedDevice& Hosted() { return hosted_; }
  host::stream::DeviceHandle& Device() { return *hosted_.device; }

  // Closes the open stream (if any), then opens stream `number` on `format`; nullptr when refused.
  host::stream::Stream* Open(ULONG number, const void* format, ULONG size);
  host::stream::Stream* Open(const KS_DATAFORMAT_VIDEOINFOHEADER& format) { return Open(0, &format, sizeof format); }
  host::stream::Stream* Stream() const { return stream_; }
  void Close();

 private:
  uint8_t setup_;
  HostedDevice& hosted_;
  int64_t poolBefore_;
  host::stream::Stream* stream_ = nullptr;
};

}  // namespace fuzzhost
