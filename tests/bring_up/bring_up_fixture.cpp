/*
 * Gives each bring-up test a private registry in a temporary directory, a clock that does not
 * wait, and a check that the driver returns its pool memory. Setup installs the store as the
 * process registry and notes the pool count; teardown compares the count and undoes the rest.
 * Tests read stored values back through small lookup helpers. A hosted camera stacks simulator,
 * USB bus and stream device, and free functions supply its configuration and list the register
 * writes it received.
 */
#include "tests/bring_up/bring_up_fixture.h"

#include <stdlib.h>

#include <filesystem>

#include "driver/core/device_lifecycle.h"
#include "driver/platform/kernel.h"
#include "host/kernel/clock.h"
#include "host/kernel/pool_stats.h"
#include "host/kernel/threads.h"
#include "host/registry/install_data.h"
#include "host/registry/process_registry.h"

namespace bring_up {

const char kProductKey[] =
    "\\Registry\\MACHINE\\System\\CurrentControlSet\\Hardware Profiles\\Current\\Software\\KESTREL\\ORB700";
const char kDefaultSettingsKey[] =
    "\\Registry\\MACHINE\\System\\CurrentControlSet\\Hardware Profiles\\Current\\Software\\KESTREL\\ORB700\\"
    "DefaultSettings";

std::string SensorKey(const char* sensor) { return std::string(kDefaultSettingsKey) + "\\" + sensor; }

// The number must be a single digit, since it is added to the character '0': 3 gives the ending
// \0003. The settings key below ends its class path the same way, so equal numbers refer to the
// same device.
std::u16string DriverKeyName(int n) {
  return u"{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}\\000" + std::u16string(1, static_cast<char16_t>(u'0' + n));
}

std::string DeviceSettingsKey(int n) {
  return "\\Registry\\MACHINE\\System\\CurrentControlSet\\Control\\Class\\{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}\\000" +
         std::to_string(n) + "\\Settings";
}

void BringUpTest::SetUp() {
  host::SetClockMode(host::ClockMode::AutoAdvance);
  char pattern[] = "/tmp/bring_up_XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  tempDir_ = pattern;
  std::string message;
  ASSERT_EQ(host::OpenInstalledStore(tempDir_ + "/registry.db", &store_, &message), STATUS_SUCCESS) << message;
  host::SetProcessRegistry(store_.get());
  ResetLifecycleCounters();
  poolBaseline_ = host::GetPoolCounts(ORB_POOL_TAG).outstandingBlocks;
}

void BringUpTest::TearDown() {
  // Driver threads may still hold pool blocks, so they have to finish before the count is
  // compared.
  host::WaitForSystemThreads();
  EXPECT_EQ(host::GetPoolCounts(ORB_POOL_TAG).outstandingBlocks, poolBaseline_) << "driver pool blocks leaked";
  host::ClearPoolFailureFilter();
  // The process registry is a plain pointer into the store, so it is cleared before the store is
  // released. The directory goes last, once the database is closed.
  host::SetProcessRegistry(nullptr);
  store_.reset();
  std::error_code ignored;
  std::filesystem::remove_all(tempDir_, ignored);
  host::SetClockMode(host::ClockMode::RealTime);
}

// A missing value and one that is not a DWORD both give an empty result; use the plain existence
// check to tell them apart.
std::optional<ULONG> BringUpTest::Dword(const std::string& key, const std::string& name) {
  host::RegistryValue value;
  if (!NT_SUCCESS(store_->GetValue(key, name, &value))) return std::nullopt;
  ULONG dword = 0;
  if (!value.GetDword(&dword)) return std::nullopt;
  return dword;
}

std::optional<std::string> BringUpTest::String(const std::string& key, const std::string& name) {
  host::RegistryValue value;
  if (!NT_SUCCESS(store_->GetValue(key, name, &value)) || !value.IsString()) return std::nullopt;
  return std::string(value.Text());
}

bool BringUpTest::HasValue(const std::string& key, const std::string& name) {
  host::RegistryValue value;
  return NT_SUCCESS(store_->GetValue(key, name, &value));
}

HostedCamera::HostedCamera(host::stream::StreamDriver& driver, const sim::SimConfig& config, int deviceNumber) {
  std::string error;
  sim = sim::SimCamera::Create(config, &error);
  if (!sim) {
    ADD_FAILURE() << error;
    return;
  }
  host::usb::BusOptions options;
  options.driverKeyName = DriverKeyName(deviceNumber);
  bus = std::make_unique<host::usb::Bus>(*sim, options);
  device = std::make_unique<host::stream::DeviceHandle>(
      driver, host::stream::DeviceStack{bus->LowerDeviceObject(), bus->PhysicalDeviceObject()});
}

HostedCamera::~HostedCamera() {
  // Taken down from the top: the device uses the bus's device objects and the bus refers to the
  // simulator. After a failed creation all three are null and the resets do nothing.
  device.reset();
  bus.reset();
  sim.reset();
}

sim::SimConfig SimFor(sim::SensorKind sensor, int variant) {
  // Sensor index: default camera, non-QX30 product (install/orbcam.reg).
  constexpr uint16_t kProducts[7][2] = {{0x6122, 0x6130}, {0x6123, 0x6131}, {0x612A, 0x6132}, {0x6120, 0x6133},
                                        {0x6128, 0x6134}, {0x612C, 0x6135}, {0x612F, 0x6136}};
  sim::SimConfig config;
  config.sensor = sensor;
  config.variant = variant;
  config.vendorId = 0x0C45;
  // Only variant 4 takes the second column. The first row gives product 0x6130 for it and 0x6122
  // for any other variant.
  config.productId = kProducts[static_cast<int>(sensor)][variant == 4 ? 1 : 0];
  return config;
}

// Splits each vendor write into one pair per byte, in the order sent: three bytes written at 0x12
// become entries for 0x12, 0x13 and 0x14.
std::vector<std::pair<uint16_t, uint8_t>> RegisterWrites(const sim::SimCamera& camera) {
  std::vector<std::pair<uint16_t, uint8_t>> writes;
  for (const sim::ControlRecord& record : camera.ControlLog())
    if (!record.IsIn() && (record.bmRequestType & 0x60) == 0x40 && record.bRequest == 0x08)
      for (size_t i = 0; i < record.data.size(); ++i)
        writes.emplace_back(static_cast<uint16_t>(record.wValue + i), record.data[i]);
  return writes;
}

}  // namespace bring_up
