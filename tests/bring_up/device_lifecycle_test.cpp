// The device requests that bracket a camera's life, on simulated cameras hosted by the stream
// class: instance bookkeeping, counters, the idle and power register writes, removal and teardown.
#include "driver/core/device_lifecycle.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "driver/core/stream_catalogue.h"
#include "host/kernel/pool_stats.h"
#include "host/registry/install_data.h"
#include "tests/bring_up/bring_up_fixture.h"

// Each fixture passes this entry routine to its StreamDriver, so the tests go through the driver's
// own start-up.
extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath);

namespace bring_up {
namespace {

class DeviceLifecycleTest : public BringUpTest {
 protected:
  // Constructed with the fixture, so it exists before SetUp runs and outlives TearDown; cameras
  // held in a test's local variables are gone before either ends.
  host::stream::StreamDriver driver_{DriverEntry};

  // The number selects the device's settings key, so plugging the same number again finds what the
  // earlier camera saved there. The start is checked with EXPECT because ASSERT cannot be used in
  // a function that returns a value; the caller gets the camera even if the start failed.
  std::unique_ptr<HostedCamera> Plug(int number, sim::SimConfig config = SimFor(sim::SensorKind::Ov7630)) {
    auto camera = std::make_unique<HostedCamera>(driver_, config, number);
    EXPECT_EQ(camera->Start(), STATUS_SUCCESS);
    return camera;
  }

