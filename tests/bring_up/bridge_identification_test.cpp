// Bridge identification on the simulated camera (every variant it can be) and on the scripted
// stack (chip answers no simulated camera gives).
#include <gtest/gtest.h>

#include "host/io/device_properties.h"
#include "tests/bring_up/bring_up_fixture.h"
#include "tests/bring_up/camera_on_stack.h"
#include "tests/bring_up/fake_usb_stack.h"

namespace bring_up {
namespace {

class BridgeIdentificationTest : public BringUpTest {};

struct VariantCase {
  int variant;
  sim::SensorKind sensor;
};

TEST_F(BridgeIdentificationTest, SimulatedCameraOfEachVariantIsIdentified) {
  // Variants 4 and 5 come up twice with different sensors, which shows that the sensor found does
  // not depend on the variant alone. The sensor kind's number is also the index the driver is
  // expected to store.
  for (const VariantCase& c : {VariantCase{0, sim::SensorKind::Ov7630}, VariantCase{1, sim::SensorKind::Ov7630},
                               VariantCase{2, sim::SensorKind::Ov7648}, VariantCase{3, sim::SensorKind::Hv7131r},
                               VariantCase{4, sim::SensorKind::Ov7630}, VariantCase{5, sim::SensorKind::Igt99268},
                               VariantCase{4, sim::SensorKind::Pas202}, VariantCase{5, sim::SensorKind::Mi0360}}) {
    SCOPED_TRACE(c.variant);
    std::string error;
    auto camera = sim::SimCamera::Create(SimFor(c.sensor, c.variant), &error);
    ASSERT_TRUE(camera) << error;
    // Each pass builds its own camera, bus and driver instance. They are declared in order of
    // dependence, so the driver goes away before the bus and the bus before the camera.
    host::usb::Bus bus(*camera);
    CameraOnStack device;
    ASSERT_TRUE(NT_SUCCESS(device.Start(bus.LowerDeviceObject(), bus.PhysicalDeviceObject())));
    EXPECT_EQ(device.camera->bridgeVariant, c.variant);
    EXPECT_EQ(device.camera->sensorIndex, static_cast<LONG>(c.sensor));
  }
}

TEST_F(BridgeIdentificationTest, UnknownChipIdentificationFailsTheStart) {
  sim::SimConfig config;
  std::string error;
  auto camera = sim::SimCamera::Create(config, &error);
  ASSERT_TRUE(camera) << error;
  camera->SetBridgeChipId(0x13);
  host::usb::Bus bus(*camera);
  CameraOnStack device;
  // 77 is outside the variants used here, so finding it again after the failed start proves that
  // identification stored nothing.
  device.camera->bridgeVariant = 77;
  EXPECT_EQ(device.Start(bus.LowerDeviceObject(), bus.PhysicalDeviceObject()), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(device.camera->bridgeVariant, 77);  // unchanged
}

struct ChipCase {
  uint8_t withModeSet;
  uint8_t withModeClear;
  std::vector<std::u16string> hardwareIds;
  NTSTATUS status;
  LONG variant;
};

TEST_F(BridgeIdentificationTest, ChipIdentificationAndHardwareIdsDecideTheVariant) {
  const std::u16string plain = u"USB\\VID_0C45&PID_6130";
  const std::u16string composite = u"USB\\VID_0C45&PID_6130&MI_00";
  // The chip's answer selects a pair of variants: 0x11 at the first reading gives 0 or 1, 0x11
  // only at the second gives 2 or 3, and 0x12 both times gives 4 or 5. The hardware IDs then
  // choose within the pair: MI_00 in the first two, the product in the last. Without any IDs the
  // lower variant is taken. A failed case expects -1, the value set before the call.
  const ChipCase cases[] = {
      {0x11, 0x12, {plain}, STATUS_SUCCESS, 0},
      {0x11, 0x12, {u"USB\\VID_0C45&PID_6130&REV_0101&MI_00", composite}, STATUS_SUCCESS, 1},
      // 0x11 only after register 0xF1 was cleared: codes 2 and 3, never 0 or 1.
      {0x12, 0x11, {plain}, STATUS_SUCCESS, 2},
      {0x00, 0x11, {composite}, STATUS_SUCCESS, 3},
      {0x12, 0x12, {plain}, STATUS_SUCCESS, 4},
      {0x12, 0x12, {u"usb\\vid_0c45&pid_6128&rev_0101", u"USB\\VID_0C45&PID_6128"}, STATUS_SUCCESS, 5},
      // The QX30 list is searched in the first ID only.
      {0x12, 0x12, {u"USB\\VID_0C45&PID_6130", u"USB\\VID_0C45&PID_6128"}, STATUS_SUCCESS, 4},
      {0x13, 0x13, {plain}, STATUS_UNSUCCESSFUL, -1},
      {0x11, 0x00, {}, STATUS_SUCCESS, 0},
  };
  for (const ChipCase& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.withModeSet) << "/" << int(c.withModeClear) << " -> " << c.variant);
    FakeUsbStack stack;
    stack.chipIdWithModeSet = c.withModeSet;
    stack.chipIdWithModeClear = c.withModeClear;
    host::io::DeviceNode node;
    node.hardwareIds = c.hardwareIds;
    host::io::SetDeviceNode(stack.Physical(), node);
    CameraOnStack device;
    // The lower device is set by hand and identification called directly, so no other part of the
    // start sequence runs against the scripted stack.
    device.camera->lowerDevice = stack.Lower();
    device.camera->bridgeVariant = -1;
    EXPECT_EQ(device.camera->IdentifyBridge(stack.Physical()), c.status);
    EXPECT_EQ(device.camera->bridgeVariant, c.variant);
  }
}

}  // namespace
}  // namespace bring_up
