// A registry command channel running on a simulated camera's register request, with a registry
// store of its own and the auto-advancing host clock, and a client that speaks to it only through
// the device Settings key, as a service program would.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "driver/core/registry_command_channel.h"
#include "host/registry/registry_store.h"
#include "sim/sim_camera.h"
#include "tests/registry/temp_folder.h"
#include "tests/support/sim_channel.h"

namespace service_mode_test {

// The device Settings key the channel polls.
extern const char kSettingsKey[];

// What the client sees once "CMDStatus" is back to 0.
struct Answer {
  bool answered = false;              // "CMDStatus" became 0 before the client gave up
  std::optional<ULONG> result;        // "CMDResult"
  std::optional<std::vector<uint8_t>> data;  // "Data"
  int64_t elapsed = 0;                // host time from the request to the answer (100-ns units)
};

// One sensor-bus transaction with the configuration memory.
struct MemoryTransaction {
  bool read;
  uint8_t address;            // write: the address byte sent; read: the memory's pointer
  std::vector<uint8_t> data;  // bytes written after the address, or bytes read
  bool operator==(const MemoryTransaction&) const = default;
};

class ChannelTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Starts the channel on a camera built from `config`; `sensorIndex` selects the memory's bus mode.
  void StartChannel(sim::SimConfig config = BlankMemory(), LONG sensorIndex = 3);
  void StopChannel();
  static sim::SimConfig BlankMemory();
  static sim::SimConfig DefectMemory(int defects);

  // The client's side: "CMD", then "Data" when given (REG_BINARY unless another value is
  // prepared), then "CMDStatus" = 1; waits for "CMDStatus" 0 for at most `patience`.
  Answer Run(ULONG command, std::optional<std::vector<uint8_t>> data = std::nullopt,
             int64_t patience = 10 * 10'000'000LL);
  // Polls "CMDStatus" until it is 0 or the time is up.
  Answer Await(int64_t patience);

  // The memory transactions since the last call.
  std::vector<MemoryTransaction> TakeMemoryLog();
  // The bridge register writes (register, bytes) since the last call.
  std::vector<std::pair<uint16_t, std::vector<uint8_t>>> TakeRegisterWrites();

  host::RegistryStore& Registry() { return *store_; }
  sim::SimCamera& Camera() { return port_->Camera(); }
  RegistryCommandChannel* Channel() { return channel_; }

 private:
  orbcam_test::TempFolder folder_;
  std::unique_ptr<host::RegistryStore> store_;
  std::unique_ptr<testsupport::SimChannel> port_;
  std::u16string settingsPathText_;
  UNICODE_STRING settingsPath_{};
  RegistryCommandChannel* channel_ = nullptr;
  int64_t poolBaseline_ = 0;
};

// Header bytes of "Data": address, unused, count (little-endian).
std::vector<uint8_t> Header(uint8_t address, uint16_t count);
std::vector<uint8_t> Concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b);

}  // namespace service_mode_test
