// `orbcam eeprom` and `orbcam run`: the service-mode client speaking to a registry command channel
// through the registry only, in this process and across processes.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "apps/orbcam/service_client.h"
#include "host/kernel/clock.h"
#include "host/kernel/threads.h"
#include "host/registry/host_lock.h"
#include "host/registry/install_data.h"
#include "host/registry/process_registry.h"
#include "tests/apps/cli_test_support.h"
#include "tests/service_mode/channel_fixture.h"

// The spawned programs receive this process's environment through it.
extern char** environ;

namespace service_mode_test {
namespace {

const std::string kOv7630Defaults = orbcam::SensorDefaultsKey("OV7630");

class EepromUsageTest : public orbcam_test::CliFixture, public ::testing::Test {};

// Misuse never reaches the registry or a camera: status 2 and a message.
TEST_F(EepromUsageTest, MisuseIsRefusedBeforeAnythingHappens) {
  // The cases sit just outside the accepted ranges. Addresses end at 255, counts run from 1 to
  // 500, and a write takes at most 508 bytes, so 509 pairs of digits are one too many. Hex text
  // needs an even number of digits, an id has exactly four bytes, and a list is made of two-byte
  // words. The word ffff is refused in a list because it is the terminator and would end the list
  // early.
  const std::vector<std::vector<std::string>> cases = {
      {"eeprom"},
      {"eeprom", "frob"},
      {"eeprom", "read", "256", "4"},
      {"eeprom", "read", "0", "0"},
      {"eeprom", "read", "0", "501"},
      {"eeprom", "read", "0"},
      {"eeprom", "read", "x1", "4"},
      {"eeprom", "write", "0"},
      {"eeprom", "write", "0", "zz"},
      {"eeprom", "write", "0", "abc"},
      {"eeprom", "write", "0", std::string(509 * 2, 'a')},
      {"eeprom", "write-id", "010203"},
      {"eeprom", "write-id", "0102030405"},
      {"eeprom", "write-list", "010203"},
      {"eeprom", "write-list", "0102 ffff"},
      {"eeprom", "read-id", "4"},
      {"eeprom", "--timeout", "0", "read-id"},
      {"eeprom", "--timeout"},
  };
  for (const auto& args : cases) {
    orbcam_test::CliResult result = Cli(args);
    EXPECT_EQ(result.status, 2) << args.back() << ": " << result.err;
    EXPECT_NE(result.err.find("orbcam eeprom:"), std::string::npos) << result.err;
    // Standard output carries only results, so a script reading it never mistakes a message for
    // data.
    EXPECT_TRUE(result.out.empty());
  }
}

TEST_F(EepromUsageTest, ServiceModeOffNamesTheValueAndChangesNothing) {
  // Nothing is switched on beforehand: the freshly installed defaults have the service mode off.
  orbcam_test::CliResult result = Cli({"eeprom", "read-id"});
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("\"APInterfaceEnable\" is 0"), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("orbcam registry set"), std::string::npos) << result.err;
  // The message spells out the key, value name and data to set, so this text has to follow any
  // change to the syntax of `orbcam registry set`.
  EXPECT_NE(result.err.find("DefaultSettings\\OV7630' APInterfaceEnable dword:00000001"), std::string::npos)
      << result.err;
  EXPECT_TRUE(result.out.empty());
  // The shared defaults stay as they were, and no command was left for a driver.
  EXPECT_EQ(Cli({"registry", "get", kOv7630Defaults, "APInterfaceEnable"}).out, "dword:00000000\n");
  // A nonzero status means that the value does not exist: the client checked the setting before it
  // wrote any request.
  EXPECT_NE(Cli({"registry", "get", kSettingsKey, "CMDStatus"}).status, 0);
}

// A command channel on a simulated camera, hosted by this test under the store's host lock, with
// the registry bookkeeping a driver writes for it; the client runs in-process but reaches the
// channel only through the store, on a connection of its own.
class EepromClientTest : public orbcam_test::CliFixture, public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(folder_ / "store");
    std::string message;
    ASSERT_EQ(host::OpenInstalledStore(StorePath(), &store_, &message), STATUS_SUCCESS) << message;
    ASSERT_EQ(store_->SetDword(kOv7630Defaults, "APInterfaceEnable", 1), STATUS_SUCCESS);
    // The client finds the camera through these three values: the index 7 leads to the value
    // "ii0007", which names the settings key, and "USBActive" there says that the camera is
    // initialized.
    ASSERT_EQ(store_->SetDword(orbcam::kProductKey, "InstanceIndex", 7), STATUS_SUCCESS);
    ASSERT_EQ(store_->SetString(orbcam::kProductKey, "ii0007", kSettingsKey), STATUS_SUCCESS);
    ASSERT_EQ(store_->SetDword(kSettingsKey, "USBActive", 1), STATUS_SUCCESS);
    // The name given here is what the client reports as the host when nobody answers, as
    // GivesUpWhenNoDriverAnswers checks.
    ASSERT_EQ(host::HostLock::Acquire(StorePath(), "service_mode_tests", &lock_), STATUS_SUCCESS);
    host::SetProcessRegistry(store_.get());
    // Widening one character at a time is enough because the key is plain ASCII.
    for (char c : std::string(kSettingsKey)) pathText_.push_back(static_cast<char16_t>(c));
    // Points into pathText_ and counts in bytes, so pathText_ must not change after this.
    path_ = {static_cast<USHORT>(pathText_.size() * 2), static_cast<USHORT>(pathText_.size() * 2 + 2),
             reinterpret_cast<PWSTR>(pathText_.data())};
  }

  void StartChannel(sim::EepromContent memory = sim::EepromContent::Defects) {
    sim::SimConfig config;
    config.eeprom = memory;
    config.defectCount = 3;
    port_ = std::make_unique<testsupport::SimChannel>(config);
    // The channel is given the addresses of port_ and path_, and the fixture owns both. They have
    // to outlive the channel's thread.
    channel_ = CreateCommandChannel(CommandChannelTarget{nullptr, port_.get(), &path_, 3});
    ASSERT_NE(channel_, nullptr);
  }

  void TearDown() override {
    // Some tests start no channel on purpose, so the pointer may still be null.
    if (channel_ != nullptr) {
      StopCommandChannel(channel_);
      PoolDelete(channel_);
    }
    // Only after the threads have ended are the registry and the port taken away, since the
    // channel's thread uses both.
    host::WaitForSystemThreads();
    host::SetProcessRegistry(nullptr);
    port_.reset();
    lock_.reset();
  }

  std::optional<ULONG> Dword(const std::string& key, const std::string& name) {
    host::RegistryValue value;
    ULONG dword = 0;
    if (!NT_SUCCESS(store_->GetValue(key, name, &value)) || !value.GetDword(&dword)) return std::nullopt;
    return dword;
  }

  std::unique_ptr<host::RegistryStore> store_;
  std::unique_ptr<host::HostLock> lock_;
  std::u16string pathText_;
  UNICODE_STRING path_{};
  std::unique_ptr<testsupport::SimChannel> port_;
  RegistryCommandChannel* channel_ = nullptr;
};

