// The settings store against the installation data: the sensor lookup, the tuning record, the
// user's settings in both keys and the snapshot state.
#include "driver/core/settings_store.h"

#include <gtest/gtest.h>

#include "tests/bring_up/bring_up_fixture.h"
#include "tests/bring_up/camera_on_stack.h"

namespace bring_up {
namespace {

// Runs the settings store's functions on a CameraOnStack and compares the camera's fields with
// what the registry holds. The helpers prepare what those functions need first: identifiers in the
// device descriptor for the sensor search, a sensor key path for the tuning read, and a device key
// path for saving, loading and the snapshot state. Fields are often preset to values the registry
// does not hold, so that a field left alone can be told from one that was read. Expected values
// mostly come from the registry itself through Dword, not from copies in the test.
class SettingsStoreTest : public BringUpTest {
 protected:
  // A camera that reports the given identifiers in its device descriptor.
  LONG LookUp(uint16_t vendorId, uint16_t productId, NTSTATUS* status) {
    CameraOnStack device;
    device.camera->deviceDescriptor.idVendor = vendorId;
    device.camera->deviceDescriptor.idProduct = productId;
    // Starting from -1 lets a search that finds nothing and leaves the index alone read back as
    // -1.
    device.camera->sensorIndex = -1;
    *status = FindSensor(device.camera);
    return device.camera->sensorIndex;
  }

  NTSTATUS ReadTuningOf(CameraOnStack& device, LONG sensor) {
    WCHAR path[kSensorKeyPathChars];
    // EXPECT and not ASSERT, because the ASSERT macros only work in functions returning void;
    // ReadTuning still runs after a failure here.
    EXPECT_EQ(BuildSensorKeyPath(sensor, path, kSensorKeyPathChars), STATUS_SUCCESS);
    return ReadTuning(&device.extension, path);
  }