  // A missing value gives an empty optional, which is not equal to 0u, so expecting 0u also checks
  // that the value exists.
  std::optional<ULONG> Product(const char* name) { return Dword(kProductKey, name); }
};

// Instance numbers start at 1 while device numbers start at 0: device 0 is recorded as ii0001,
// device 1 as ii0002.
TEST_F(DeviceLifecycleTest, InstancesAreNumberedAndRecordedWhileTheDevicesLive) {
  auto a = Plug(0);
  auto b = Plug(1);
  EXPECT_EQ(a->Adapter()->instanceIndex, 1u);
  EXPECT_EQ(b->Adapter()->instanceIndex, 2u);
  EXPECT_EQ(String(kProductKey, "ii0001"), DeviceSettingsKey(0));
  EXPECT_EQ(String(kProductKey, "ii0002"), DeviceSettingsKey(1));
  EXPECT_EQ(Product("InstanceIndex"), 2u);
  EXPECT_EQ(Product("QX20P"), 2u);
  EXPECT_EQ(Product("QX25"), 0u);
  EXPECT_EQ(Product("QX40"), 0u);
  EXPECT_EQ(Product("QX30"), 0u);
  EXPECT_EQ(Dword(DeviceSettingsKey(0), "USBActive"), 1u);
  EXPECT_EQ(String(DeviceSettingsKey(0), "SnapShotFileName"), "img2-001.raw");
  EXPECT_EQ(String(DeviceSettingsKey(1), "SnapShotFileName"), "img2-002.raw");
  EXPECT_TRUE(a->Adapter()->settingsLoaded);

  a.reset();
  EXPECT_FALSE(HasValue(kProductKey, "ii0001"));
  // InstanceIndex holds the last number handed out and not the count of live devices: with one of
  // two cameras gone it stays 2 while QX20P drops to 1.
  EXPECT_EQ(Product("InstanceIndex"), 2u);
  EXPECT_EQ(Product("QX20P"), 1u);
  EXPECT_EQ(Dword(DeviceSettingsKey(0), "USBActive"), 0u);
  EXPECT_EQ(Dword(DeviceSettingsKey(1), "USBActive"), 1u);

  b.reset();
  EXPECT_FALSE(HasValue(kProductKey, "ii0002"));
  // The last removal deletes InstanceIndex, whereas the chip counter stays behind as a written 0.
  EXPECT_FALSE(HasValue(kProductKey, "InstanceIndex"));
  EXPECT_EQ(Product("QX20P"), 0u);

  // With no device left and InstanceIndex deleted, the next number is still 3, so numbering does
  // not restart from the registry.
  auto c = Plug(2);
  EXPECT_EQ(c->Adapter()->instanceIndex, 3u);
  EXPECT_EQ(String(kProductKey, "ii0003"), DeviceSettingsKey(2));
  EXPECT_EQ(Product("InstanceIndex"), 3u);
  EXPECT_EQ(String(DeviceSettingsKey(2), "SnapShotFileName"), "img2-003.raw");
}

// Five variants share four counters: the counts 1, 2, 1 and 1 add up to the five cameras, with two
// variants under QX25. All cameras stay in the vector so that they are counted at the same time.
TEST_F(DeviceLifecycleTest, EachVariantIsCountedUnderItsChip) {
  std::vector<std::unique_ptr<HostedCamera>> cameras;
  const struct {
    int variant;
    sim::SensorKind sensor;
  } plugs[] = {{1, sim::SensorKind::Ov7630},
               {3, sim::SensorKind::Hv7131r},
               {4, sim::SensorKind::Ov7648},
               {5, sim::SensorKind::Igt99268},
               {2, sim::SensorKind::Pas202}};
  int number = 0;
  for (const auto& plug : plugs) cameras.push_back(Plug(number++, SimFor(plug.sensor, plug.variant)));
  EXPECT_EQ(Product("QX20P"), 1u);
  EXPECT_EQ(Product("QX25"), 2u);
  EXPECT_EQ(Product("QX40"), 1u);
  EXPECT_EQ(Product("QX30"), 1u);
  cameras.clear();
  for (const char* chip : {"QX20P", "QX25", "QX40", "QX30"}) EXPECT_EQ(Product(chip), 0u) << chip;
}

// Teardown here meets a counter that is already 0. A bare decrement would give -1, which reads as
// 4294967295 in a ULONG value.
TEST_F(DeviceLifecycleTest, VariantCounterNeverGoesBelowZero) {
  auto a = Plug(0);
  EXPECT_EQ(Product("QX20P"), 1u);
  // The driver is reloaded under a live device: its counters start again from zero.
  ResetLifecycleCounters();
  a.reset();
  EXPECT_EQ(Product("QX20P"), 0u);
  EXPECT_EQ(DriverLifecycleCounters()->variantCount[0], 0);
}

// A camera whose sensor has no usable defaults: the device is there, but without settings.
TEST_F(DeviceLifecycleTest, SensorWithoutDefaultsInitializesWithoutSettingsAndUndoesOnlyItsOwnRecord) {
  // One way of damaging the defaults and what the device then offers. The spoilers capture
  // nothing, so a plain function pointer can hold them.
  struct Case {
    const char* name;
    void (*spoil)(host::RegistryStore&);
    ULONG descriptorSize;  // the stream the device offers
  };
  // Without the whole key the device has no stream at all; with just one tuning value missing it
  // still offers one, although its settings count as not loaded in both cases.
  const Case cases[] = {
      {"no DefaultSettings key", [](host::RegistryStore& r) { r.DeleteKey(SensorKey("OV7648")); }, 0},
      {"a tuning value missing", [](host::RegistryStore& r) { r.DeleteValue(SensorKey("OV7648"), "ASC0000"); }, 208},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetLifecycleCounters();
    // This camera takes instance 1 and owns the shared records, so a teardown that undoes too much
    // has something to destroy.
    auto live = Plug(0);  // an OV7630 that stays
    c.spoil(Registry());

    auto bare = Plug(1, SimFor(sim::SensorKind::Ov7648));
    EXPECT_FALSE(bare->Adapter()->settingsLoaded);
    EXPECT_EQ(bare->device->ConfigInfo().StreamDescriptorSize, c.descriptorSize);
    EXPECT_FALSE(HasValue(kProductKey, "ii0002"));
    EXPECT_FALSE(HasValue(DeviceSettingsKey(1), "USBActive"));
    // Both cameras have the default variant, so counting the second one by mistake would show up
    // here as 2.
    EXPECT_EQ(Product("QX20P"), 1u);

    // The bare device never recorded itself, so its teardown must skip the matching undo;
    // otherwise the live count would fall to 0 and InstanceIndex would vanish under the live
    // camera.
    bare.reset();
    // The live camera's records are untouched.
    EXPECT_EQ(Product("InstanceIndex"), 1u);
    EXPECT_EQ(String(kProductKey, "ii0001"), DeviceSettingsKey(0));
    EXPECT_EQ(Product("QX20P"), 1u);
    EXPECT_EQ(DriverLifecycleCounters()->liveInstances, 1);
    live.reset();
    EXPECT_FALSE(HasValue(kProductKey, "InstanceIndex"));
    std::string message;
    // Restores what the case removed. The second case needs the OV7648 key back, or it would
    // repeat the first one and offer no stream.
    ASSERT_EQ(Registry().Import(std::string(host::InstallationRegText()), &message), STATUS_SUCCESS) << message;
  }
}

// The camera is built directly because Plug would start it at once, and the chip ID has to change
// before the start reads it.
TEST_F(DeviceLifecycleTest, UnknownBridgeLeavesADeviceWithoutAStream) {
  HostedCamera camera(driver_, SimFor(sim::SensorKind::Ov7630), 0);
  camera.sim->SetBridgeChipId(0x42);
  EXPECT_EQ(camera.Start(), STATUS_SUCCESS);
  EXPECT_EQ(camera.device->ConfigInfo().StreamDescriptorSize, 0u);
  EXPECT_FALSE(camera.Adapter()->settingsLoaded);
  EXPECT_EQ(camera.device->Uninitialize(), STATUS_SUCCESS);
  // Accepts a counter that was never written as well as one that is 0.
  EXPECT_EQ(Product("QX20P").value_or(0), 0u);
}

TEST_F(DeviceLifecycleTest, InitializationCompleteWritesTheIdleRegisters) {
  struct Case {
    int variant;
    ULONG asc3, asc4, asc9;
    uint8_t control, clock;
  };
  // The control values differ only in bit 3, and the clock values only in bits 0 and 2. The first
  // two rows have ASC3 at 0, the others have it at 1.
  const Case cases[] = {
      {0, 0, 1, 1, 0x29, 0x71}, {3, 0, 0, 0, 0x29, 0x75}, {2, 1, 0, 7, 0x21, 0x71},
      {3, 1, 7, 0, 0x21, 0x75}, {2, 1, 2, 0, 0x29, 0x70}, {1, 1, 0, 1, 0x29, 0x74},
      {5, 1, 3, 3, 0x29, 0x70}, {3, 1, 0, 3, 0x29, 0x70}, {4, 1, 9, 9, 0x29, 0x71},
  };
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "variant " << c.variant << " ASC3 " << c.asc3);
    const sim::SimConfig config = SimFor(sim::SensorKind::Ov7630, c.variant);
    // The defaults have to be in place before InitializeDevice loads them.
    Registry().SetDword(SensorKey("OV7630"), "ASC0003", c.asc3);
    Registry().SetDword(SensorKey("OV7630"), "ASC0004", c.asc4);
    Registry().SetDword(SensorKey("OV7630"), "ASC0009", c.asc9);
    // A device key of its own: the settings saved by the previous camera would bring their own
    // auxiliary-line mode.
    HostedCamera camera(driver_, config, number++);
    // The start is split into its steps so that the log can be cleared in between, leaving only
    // the writes of InitializationComplete.
    ASSERT_EQ(camera.device->InitializeDevice(), STATUS_SUCCESS);
    camera.sim->ClearLogs();
    ASSERT_EQ(camera.device->InitializationComplete(), STATUS_SUCCESS);
    using W = std::pair<uint16_t, uint8_t>;
    // The comparison covers order and number of writes: register 0x01 is written twice, first with
    // the row's control value and last with 0x0E.
    EXPECT_EQ(RegisterWrites(*camera.sim),
              (std::vector<W>{{0x01, c.control}, {0x02, c.clock}, {0xF1, 0}, {0x01, 0x0E}}));
    EXPECT_EQ(camera.Camera()->powerSaveHold, 0);
  }
}

