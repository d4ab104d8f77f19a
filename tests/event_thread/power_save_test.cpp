// Power-saving mode 2: register 0xF1 pulses while the camera is idle and powered.
#include <gtest/gtest.h>

#include "driver/core/device_extension.h"
#include "tests/event_thread/event_thread_fixture.h"

namespace event_thread {
namespace {

struct Pulse {
  int64_t low;   // time of the write of 0
  int64_t high;  // time of the write of 1 that followed
};

class PowerSaveTest : public EventThreadTest {
 protected:
  // The registry values are written before Plug because the driver takes them up while the device
  // starts. The final check proves that the mode arrived.
  void PlugInMode(ULONG mode, ULONG interval1 = 300, ULONG interval2 = 10) {
    const std::string key = bring_up::SensorKey("OV7630");
    Registry().SetDword(key, "PowerSavingMode", mode);
    Registry().SetDword(key, "PSMode2Interval1", interval1);
    Registry().SetDword(key, "PSMode2Interval2", interval2);
    Plug();
    ASSERT_EQ(Usb()->deviceExtension->powerSavingMode, mode);
  }
  // The pulses of register 0xF1 since the last ClearLogs.
  std::vector<Pulse> Pulses() {
    std::vector<Pulse> pulses;
    // -1 means no write of 0 is pending. A 1 without a 0 before it is ignored, so the writes 1, 0,
    // 1 give one pulse.
    int64_t low = -1;
    for (const sim::ControlRecord& record : Device().sim->ControlLog()) {
      if (record.IsIn() || record.bRequest != 0x08 || record.wValue != 0xF1 || record.data.empty()) continue;
      if (record.data[0] == 0) low = record.time;
      if (record.data[0] == 1 && low >= 0) {
        pulses.push_back({low, record.time});
        low = -1;
      }
    }
    return pulses;
  }
  size_t PulsesDuring(int64_t duration) {
    Device().sim->ClearLogs();
    Idle(duration);
    return Pulses().size();
  }
};

TEST_F(PowerSaveTest, IdleAndPoweredTheRegisterIsPulsedEveryInterval) {
  PlugInMode(2, 300, 10);
  Device().sim->ClearLogs();
  Idle(3 * host::kSecond + 100 * host::kMillisecond);
  const std::vector<Pulse> pulses = Pulses();
  // One round takes at least 300 + 10 ms, so 3100 ms hold at most ten pulses. Nine leaves room for
  // the phase at which the log was cleared and for waits that run over.
  ASSERT_GE(pulses.size(), 9u);
  ASSERT_LE(pulses.size(), 10u);
  for (size_t i = 0; i < pulses.size(); ++i) {
    EXPECT_GE(pulses[i].high - pulses[i].low, 10 * host::kMillisecond);
    EXPECT_LT(pulses[i].high - pulses[i].low, 20 * host::kMillisecond);
    if (i > 0) {
      EXPECT_GE(pulses[i].low - pulses[i - 1].high, 300 * host::kMillisecond);
    }
  }
}

TEST_F(PowerSaveTest, NoPulsesWhileStreamingHeldOrAsleep) {
  PlugInMode(2);
  EXPECT_GT(PulsesDuring(host::kSecond), 0u);

  // Each condition is lifted again before the next. The pulses seen after the hold and after D3
  // show that a count of zero came from the condition and not from pulsing that had ended for
  // good.
  InterlockedIncrement(&Usb()->powerSaveHold);
  EXPECT_EQ(PulsesDuring(host::kSecond), 0u) << "held";
  InterlockedDecrement(&Usb()->powerSaveHold);
  EXPECT_GT(PulsesDuring(host::kSecond), 0u);

  WriteLongRelease(&Usb()->runState, 3);
  EXPECT_EQ(PulsesDuring(host::kSecond), 0u) << "streaming";
  WriteLongRelease(&Usb()->runState, 0);

  ASSERT_EQ(Device().device->ChangePowerState(PowerDeviceD3), STATUS_SUCCESS);
  EXPECT_EQ(PulsesDuring(host::kSecond), 0u) << "in D3";
  ASSERT_EQ(Device().device->ChangePowerState(PowerDeviceD0), STATUS_SUCCESS);
  EXPECT_GT(PulsesDuring(host::kSecond), 0u);
}

TEST_F(PowerSaveTest, OtherModesNeverPulse) {
  PlugInMode(1);
  // At the default intervals, mode 2 would give about six pulses in these two seconds.
  EXPECT_EQ(PulsesDuring(2 * host::kSecond), 0u);
}

}  // namespace
}  // namespace event_thread