  // Points the camera's device settings key at the class key of device n.
  void UseDeviceKey(CameraOnStack& device, int n) {
    const std::string key = DeviceSettingsKey(n);
    UsbCamera* camera = device.camera;
    // Widens one char at a time, which suits plain ASCII keys. The key and its terminator have to
    // fit deviceSettingsPathBuffer.
    for (size_t i = 0; i < key.size(); ++i) camera->deviceSettingsPathBuffer[i] = static_cast<WCHAR>(key[i]);
    camera->deviceSettingsPathBuffer[key.size()] = 0;
    camera->deviceSettingsPath.Buffer = camera->deviceSettingsPathBuffer;
    // Length counts bytes and leaves out the terminator, while MaximumLength covers the whole
    // buffer.
    camera->deviceSettingsPath.Length = static_cast<USHORT>(key.size() * sizeof(WCHAR));
    camera->deviceSettingsPath.MaximumLength = sizeof(camera->deviceSettingsPathBuffer);
  }
};

TEST_F(SettingsStoreTest, SensorIsFoundByItsVendorAndProductIdentifiers) {
  struct Case {
    uint16_t vid, pid;
    NTSTATUS status;
    LONG sensor;
  };
  // Two products lead to sensor 0 and two to sensor 3, so one sensor can list several cameras. The
  // last case swaps vendor and product of a listed camera and must not match.
  for (const Case& c : {Case{0x0C45, 0x6122, STATUS_SUCCESS, 0}, Case{0x0C45, 0x6130, STATUS_SUCCESS, 0},
                        Case{0x0C45, 0x6120, STATUS_SUCCESS, 3}, Case{0x0C45, 0x612E, STATUS_SUCCESS, 3},
                        Case{0x0C45, 0x6136, STATUS_SUCCESS, 6}, Case{0x0C45, 0x6199, STATUS_UNSUCCESSFUL, -1},
                        Case{0x6120, 0x0C45, STATUS_UNSUCCESSFUL, -1}}) {
    SCOPED_TRACE(testing::Message() << std::hex << c.vid << ":" << c.pid);
    NTSTATUS status;
    // LookUp fills status, so this check has to come before the one on status.
    EXPECT_EQ(LookUp(c.vid, c.pid, &status), c.sensor);
    EXPECT_EQ(status, c.status);
  }
}

TEST_F(SettingsStoreTest, SensorListEndsAtTheFirstMissingEntry) {
  const std::string hv = SensorKey("HV7131R");
  // An entry holds the vendor in its upper 16 bits and the product in its lower: 0x12345678 is the
  // camera 0x1234:0x5678 looked up below.
  Registry().SetDword(hv, "VP03", 0x12345678);  // after a gap: never read
  NTSTATUS status;
  EXPECT_EQ(LookUp(0x1234, 0x5678, &status), -1);
  EXPECT_EQ(status, STATUS_UNSUCCESSFUL);

  // A full list of 32 entries is searched to its end.
  for (int n = 2; n < 32; ++n) {
    char name[8];
    snprintf(name, sizeof name, "VP%02d", n);
    // Only the last entry can match product 0x0031. Entry 30 gives 0xABCD001E, and plain addition
    // would make entry 31 0xABCD001F.
    Registry().SetDword(hv, name, n == 31 ? 0xABCD0031 : 0xABCD0000 + n);
  }
  EXPECT_EQ(LookUp(0xABCD, 0x0031, &status), 0);
  EXPECT_EQ(status, STATUS_SUCCESS);

  // A value of the wrong type counts as missing and ends the list too.
  Registry().SetString(hv, "VP05", "0xABCD0005");
  // VP31 still holds the matching camera, but the search stops at VP05 and does not reach it.
  EXPECT_EQ(LookUp(0xABCD, 0x0031, &status), -1);
}

TEST_F(SettingsStoreTest, LowerSensorIndexWinsWhenTwoKeysListTheSameCamera) {
  Registry().SetDword(SensorKey("PAS202"), "VP00", 0x0C456122);  // HV7131R's default camera
  NTSTATUS status;
  EXPECT_EQ(LookUp(0x0C45, 0x6122, &status), 0);
}

TEST_F(SettingsStoreTest, TuningValuesAreReadIntoTheRecordAndTheSettings) {
  const std::string key = SensorKey("OV7630");
  Registry().SetDword(key, "AE0001", 0x5555);  // never read: the user's indoor/outdoor mode
  Registry().SetDword(key, "AE0002", 0x6666);  // never read: the user's mains frequency
  Registry().SetDword(key, "PowerSavingMode", 2);
  Registry().SetDword(key, "ImageFormatControl", 0x7E05);
  CameraOnStack device;
  // Has to be set before the read, which decides by the variant whether PowerSavingMode counts:
  // here the 2 comes through, while variants 0 and 1 end up with 0.
  device.camera->bridgeVariant = BridgeQx20p;
  // These differ from the 0x5555 and 0x6666 in the registry, so finding them unchanged after the
  // read proves that both values were skipped.
  device.camera->tuning.ae[1] = 1;
  device.camera->tuning.ae[2] = 120;
  device.extension.dumpEeprom = 7;
  ASSERT_EQ(ReadTuningOf(device, 3), STATUS_SUCCESS);
  const UsbCamera& camera = *device.camera;
  // The number in a value's name is the decimal index in its array: Sensor0013 goes to sensor[13].
  // Dword gives an empty optional for a missing value, which equals no number, so the check fails
  // then too.
  EXPECT_EQ(camera.tuning.asc[3], Dword(key, "ASC0003"));
  EXPECT_EQ(camera.tuning.sensor[13], Dword(key, "Sensor0013"));
  EXPECT_EQ(camera.tuning.asic[36], Dword(key, "ASIC0036"));
  EXPECT_EQ(camera.tuning.ae[30], Dword(key, "AE0030"));
  EXPECT_EQ(camera.tuning.awb[25], Dword(key, "AWB0025"));
  EXPECT_EQ(camera.tuning.shell[3], Dword(key, "Shell0003"));
  EXPECT_EQ(camera.tuning.scale[0], Dword(key, "Scale0000"));
  EXPECT_EQ(camera.tuning.ae[1], 1u);
  EXPECT_EQ(camera.tuning.ae[2], 120u);
  EXPECT_EQ(static_cast<ULONG>(camera.settings[kUsbBandWidth]), Dword(key, "USBBandWidth"));
  EXPECT_EQ(static_cast<ULONG>(camera.settings[kVgaSubSample]), Dword(key, "VGASubSample"));
  EXPECT_EQ(camera.imageFormatControl, 0x7E05u);
  EXPECT_EQ(device.extension.powerSavingMode, 2u);
  EXPECT_EQ(device.extension.psMode2Interval1, Dword(key, "PSMode2Interval1"));
  EXPECT_EQ(device.extension.dumpEeprom, Dword(key, "DumpEEPROM").value_or(0));
  // What the defaults force for the next stream start.
  EXPECT_EQ(camera.settings[kFrameRate], 1030);
  EXPECT_EQ(camera.settings[kExposureCtrl], 90);
  EXPECT_EQ(camera.settings[kAutoCtrl], 1);
  EXPECT_EQ(camera.settings[kWbCtrl], 3);
  // The gains and the brightness have no default values of their own here: they start from the
  // tuning values AWB0002 to AWB0004 and ASIC0009.
  EXPECT_EQ(static_cast<ULONG>(camera.settings[kRGain]), Dword(key, "AWB0002"));
  EXPECT_EQ(static_cast<ULONG>(camera.settings[kGGain]), Dword(key, "AWB0003"));
  EXPECT_EQ(static_cast<ULONG>(camera.settings[kBGain]), Dword(key, "AWB0004"));
  EXPECT_EQ(static_cast<ULONG>(camera.settings[kBrightness]), Dword(key, "ASIC0009"));
  EXPECT_EQ(camera.settings[kFlicker], 1);  // from the 120 Hz already in the record
}

TEST_F(SettingsStoreTest, EarlyBridgeRevisionsHaveNoPowerSaving) {
  // The registry asks for mode 1, so the 0 expected below can only come from the bridge variant.
  Registry().SetDword(SensorKey("OV7630"), "PowerSavingMode", 1);
  for (LONG variant : {0, 1}) {
    CameraOnStack device;
    device.camera->bridgeVariant = variant;
    ASSERT_EQ(ReadTuningOf(device, 3), STATUS_SUCCESS);
    EXPECT_EQ(device.extension.powerSavingMode, 0u);
  }
}

TEST_F(SettingsStoreTest, DumpSwitchIsOptional) {
  Registry().DeleteValue(SensorKey("OV7630"), "DumpEEPROM");
  CameraOnStack device;
  // A leftover 9 would show that the read skipped the field; a missing switch must set it to 0
  // without failing the read.
  device.extension.dumpEeprom = 9;
  EXPECT_EQ(ReadTuningOf(device, 3), STATUS_SUCCESS);
  EXPECT_EQ(device.extension.dumpEeprom, 0u);
}

TEST_F(SettingsStoreTest, MissingOrMistypedRequiredValueEndsTheRead) {
  struct Case {
    const char* name;
    void (*spoil)(host::RegistryStore&, const std::string& key);
  };
  const Case cases[] = {
      {"AE0003 missing", [](host::RegistryStore& r, const std::string& k) { r.DeleteValue(k, "AE0003"); }},
      {"AE0003 a string", [](host::RegistryStore& r, const std::string& k) { r.SetString(k, "AE0003", "7"); }},
      {"AE0003 eight bytes",
       [](host::RegistryStore& r, const std::string& k) {
         // The type is right but the size is not. The first four bytes alone would read as 1, so a
         // reader that ignored the size would accept it.
         r.SetValue(k, host::RegistryValue::Binary("AE0003", {1, 0, 0, 0, 0, 0, 0, 0}, REG_DWORD));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string key = SensorKey("OV7630");
    // The cases share one registry, so the value is kept here and put back at the end of each
    // pass; otherwise the next case would start from a spoiled key.
    const auto original = Dword(key, "AE0003");
    c.spoil(Registry(), key);
    CameraOnStack device;
    device.camera->tuning.ae[3] = 0xDEAD;
    device.camera->tuning.ae[4] = 0xBEEF;
    device.camera->settings[kFrameRate] = 5;
    EXPECT_FALSE(NT_SUCCESS(ReadTuningOf(device, 3)));
    EXPECT_EQ(device.camera->tuning.asic[36], Dword(key, "ASIC0036"));  // read before the fault: kept
    EXPECT_EQ(device.camera->tuning.ae[3], 0xDEADu);
    EXPECT_EQ(device.camera->tuning.ae[4], 0xBEEFu);    // after it: not read
    EXPECT_EQ(device.camera->settings[kFrameRate], 5);  // no defaults applied
    Registry().SetDword(key, "AE0003", *original);
  }
}

TEST_F(SettingsStoreTest, SavingWritesTheTwentySevenValuesAndLoadingReadsThemBack) {
  CameraOnStack device;
  ASSERT_EQ(ReadTuningOf(device, 3), STATUS_SUCCESS);
  UseDeviceKey(device, 4);
  device.camera->settings[kFrameRate] = 1015;  // a forced rate is saved as stored
  device.camera->settings[kWbCtrl] = 2;
  // Set only in the tuning record, not in settings[kBrightness]: the 33 expected under Brightness
  // shows that saving takes the applied value.
  device.camera->tuning.asic[9] = 33;  // brightness as applied
  for (bool deviceKey : {true, false}) {
    SCOPED_TRACE(deviceKey);
    ASSERT_EQ(SaveCurrentSettings(device.camera, deviceKey), STATUS_SUCCESS);
    const std::string key = deviceKey ? DeviceSettingsKey(4) : std::string(kProductKey) + "\\CurrentSettings";
    std::vector<host::RegistryValue> values;
    ASSERT_EQ(Registry().ListValues(key, &values), STATUS_SUCCESS);
    // The exact count also catches a value written in excess, which the checks by name would miss.
    EXPECT_EQ(values.size(), 27u);
    EXPECT_EQ(Dword(key, "FrameRate"), 1015u);
    EXPECT_EQ(Dword(key, "WBCtrl"), 2u);
    EXPECT_EQ(Dword(key, "Brightness"), 33u);
  }

  // Loading: every value in order; a missing one keeps the rest as they were.
  const std::string key = DeviceSettingsKey(4);
  Registry().SetDword(key, "Brightness", 40);
  Registry().SetDword(key, "Mirror", 1);
  ASSERT_EQ(LoadCurrentSettings(device.camera, true), STATUS_SUCCESS);
  EXPECT_EQ(device.camera->settings[kBrightness], 40);
  EXPECT_EQ(device.camera->tuning.asic[9], 40u);  // applied to the record
  EXPECT_EQ(device.camera->tuning.shell[1], 1u);

  // Exposure is read after Brightness and before WBCtrl, so deleting it splits the load:
  // Brightness 41 reaches the settings, WBCtrl 0 does not. The tuning record is updated only after
  // a complete read, so asic[9] stays at 40.
  Registry().DeleteValue(key, "Exposure");
  Registry().SetDword(key, "Brightness", 41);
  Registry().SetDword(key, "WBCtrl", 0);
  EXPECT_FALSE(NT_SUCCESS(LoadCurrentSettings(device.camera, true)));
  EXPECT_EQ(device.camera->settings[kBrightness], 41);  // before the missing value
  EXPECT_EQ(device.camera->settings[kWbCtrl], 2);       // after it
  EXPECT_EQ(device.camera->tuning.asic[9], 40u);        // nothing applied
}

TEST_F(SettingsStoreTest, SnapShotStateGoesToTheDeviceKeyAndBack) {
  CameraOnStack device;
  EXPECT_EQ(ReadSnapShotState(device.camera), STATUS_UNSUCCESSFUL);  // no device key yet
  UseDeviceKey(device, 2);
  device.camera->snapshotState = 3;
  ASSERT_EQ(WriteSnapShotState(device.camera), STATUS_SUCCESS);
  EXPECT_EQ(Dword(DeviceSettingsKey(2), "SnapShotState"), 3u);
  // Differs from the 3 still in the camera, so the read has to fetch it from the registry to pass.
  Registry().SetDword(DeviceSettingsKey(2), "SnapShotState", 5);
  ASSERT_EQ(ReadSnapShotState(device.camera), STATUS_SUCCESS);
  EXPECT_EQ(device.camera->snapshotState, 5);
  // A string is refused even when it spells a number, and the state keeps the 5 from the last good
  // read.
  Registry().SetString(DeviceSettingsKey(2), "SnapShotState", "2");
  EXPECT_FALSE(NT_SUCCESS(ReadSnapShotState(device.camera)));
  EXPECT_EQ(device.camera->snapshotState, 5);
}

}  // namespace
}  // namespace bring_up