TEST_F(EepromClientTest, WritesAndReadsThroughTheChannel) {
  StartChannel();
  struct Step {
    std::vector<std::string> args;
    std::string out;
  };
  // The steps build on each other and cannot be reordered. The read from 250 (0xfa) shows it: six
  // untouched bytes up to 0xff, the four signature bytes at 0, the id at 4 and the first list word
  // at 8 fill 16 places. The next line starts at 250 + 16 - 256 = 10, printed as 000a. An empty
  // list writes just the terminator, so reading it prints nothing and still succeeds.
  const Step steps[] = {
      {{"eeprom", "write", "0x20", "de ad be ef", "01"}, ""},
      {{"eeprom", "read", "0x20", "5"}, "0020: de ad be ef 01\n"},
      {{"eeprom", "write-id", "CAFE0102"}, ""},
      {{"eeprom", "read-id"}, "0004: ca fe 01 02\n"},
      {{"eeprom", "write-list", "0102 0304"}, ""},
      {{"eeprom", "read-list"}, "0008: 01 02 03 04\n"},
      {{"eeprom", "read", "0", "4"}, "0000: 01 12 23 34\n"},
      // Lines of 16 with the address wrapping as the memory's does.
      {{"eeprom", "read", "250", "20"}, "00fa: ff ff ff ff ff ff 01 12 23 34 ca fe 01 02 01 02\n000a: 03 04 ff ff\n"},
      {{"--json", "eeprom", "read", "0x20", "2"}, "{\"address\": 32, \"bytes\": [222, 173]}\n"},
      {{"eeprom", "write-list", ""}, ""},
      {{"eeprom", "read-list"}, ""},
  };
  for (const Step& step : steps) {
    orbcam_test::CliResult result = Cli(step.args);
    EXPECT_EQ(result.status, 0) << step.args.back() << ": " << result.err;
    EXPECT_EQ(result.out, step.out) << step.args.back();
  }
}

