// Device properties of physical device objects and the driver-model version.
#include <gtest/gtest.h>

#include <string>

#include "driver/platform/io.h"
#include "host/io/device_objects.h"
#include "host/io/device_properties.h"

namespace {

// Checks device property queries against a device node, and the driver-model version test. Each
// fixture test gets a fresh driver and device object whose node has two hardware IDs and a driver
// key name, but no compatible IDs. Teardown undoes this in reverse order. The version test needs
// no device; it changes a setting that outlives the call and so puts it back.
class DevicePropertyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    driver = host::io::CreateDriverObject(u"\\Driver\\bus");
    pdo = host::io::CreateDeviceObject(driver, 0, 0x22, 1);
    host::io::DeviceNode node;
    node.hardwareIds = {u"USB\\VID_0C45&PID_6128&REV_0101", u"USB\\VID_0C45&PID_6128"};
    node.driverKeyName = u"{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}\\0000";
    host::io::SetDeviceNode(pdo, node);
  }
  void TearDown() override {
    host::io::RemoveDeviceNode(pdo);
    host::io::DeleteDeviceObject(pdo);
    host::io::DeleteDriverObject(driver);
  }
  PDRIVER_OBJECT driver = nullptr;
  PDEVICE_OBJECT pdo = nullptr;
};

TEST_F(DevicePropertyTest, HardwareIdsAreAMultiString) {
  WCHAR buffer[256];
  ULONG length = 0;
  ASSERT_EQ(IoGetDeviceProperty(pdo, DevicePropertyHardwareID, sizeof buffer, buffer, &length), STATUS_SUCCESS);
  // Each string ends in a null and one more null ends the list: 30 + 1 + 21 + 1 + 1 = 54
  // characters. The reported length counts all of them, in bytes.
  const std::u16string expected =
      std::u16string(u"USB\\VID_0C45&PID_6128&REV_0101") + u'\0' + u"USB\\VID_0C45&PID_6128" + u'\0' + u'\0';
  ASSERT_EQ(length, expected.size() * sizeof(WCHAR));
  EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(buffer), expected.size()), expected);
}

TEST_F(DevicePropertyTest, TooSmallBufferReportsTheLengthAndGetsNothing) {
  WCHAR buffer[8];
  // The marker lets the test see that a failed query wrote nothing to the start of the buffer.
  for (auto& w : buffer) w = u'#';
  ULONG length = 0;
  EXPECT_EQ(IoGetDeviceProperty(pdo, DevicePropertyDriverKeyName, sizeof buffer, buffer, &length),
            STATUS_BUFFER_TOO_SMALL);
  // The key name has 43 characters, so 44 with its null are needed and the 8 offered are too few.
  EXPECT_EQ(length, (std::u16string(u"{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}\\0000").size() + 1) * sizeof(WCHAR));
  EXPECT_EQ(buffer[0], u'#');
  WCHAR key[64];
  ASSERT_EQ(IoGetDeviceProperty(pdo, DevicePropertyDriverKeyName, sizeof key, key, &length), STATUS_SUCCESS);
  EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(key)), u"{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}\\0000");
}

TEST_F(DevicePropertyTest, MissingPropertiesAndForeignObjects) {
  WCHAR buffer[64];
  ULONG length = 0;
  // The node exists but has no compatible IDs, which gives a different status from an object with
  // no node at all, as below.
  EXPECT_EQ(IoGetDeviceProperty(pdo, DevicePropertyCompatibleIDs, sizeof buffer, buffer, &length),
            STATUS_OBJECT_NAME_NOT_FOUND);
  PDEVICE_OBJECT other = host::io::CreateDeviceObject(driver, 0, 0x22, 1);
  EXPECT_EQ(IoGetDeviceProperty(other, DevicePropertyHardwareID, sizeof buffer, buffer, &length),
            STATUS_INVALID_PARAMETER);
  host::io::DeleteDeviceObject(other);
  // The result length pointer is required even when the property exists and the buffer is large
  // enough.
  EXPECT_EQ(IoGetDeviceProperty(pdo, DevicePropertyHardwareID, sizeof buffer, buffer, nullptr),
            STATUS_INVALID_PARAMETER);
}

TEST(WdmVersion, AvailableUpToTheConfiguredVersion) {
  struct Case {
    UCHAR major, minor;
    bool available;
  };
  // The default version is 1.20 in hexadecimal. The major number decides first, so 0.90 is
  // available although its minor number is larger.
  const Case byDefault[] = {{1, 0x00, true}, {1, 0x05, true}, {1, 0x10, true}, {1, 0x20, true},
                            {1, 0x30, false}, {2, 0x00, false}, {0, 0x90, true}};
  for (const Case& c : byDefault)
    EXPECT_EQ(IoIsWdmVersionAvailable(c.major, c.minor) != FALSE, c.available) << int(c.major) << "." << int(c.minor);
  host::io::SetWdmVersion(1, 0x05);
  EXPECT_TRUE(IoIsWdmVersionAvailable(1, 0x05));
  EXPECT_FALSE(IoIsWdmVersionAvailable(1, 0x10));
  // Without this, version 1.05 would stay in force for whatever runs next in the process.
  host::io::ResetWdmVersion();
  EXPECT_TRUE(IoIsWdmVersionAvailable(1, 0x20));
}

}  // namespace