TEST_F(DeviceLifecycleTest, PowerChanges) {
  Registry().SetDword(SensorKey("OV7630"), "PowerSavingMode", 1);
  auto camera = Plug(0, SimFor(sim::SensorKind::Ov7630, 2));  // a bridge with power saving
  ASSERT_EQ(camera->Extension()->powerSavingMode, 1u);
  EXPECT_EQ(camera->sim->BridgeRegister(0xF1), 1);
  using W = std::pair<uint16_t, uint8_t>;

  // The same state again changes nothing.
  camera->sim->ClearLogs();
  EXPECT_EQ(camera->device->ChangePowerState(PowerDeviceD0), STATUS_SUCCESS);
  EXPECT_TRUE(camera->sim->ControlLog().empty());

  // Asleep while running, awake again: the stream restarts at the next read, so the bridge stays
  // out of power saving.
  WriteStreamState(camera->Adapter(), KSSTATE_RUN);
  EXPECT_EQ(camera->device->ChangePowerState(PowerDeviceD3), STATUS_SUCCESS);
  EXPECT_EQ(camera->Extension()->powerState, static_cast<ULONG>(PowerDeviceD3));
  EXPECT_TRUE(camera->Adapter()->resumeOnRead);
  EXPECT_EQ(RegisterWrites(*camera->sim), (std::vector<W>{{0xF1, 0}, {0x02, 0x70}, {0xF1, 1}}));
  EXPECT_EQ(ReadLongAcquire(&camera->Camera()->inFlight), 0);  // the button read was drained
  camera->sim->ClearLogs();
  EXPECT_EQ(camera->device->ChangePowerState(PowerDeviceD3), STATUS_SUCCESS);
  EXPECT_TRUE(camera->sim->ControlLog().empty());
  EXPECT_EQ(camera->device->ChangePowerState(PowerDeviceD0), STATUS_SUCCESS);
  // Compared with waking a stopped stream further down, the closing write of 1 to 0xF1 is absent.
  EXPECT_EQ(RegisterWrites(*camera->sim), (std::vector<W>{{0xF1, 0}, {0x02, 0x75}}));
  EXPECT_EQ(camera->Camera()->powerSaveHold, 0);

  // Stopped: waking ends in power saving.
  WriteStreamState(camera->Adapter(), KSSTATE_STOP);
  // The flag raised by the first sleep is cleared by hand, so that the check after the next D3
  // shows whether sleeping while stopped raises it.
  camera->Adapter()->resumeOnRead = 0;
  EXPECT_EQ(camera->device->ChangePowerState(PowerDeviceD3), STATUS_SUCCESS);
  EXPECT_FALSE(camera->Adapter()->resumeOnRead);
  camera->sim->ClearLogs();
  EXPECT_EQ(camera->device->ChangePowerState(PowerDeviceD0), STATUS_SUCCESS);
  EXPECT_EQ(RegisterWrites(*camera->sim), (std::vector<W>{{0xF1, 0}, {0x02, 0x75}, {0xF1, 1}}));
  // Going to sleep drained the button read, so waking leaves a request to arm it again.
  EXPECT_NE(ReadLongAcquire(&camera->Camera()->eventFlags) & EventButtonRearm, 0);

  // D1 and D2 are only noted.
  camera->sim->ClearLogs();
  EXPECT_EQ(camera->device->ChangePowerState(PowerDeviceD2), STATUS_SUCCESS);
  EXPECT_EQ(camera->Extension()->powerState, static_cast<ULONG>(PowerDeviceD2));
  EXPECT_TRUE(camera->sim->ControlLog().empty());
}