TEST_F(EepromClientTest, DriverFailureIsAFailure) {
  StartChannel();
  // The channel stays alive without its camera, so the client gets a real answer with a failing
  // result and does not run into its time limit.
  port_->Camera().Disconnect();
  orbcam_test::CliResult result = Cli({"eeprom", "read-id"});
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("\"CMDResult\" 1"), std::string::npos) << result.err;
  EXPECT_TRUE(result.out.empty());
}

// A camera without a configuration memory: nothing is read or written, and the failure says why.
TEST_F(EepromClientTest, AMemoryThatDoesNotAnswerIsAFailureThatSaysSo) {
  StartChannel(sim::EepromContent::Absent);
  // Writes are tried along with reads, because a write brings back no data whose absence could
  // give the silence away.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"eeprom", "write", "0x20", "dead"}, {"eeprom", "read", "0x20", "2"}, {"eeprom", "read-id"}}) {
    orbcam_test::CliResult result = Cli(args);
    EXPECT_EQ(result.status, 1) << args[1];
    EXPECT_NE(result.err.find("the configuration memory does not answer"), std::string::npos) << result.err;
    EXPECT_TRUE(result.out.empty()) << result.out;
  }
  EXPECT_NE(Cli({"eeprom", "--help"}).out.find("eeprom=blank"), std::string::npos);
}

TEST_F(EepromClientTest, GivesUpWhenNoDriverAnswers) {
  // No channel was started, though the lock is held and the camera is marked active. The client
  // therefore gets as far as posting its request and then waits the full second.
  orbcam_test::CliResult result = Cli({"eeprom", "--timeout", "1", "read-id"});
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("no driver answered within 1 s"), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("service_mode_tests"), std::string::npos) << "names the host: " << result.err;
  // The request is withdrawn, so that a driver started later does not run it.
  EXPECT_EQ(Dword(kSettingsKey, "CMDStatus"), 0u);
}

TEST_F(EepromClientTest, LeavesAnotherClientsCommandAlone) {
  // A foreign request that stays pending, since no channel is there to take it up.
  ASSERT_EQ(store_->SetDword(kSettingsKey, "CMD", 5), STATUS_SUCCESS);
  ASSERT_EQ(store_->SetDword(kSettingsKey, "CMDStatus", 1), STATUS_SUCCESS);
  orbcam_test::CliResult result = Cli({"eeprom", "--timeout", "1", "write-id", "01020304"});
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("still pending"), std::string::npos) << result.err;
  // Had the client written its own command over this one, a driver would run the wrong command for
  // the other client.
  EXPECT_EQ(Dword(kSettingsKey, "CMD"), 5u);
  EXPECT_EQ(Dword(kSettingsKey, "CMDStatus"), 1u);
}

TEST_F(EepromClientTest, NoInitializedCameraIsNamed) {
  ASSERT_EQ(store_->SetDword(kSettingsKey, "USBActive", 0), STATUS_SUCCESS);
  orbcam_test::CliResult result = Cli({"eeprom", "read-id"});
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("USBActive"), std::string::npos) << result.err;
}

// The built program, as users run it: `orbcam run` in one process, `orbcam eeprom` in others.
class EepromProcessTest : public ::testing::Test {
 protected:
  // The status stays -1 when the program could not be started or was ended by a signal, so
  // comparing it with an exit code also catches those cases.
  struct Finished {
    int status = -1;
    std::string out;
    std::string err;
  };

