/*
 * Runs the command channel against a simulated camera and plays its client through registry
 * values. SetUp prepares the clock, the store and the key path, and StartChannel then creates the
 * channel on a new camera. Run writes a request and Await polls until the channel sets the status
 * back to idle. The Take functions then show what reached the camera. The channel holds plain
 * pointers to the port and the path, so both must outlive it.
 */
#include "tests/service_mode/channel_fixture.h"

#include "driver/platform/kernel.h"
#include "host/kernel/clock.h"
#include "host/kernel/pool_stats.h"
#include "host/kernel/threads.h"
#include "host/registry/process_registry.h"

namespace service_mode_test {

const char kSettingsKey[] =
    "\\Registry\\MACHINE\\System\\CurrentControlSet\\Control\\Class\\"
    "{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}\\0003\\Settings";

namespace {
constexpr uint8_t kMemorySlave = 0x50;
constexpr uint8_t kVendorInterfaceOut = 0x41;
constexpr uint8_t kRegisterWrite = 0x08;
}  // namespace

std::vector<uint8_t> Header(uint8_t address, uint16_t count) {
  // The low byte goes first: a count of 300 (0x012C) becomes 2C 01.
  return {address, 0, static_cast<uint8_t>(count & 0xFF), static_cast<uint8_t>(count >> 8)};
}

std::vector<uint8_t> Concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

sim::SimConfig ChannelTest::BlankMemory() {
  sim::SimConfig config;
  config.eeprom = sim::EepromContent::Blank;
  return config;
}

sim::SimConfig ChannelTest::DefectMemory(int defects) {
  sim::SimConfig config;
  config.eeprom = sim::EepromContent::Defects;
  config.defectCount = defects;
  return config;
}

void ChannelTest::SetUp() {
  host::SetClockMode(host::ClockMode::AutoAdvance);
  ASSERT_FALSE(folder_.path().empty());
  ASSERT_EQ(host::RegistryStore::Open(folder_ / "registry.db", &store_), STATUS_SUCCESS);
  ASSERT_EQ(store_->CreateKey(kSettingsKey), STATUS_SUCCESS);
  host::SetProcessRegistry(store_.get());
  // Taken before a channel exists, so TearDown can tell blocks left by the test from earlier ones.
  poolBaseline_ = host::GetPoolCounts(ORB_POOL_TAG).outstandingBlocks;
  for (char c : std::string(kSettingsKey)) settingsPathText_.push_back(static_cast<char16_t>(c));
  // Points into the member string, which must not change from here on. Both lengths are in bytes,
  // and only MaximumLength counts the terminator.
  settingsPath_.Buffer = reinterpret_cast<PWSTR>(settingsPathText_.data());
  settingsPath_.Length = static_cast<USHORT>(settingsPathText_.size() * sizeof(WCHAR));
  settingsPath_.MaximumLength = static_cast<USHORT>(settingsPath_.Length + sizeof(WCHAR));
}

// The order matters: the channel stops and its threads finish before the blocks are counted, and
// the port goes only when nothing uses it any more.
void ChannelTest::TearDown() {
  StopChannel();
  host::WaitForSystemThreads();
  EXPECT_EQ(host::GetPoolCounts(ORB_POOL_TAG).outstandingBlocks, poolBaseline_) << "pool blocks left behind";
  port_.reset();
  host::SetProcessRegistry(nullptr);
  host::SetClockMode(host::ClockMode::RealTime);
}

void ChannelTest::StartChannel(sim::SimConfig config, LONG sensorIndex) {
  port_ = std::make_unique<testsupport::SimChannel>(config);
  ASSERT_TRUE(port_->Ready());
  CommandChannelTarget target{};
  target.extension = nullptr;
  target.registers = port_.get();
  target.settingsPath = &settingsPath_;
  target.sensorIndex = sensorIndex;
  channel_ = CreateCommandChannel(target);
  ASSERT_NE(channel_, nullptr);
}

void ChannelTest::StopChannel() {
  if (channel_ == nullptr) return;
  StopCommandChannel(channel_);
  // Must be read before PoolDelete frees the channel.
  EXPECT_EQ(ReadLongAcquire(&channel_->exited), 1);
  PoolDelete(channel_);
  channel_ = nullptr;
}

// The status is written last because it hands the request over; the command and data must be in
// place by then. Clearing the logs just before leaves only this command's traffic in them.
Answer ChannelTest::Run(ULONG command, std::optional<std::vector<uint8_t>> data, int64_t patience) {
  EXPECT_EQ(store_->SetDword(kSettingsKey, "CMD", command), STATUS_SUCCESS);
  if (data) {
    EXPECT_EQ(store_->SetValue(kSettingsKey, host::RegistryValue::Binary("Data", *data)), STATUS_SUCCESS);
  }
  if (port_) port_->Camera().ClearLogs();
  EXPECT_EQ(store_->SetDword(kSettingsKey, "CMDStatus", kCommandRequested), STATUS_SUCCESS);
  return Await(patience);
}

Answer ChannelTest::Await(int64_t patience) {
  Answer answer;
  const int64_t start = host::Now();
  for (;;) {
    host::RegistryValue status;
    // Starts as requested, so a missing or non-DWORD status counts as not answered yet. The status
    // is read before the time is checked, so even a patience of 0 gets one look.
    ULONG value = kCommandRequested;
    if (NT_SUCCESS(store_->GetValue(kSettingsKey, "CMDStatus", &status)) && status.GetDword(&value) &&
        value == kCommandIdle) {
      answer.answered = true;
      break;
    }
    if (host::Now() - start >= patience) break;
    host::SleepFor(host::kMillisecond);
  }
  answer.elapsed = host::Now() - start;
  host::RegistryValue value;
  ULONG result = 0;
  // Also read after a timeout, when the values may be left from before, so check answered first.
  if (NT_SUCCESS(store_->GetValue(kSettingsKey, "CMDResult", &value)) && value.GetDword(&result))
    answer.result = result;
  if (NT_SUCCESS(store_->GetValue(kSettingsKey, "Data", &value))) answer.data = value.data;
  return answer;
}

std::vector<MemoryTransaction> ChannelTest::TakeMemoryLog() {
  std::vector<MemoryTransaction> out;
  for (const sim::BusTransaction& t : port_->Camera().SensorBusLog()) {
    if (t.slave != kMemorySlave) continue;
    out.push_back({t.read, static_cast<uint8_t>(t.reg), t.data});
  }
  // TakeRegisterWrites ends with the same call, so do not rely on getting both logs for one
  // command.
  port_->Camera().ClearLogs();
  return out;
}

std::vector<std::pair<uint16_t, std::vector<uint8_t>>> ChannelTest::TakeRegisterWrites() {
  std::vector<std::pair<uint16_t, std::vector<uint8_t>>> out;
  for (const sim::ControlRecord& r : port_->Camera().ControlLog()) {
    if (r.bmRequestType == kVendorInterfaceOut && r.bRequest == kRegisterWrite) out.push_back({r.wValue, r.data});
  }
  port_->Camera().ClearLogs();
  return out;
}

}  // namespace service_mode_test