TEST_F(DeviceLifecycleTest, SurpriseRemovalStopsEverythingAndTeardownStillWorks) {
  auto camera = Plug(0);
  // The one transfer in flight is the pending button read.
  EXPECT_EQ(ReadLongAcquire(&camera->Camera()->inFlight), 1);
  // A nonzero value is planted so that the 0 found later must have been written by the removal.
  Registry().SetDword(DeviceSettingsKey(0), "SnapShotState", 3);
  // The camera leaves the bus before the driver is told, so the stop has to work without a device
  // that answers.
  camera->bus->Disconnect();
  EXPECT_EQ(camera->device->SurpriseRemoval(), STATUS_SUCCESS);
  EXPECT_EQ(ReadStreamState(camera->Adapter()), KSSTATE_STOP);
  EXPECT_TRUE(camera->Adapter()->surpriseRemoved);
  EXPECT_EQ(ReadLongAcquire(&camera->Camera()->inFlight), 0);
  EXPECT_EQ(Dword(DeviceSettingsKey(0), "SnapShotState"), 0u);
  EXPECT_EQ(camera->device->Uninitialize(), STATUS_SUCCESS);
  EXPECT_FALSE(HasValue(kProductKey, "InstanceIndex"));
  EXPECT_EQ(Dword(DeviceSettingsKey(0), "USBActive"), 0u);
}