  pid_t Spawn(std::vector<std::string> args, const std::string& name) {
    // full owns the strings and argv points into them, so the list must be complete before the
    // pointers are taken. The arguments common to all runs come first, as they precede the
    // subcommand.
    std::vector<std::string> full = {ORBCAM_BINARY, "--registry", store_, "--files", folder_.path()};
    full.insert(full.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : full) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Output goes to files rather than pipes, so a program that runs on while nobody reads its
    // output cannot block on a full pipe.
    posix_spawn_file_actions_addopen(&actions, 1, (folder_ / (name + ".out")).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, (folder_ / (name + ".err")).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    if (posix_spawn(&pid, ORBCAM_BINARY, &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
  }

  Finished Wait(pid_t pid, const std::string& name) {
    Finished done;
    int status = 0;
    // The test for a positive pid matters: waitpid with -1 would wait for any child, for example
    // the hosting process, and take its status.
    if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) done.status = WEXITSTATUS(status);
    done.out = ReadFile(folder_ / (name + ".out"));
    done.err = ReadFile(folder_ / (name + ".err"));
    return done;
  }

  Finished Orbcam(std::vector<std::string> args) {
    // The counter gives each run its own pair of output files, so a later step does not overwrite
    // what an earlier one printed.
    static int n = 0;
    const std::string name = "step" + std::to_string(++n);
    return Wait(Spawn(std::move(args), name), name);
  }

  static std::string ReadFile(const std::string& path) {
    // A file that cannot be opened reads as an empty string.
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }

  orbcam_test::TempFolder folder_;
  // Built from folder_, which therefore has to be declared before it.
  std::string store_ = folder_ / "registry.db";
};

TEST_F(EepromProcessTest, RoundTripThroughAHostingProcess) {
  // Set before the host starts, because the driver looks at it only when it initializes the
  // camera.
  ASSERT_EQ(Orbcam({"registry", "set", kOv7630Defaults, "APInterfaceEnable", "dword:00000001"}).status, 0);
  const pid_t host = Spawn({"--device", "sim:eeprom=defects:2", "run"}, "run");
  ASSERT_GT(host, 0);

  // Ready when the driver has recorded its camera as active.
  std::unique_ptr<host::RegistryStore> store;
  // The test watches the host through a connection of its own to the same store, as it shares no
  // memory with that process.
  ASSERT_EQ(host::RegistryStore::Open(store_, &store), STATUS_SUCCESS);
  std::string key, why;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Failure is normal while the host is still starting, so the lookup is repeated until it
  // succeeds or 60 seconds have passed. The real clock is used because another process does the
  // work.
  while (!orbcam::FindDeviceSettingsKey(*store, &key, &why) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // An empty key means that the time ran out; the host's error output then tells why it did not
  // come up.
  ASSERT_FALSE(key.empty()) << why << "\n" << ReadFile(folder_ / "run.err");

  Finished write = Orbcam({"--device", "sim:eeprom=defects:2", "eeprom", "write", "0x30", "0badf00d"});
  EXPECT_EQ(write.status, 0) << write.err;
  // The writing process has ended by now, so these bytes can come only from the camera in the
  // hosting process, even though the client names a simulated device of its own.
  Finished read = Orbcam({"--device", "sim:eeprom=defects:2", "eeprom", "read", "0x30", "4"});
  EXPECT_EQ(read.status, 0) << read.err;
  EXPECT_EQ(read.out, "0030: 0b ad f0 0d\n");
  // A command that needs the camera itself names the host.
  Finished devices = Orbcam({"devices"});
  EXPECT_EQ(devices.status, 1);
  // The message must contain the host's process id, so that a user knows which program holds the
  // camera.
  EXPECT_NE(devices.err.find(std::to_string(host)), std::string::npos) << devices.err;

  ASSERT_EQ(kill(host, SIGTERM), 0);
  Finished run = Wait(host, "run");
  // A status of 0 means that the host caught the signal and exited by itself. Death by SIGTERM
  // would leave -1.
  EXPECT_EQ(run.status, 0) << run.err;
  host::RegistryValue active;
  ASSERT_EQ(store->GetValue(key, "USBActive", &active), STATUS_SUCCESS);
  // Starts at 1 so that a value that was not read cannot look like the expected 0.
  ULONG value = 1;
  EXPECT_TRUE(active.GetDword(&value));
  EXPECT_EQ(value, 0u) << "the camera was torn down on SIGTERM";
}

TEST_F(EepromProcessTest, TheClientChecksTheHostedCamerasSensor) {
  // The service mode is on for the MI0360 only; the client is not told which camera is hosted.
  const std::string mi0360Defaults = orbcam::SensorDefaultsKey("MI0360");
  // The OV7630 defaults stay at 0, so a client that looked at those instead of the hosted camera's
  // own sensor would refuse the read below.
  ASSERT_EQ(Orbcam({"registry", "set", mi0360Defaults, "APInterfaceEnable", "dword:00000001"}).status, 0);
  const pid_t host = Spawn({"--device", "sim:sensor=mi0360,eeprom=defects:2", "run"}, "run");
  ASSERT_GT(host, 0);
  std::unique_ptr<host::RegistryStore> store;
  ASSERT_EQ(host::RegistryStore::Open(store_, &store), STATUS_SUCCESS);
  std::string key, why;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!orbcam::FindDeviceSettingsKey(*store, &key, &why) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_FALSE(key.empty()) << why << "\n" << ReadFile(folder_ / "run.err");

  // No --device is passed, so the sensor can be learned only from what the host recorded in the
  // registry.
  Finished read = Orbcam({"eeprom", "read", "0", "2"});
  EXPECT_EQ(read.status, 0) << read.err;
  // Searching backwards from position 0 finds the text only at the very start, so this is a prefix
  // test. The bytes themselves are left open.
  EXPECT_EQ(read.out.rfind("0000: ", 0), 0u) << read.out;

  ASSERT_EQ(kill(host, SIGTERM), 0);
  EXPECT_EQ(Wait(host, "run").status, 0);
}

}  // namespace
}  // namespace service_mode_test
