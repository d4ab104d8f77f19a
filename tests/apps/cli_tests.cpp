/*
 * Checks exit statuses and messages for help and bad usage, the choice of default registry path,
 * and the refusal to host a camera while the host lock is held. The usage table goes through Cli,
 * which runs each command in this process and returns both streams as text. The path test calls
 * DefaultRegistryPath directly with made-up environments. The camera test takes the host lock
 * itself, then asks a CommandContext for it on the same store path.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include "apps/orbcam/cli.h"
#include "apps/orbcam/command.h"
#include "tests/apps/cli_test_support.h"

namespace {

class CliTest : public ::testing::Test, public orbcam_test::CliFixture {};

struct UsageCase {
  std::vector<std::string> args;
  int status;
  const char* says;  // on stdout for help, on stderr otherwise
};

TEST_F(CliTest, HelpAndUsageErrors) {
  const UsageCase cases[] = {
      {{"--help"}, 0, "registry"},
      {{"-h"}, 0, "--registry PATH"},
      {{"registry", "--help"}, 0, "set KEY VALUE DATA"},
      {{"--help", "registry"}, 0, "dword:XXXXXXXX"},
      {{}, 2, "no command"},
      {{"snapshotz"}, 2, "unknown command 'snapshotz'"},
      {{"--bogus", "registry"}, 2, "unknown option '--bogus'"},
      {{"registry"}, 2, "subcommand"},
      {{"registry", "frobnicate"}, 2, "unknown subcommand"},
      {{"registry", "get"}, 2, "KEY"},
      {{"registry", "set", "HKLM\\X", "V"}, 2, "KEY VALUE DATA"},
      {{"registry", "get", "HKLM\\X", "--frames"}, 2, "unknown option '--frames'"},
      {{"registry", "set", "NOWHERE\\X", "V", "1"}, 2, "invalid key name \"NOWHERE\\X\""},
      {{"registry", "set", "HKLM\\" + std::string(100'000, 'k'), "V", "1"}, 2, "longer than 255 characters"},
      {{"registry", "reset", "x"}, 2, "reset takes no arguments"},
      {{"registry", "export", "-o"}, 2, "-o needs a FILE"},
      {{"--version"}, 0, "orbcam 0.1.0"},
      {{"registry", "set", "HKLM\\X", "V", "dword:123456789"}, 2, "malformed DATA"},
      {{"registry", "set", "HKLM\\X", "V", "hex:1,zz"}, 2, "malformed DATA"},
      {{"--device"}, 2, "--device needs a value"},
  };
  for (const UsageCase& c : cases) {
    orbcam_test::CliResult result = Cli(c.args);
    std::string joined;
    for (const std::string& a : c.args) joined += a + " ";
    EXPECT_EQ(result.status, c.status) << joined << "\n" << result.err;
    // Each row is searched on one stream alone, so the right text on the wrong stream still fails.
    const std::string& text = c.status == 0 ? result.out : result.err;
    EXPECT_NE(text.find(c.says), std::string::npos) << joined << "\n" << text;
    // The row with a key of 100,000 characters puts this to the test: quoting it whole would go
    // far past 400 bytes.
    EXPECT_LT(result.err.size(), 400u) << "messages quote at most the start of a long argument";
  }
}

struct DefaultCase {
  orbcam::Environment environment;
  const char* path;
};

TEST(CliDefaults, RegistryPathComesFromTheEnvironment) {
  // Each row drops the variable that won in the row before: ORBCAM_REGISTRY is the whole path,
  // while XDG_DATA_HOME and HOME are folders that a fixed tail is appended to.
  const DefaultCase cases[] = {
      {{{"ORBCAM_REGISTRY", "/a/r.db"}, {"XDG_DATA_HOME", "/x"}, {"HOME", "/h"}}, "/a/r.db"},
      {{{"XDG_DATA_HOME", "/x"}, {"HOME", "/h"}}, "/x/orbcam/registry.db"},
      {{{"HOME", "/h"}}, "/h/.local/share/orbcam/registry.db"},
  };
  for (const DefaultCase& c : cases) EXPECT_EQ(orbcam::DefaultRegistryPath(c.environment), c.path);
}

TEST_F(CliTest, CameraCommandsSayWhichProcessHostsTheCamera) {
  // The store's folder exists once a command has used the store.
  ASSERT_EQ(Cli({"registry", "export"}).status, 0);
  std::unique_ptr<host::HostLock> held;
  ASSERT_EQ(host::HostLock::Acquire(StorePath(), "orbcam run", &held), STATUS_SUCCESS);

  orbcam::GlobalOptions options;
  options.registryPath = StorePath();
  std::ostringstream out, err;
  orbcam::CommandContext context(options, *orbcam::FindCommand("registry"), out, err);
  std::unique_ptr<host::HostLock> lock;
  // The holder is in this same process, yet the second request must be refused and leave the
  // pointer null.
  EXPECT_EQ(context.HostCamera(&lock), orbcam::kExitFailure);
  EXPECT_EQ(lock, nullptr);
  // The process named is the test's own, and the text in brackets is the label given to Acquire
  // above.
  EXPECT_NE(err.str().find("hosted by process " + std::to_string(getpid()) + " (orbcam run)"), std::string::npos)
      << err.str();
  EXPECT_NE(err.str().find("STATUS_SHARING_VIOLATION"), std::string::npos);

  // Registry commands run beside the host.
  EXPECT_EQ(Cli({"registry", "set", "HKLM\\Software\\T", "V", "dword:1"}).status, 0);

  // Destroying the holder releases the lock, so the same context can now get it.
  held.reset();
  EXPECT_EQ(context.HostCamera(&lock), orbcam::kExitSuccess);
  EXPECT_NE(lock, nullptr);
}

}  // namespace