// Brightness is saved from the applied tuning value and not from the settings array: the test
// changes only asic[9], yet 21 comes back in both places. The frame rate comes from the settings
// array.
TEST_F(DeviceLifecycleTest, SettingsAreSavedAtUninitializeAndLoadedAtTheNextInitialize) {
  auto camera = Plug(0);
  camera->Camera()->tuning.asic[9] = 21;  // brightness as applied
  camera->Camera()->settings[kFrameRate] = 1015;
  camera.reset();
  EXPECT_EQ(Dword(DeviceSettingsKey(0), "Brightness"), 21u);
  EXPECT_EQ(Dword(DeviceSettingsKey(0), "FrameRate"), 1015u);

  // The reset above matters: the right-hand side runs first, so without it the new camera would
  // load its settings before the old one had saved them.
  camera = Plug(0);
  EXPECT_EQ(camera->Camera()->settings[kBrightness], 21);
  EXPECT_EQ(camera->Camera()->tuning.asic[9], 21u);
  EXPECT_EQ(camera->Camera()->settings[kFrameRate], 1015);
}

TEST_F(DeviceLifecycleTest, MissingCameraObjectFailsInitializationAndIsNeverTouched) {
  HostedCamera camera(driver_, SimFor(sim::SensorKind::Ov7630), 0);
  // Only an allocation with both this tag and exactly this size fails, so the adapter and the
  // other allocations still succeed.
  host::SetPoolFailureFilter(
      [](size_t size, uint32_t tag) { return tag == ORB_POOL_TAG && size == sizeof(UsbCamera); });
  EXPECT_EQ(camera.device->InitializeDevice(), STATUS_UNSUCCESSFUL);
  // Lifted before anything else runs, so the later requests meet a missing camera and not a
  // failing pool.
  host::ClearPoolFailureFilter();
  EXPECT_EQ(camera.Camera(), nullptr);
  EXPECT_EQ(camera.device->InitializationComplete(), STATUS_SUCCESS);
  EXPECT_EQ(camera.device->ChangePowerState(PowerDeviceD3), STATUS_SUCCESS);
  EXPECT_EQ(camera.device->ChangePowerState(PowerDeviceD0), STATUS_SUCCESS);
  // Without a camera the device describes the built-in offer.
  EXPECT_EQ(camera.device->GetStreamInfo(208), STATUS_SUCCESS);
  ASSERT_NE(camera.device->StreamInfo(0), nullptr);
  EXPECT_EQ(camera.device->StreamInfo(0)->NumberOfFormatArrayEntries, 10u);
  const auto* first = reinterpret_cast<const KS_DATARANGE_VIDEO*>(camera.device->StreamInfo(0)->StreamFormatsArray[0]);
  EXPECT_EQ(first->VideoInfoHeader.bmiHeader.biWidth, 640);
  std::vector<uint8_t> out;
  KS_DATARANGE_VIDEO range = DataRangeTable[5];
  // The range is copied from the driver's own table, yet without a camera the request is refused.
  EXPECT_EQ(camera.device->DataIntersection(0, &range, sizeof range, out, 4).status, STATUS_UNSUCCESSFUL);
  EXPECT_EQ(camera.device->SurpriseRemoval(), STATUS_SUCCESS);
  EXPECT_EQ(camera.device->Uninitialize(), STATUS_SUCCESS);
  // The counter does not exist at all, unlike the 0 left by a camera that was counted and removed.
  EXPECT_FALSE(HasValue(kProductKey, "QX20P"));
}

}  // namespace
}  // namespace bring_up
