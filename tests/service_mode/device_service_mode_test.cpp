// The service mode of a whole device: the driver hosted by the stream class on a simulated camera
// creates its command channel at initialization only when the sensor's defaults set
// "APInterfaceEnable", and ends it at uninitialization.
#include <gtest/gtest.h>

#include <memory>

#include "apps/orbcam/service_client.h"
#include "driver/core/device_extension.h"
#include "driver/core/device_lifecycle.h"
#include "driver/core/registry_command_channel.h"
#include "driver/core/stream_class_entry.h"
#include "host/kernel/clock.h"
#include "host/kernel/pool_stats.h"
#include "host/kernel/threads.h"
#include "host/registry/install_data.h"
#include "host/registry/process_registry.h"
#include "host/stream/device_handle.h"
#include "host/stream/stream_driver.h"
#include "host/usb/bus.h"
#include "sim/sim_camera.h"
#include "tests/registry/temp_folder.h"

namespace service_mode_test {
namespace {

class DeviceServiceModeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host::SetClockMode(host::ClockMode::AutoAdvance);
    std::string message;
    ASSERT_EQ(host::OpenInstalledStore(folder_ / "registry.db", &store_, &message), STATUS_SUCCESS) << message;
    // The registry is handed over as a bare pointer while the fixture keeps ownership, so TearDown
    // has to withdraw it before store_ is destroyed.
    host::SetProcessRegistry(store_.get());
    ResetLifecycleCounters();
    poolBaseline_ = host::GetPoolCounts(ORB_POOL_TAG).outstandingBlocks;
  }
  void TearDown() override {
    // A thread that is still ending may hold pool blocks, so the count is compared only once all
    // system threads are gone.
    host::WaitForSystemThreads();
    EXPECT_EQ(host::GetPoolCounts(ORB_POOL_TAG).outstandingBlocks, poolBaseline_) << "pool blocks left behind";
    host::SetProcessRegistry(nullptr);
    host::SetClockMode(host::ClockMode::RealTime);
  }

  // Returns nothing both for a missing value and for one of another type, so a comparison with a
  // number fails in either case.
  std::optional<ULONG> Dword(const std::string& key, const char* name) {
    host::RegistryValue value;
    ULONG dword = 0;
    if (!NT_SUCCESS(store_->GetValue(key, name, &value)) || !value.GetDword(&dword)) return std::nullopt;
    return dword;
  }

  orbcam_test::TempFolder folder_;
  std::unique_ptr<host::RegistryStore> store_;
  int64_t poolBaseline_ = 0;
};

TEST_F(DeviceServiceModeTest, ChannelOnlyWhenTheDefaultsEnableIt) {
  for (ULONG enable : {0u, 1u}) {
    SCOPED_TRACE(enable);
    // Has to come before the device starts, because the driver reads the setting during
    // initialization. Both passes use the same store.
    ASSERT_EQ(store_->SetDword(orbcam::SensorDefaultsKey("OV7630"), "APInterfaceEnable", enable), STATUS_SUCCESS);
    sim::SimConfig config;
    config.eeprom = sim::EepromContent::Defects;
    config.defectCount = 2;
    std::string error;
    std::unique_ptr<sim::SimCamera> camera = sim::SimCamera::Create(config, &error);
    ASSERT_NE(camera, nullptr) << error;
    auto bus = std::make_unique<host::usb::Bus>(*camera);
    auto driver = std::make_unique<host::stream::StreamDriver>(DriverEntry);
    ASSERT_TRUE(driver->Loaded());
    auto device = std::make_unique<host::stream::DeviceHandle>(
        *driver, host::stream::DeviceStack{bus->LowerDeviceObject(), bus->PhysicalDeviceObject()});
    ASSERT_EQ(device->Start(), STATUS_SUCCESS);
    auto* extension = static_cast<DeviceExtension*>(device->Extension());
    EXPECT_EQ(extension->apInterfaceEnable, enable);
    EXPECT_EQ(extension->commandChannel != nullptr, enable != 0);

    std::string key, why;
    ASSERT_TRUE(orbcam::FindDeviceSettingsKey(*store_, &key, &why)) << why;
    store_->DeleteValue(key, "CMDResult");  // none yet, or the first pass's
    ASSERT_EQ(store_->SetDword(key, "CMD", CommandReadId), STATUS_SUCCESS);
    ASSERT_EQ(store_->SetDword(key, "CMDStatus", kCommandRequested), STATUS_SUCCESS);
    // Time for several polls: enough for a channel to answer, and enough to show that without one
    // the request stays untouched.
    host::SleepFor(host::kSecond);
    if (enable != 0) {
      EXPECT_EQ(Dword(key, "CMDStatus"), kCommandIdle);
      EXPECT_EQ(Dword(key, "CMDResult"), kCommandSucceeded);
      host::RegistryValue data;
      ASSERT_EQ(store_->GetValue(key, "Data", &data), STATUS_SUCCESS);
      // Four header bytes and the four id bytes.
      EXPECT_EQ(data.data.size(), 8u);
    } else {
      EXPECT_EQ(Dword(key, "CMDStatus"), kCommandRequested) << "nobody takes the command up";
      EXPECT_FALSE(Dword(key, "CMDResult"));
    }
    // The pass without a channel leaves its request pending. If it stayed, the channel of the
    // second pass could take it up as soon as it starts.
    ASSERT_EQ(store_->SetDword(key, "CMDStatus", kCommandIdle), STATUS_SUCCESS);

    // Teardown runs from the user to the used: the device with its channel thread first, then the
    // bus, which was built on the camera, then the camera. The driver object goes last, as the
    // device was created from it.
    device.reset();  // uninitialize: the channel's thread ends with the device
    host::WaitForSystemThreads();
    EXPECT_EQ(host::LiveSystemThreads(), 0);
    bus.reset();
    camera.reset();
    driver.reset();
  }
}

}  // namespace
}  // namespace service_mode_test
