// A BridgeIo on the recording stand-in for the camera.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "driver/bridge/bridge_io.h"
#include "tests/bridge/fake_bridge_device.h"

namespace bridge_test {

class BridgeFixture : public ::testing::Test {
 protected:
  FakeBridgeDevice device;
  std::unique_ptr<BridgeIo> bridge = std::make_unique<BridgeIo>(&device);

  // The requests since the last call.
  std::vector<RegisterAccess> TakeLog() {
    std::vector<RegisterAccess> out;
    out.swap(device.log);
    return out;
  }
};

}  // namespace bridge_test
