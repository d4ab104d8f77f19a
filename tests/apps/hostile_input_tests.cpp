// The command line run as a separate process over inputs a careless or hostile user gives it: the
// exit status and message, the child's peak memory, nothing written outside the files folder and
// the output path, and a store that still holds what it held.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/apps/cli_test_support.h"

namespace {

struct ChildResult {
  int status = -1;       // exit status; 128 + signal when killed
  long peakKb = 0;       // maximum resident set size
  std::string err;
};

struct ChildOptions {
  bool dropPrivileges = false;  // run as nobody (when started as root)
  int stdoutFd = -1;            // -1: /dev/null
};

ChildResult RunChild(const std::vector<std::string>& args, const std::string& errPath, ChildOptions options = {}) {
  std::vector<char*> argv;
  std::string binary = ORBCAM_BINARY;
  argv.push_back(binary.data());
  std::vector<std::string> copies = args;
  for (std::string& arg : copies) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int out = options.stdoutFd >= 0 ? options.stdoutFd : open("/dev/null", O_WRONLY);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    if (options.dropPrivileges && geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(126);
    execv(argv[0], argv.data());
    _exit(127);
  }
  ChildResult result;
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) == pid) {
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.peakKb = usage.ru_maxrss;
  }
  std::ifstream file(errPath);
  result.err.assign(std::istreambuf_iterator<char>(file), {});
  return result;
}

// The peak a refused input may cost the child. The sanitizers' shadow memory counts in their
// builds; what the bound is for, reading without limit, costs gigabytes in every build.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr long kPeakLimitKb = 512 * 1024;
#else
constexpr long kPeakLimitKb = 100 * 1024;
#endif

class HostileInputTest : public ::testing::Test, public orbcam_test::CliFixture {
 protected:
  std::vector<std::string> Args(std::vector<std::string> rest) {
    std::vector<std::string> args = {"--registry", StorePath(), "--files", folder_.path()};
    args.insert(args.end(), rest.begin(), rest.end());
    return args;
  }
  std::string ErrPath() { return folder_ / "stderr.txt"; }
};

TEST_F(HostileInputTest, SceneFilesThatAreNoPicturesAreUsageErrorsWithinBoundedMemory) {
  const std::string fifo = folder_ / "scene.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string sparse = WriteFile("huge.ppm", "P6\n640 480\n255\n");
  ASSERT_EQ(truncate(sparse.c_str(), off_t{2} << 30), 0);
  const std::string folder = folder_ / "pictures";
  std::filesystem::create_directory(folder);
  struct Case {
    std::string scene;
    const char* says;
  };
  const Case cases[] = {
      {"/dev/zero", "not a regular file"},
      {fifo, "not a regular file"},
      {folder, "not a regular file"},
      {sparse, "larger than 64 MiB"},
  };
  ASSERT_EQ(Cli({"registry", "set", "HKLM\\Software\\Kestrel", "Rate", "dword:f"}).status, 0);
  const std::string held = Cli({"registry", "export"}).out;
  const auto entries = [&] {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder_.path()))
      if (entry.path() != ErrPath()) names.push_back(entry.path().string());
    std::sort(names.begin(), names.end());
    return names;
  };
  const std::vector<std::string> before = entries();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scene);
    const ChildResult result = RunChild(Args({"--device", "sim:scene=" + c.scene, "devices"}), ErrPath());
    EXPECT_EQ(result.status, 2) << result.err;
    EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
    EXPECT_LT(result.peakKb, kPeakLimitKb);
  }
  // Nothing was written, and the store holds what it held.
  EXPECT_EQ(entries(), before);
  EXPECT_EQ(Cli({"registry", "export"}).out, held);
}

TEST_F(HostileInputTest, ABrokenPipeOnStdoutStopsTheCaptureCleanly) {
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  // The reader takes the stream's header and a little more, then goes away, as `head -c` does.
  const pid_t reader = fork();
  if (reader == 0) {
    close(pipeFds[1]);
    char buffer[1000];
    size_t total = 0;
    while (total < sizeof buffer) {
      const ssize_t n = read(pipeFds[0], buffer + total, sizeof buffer - total);
      if (n <= 0) break;
      total += static_cast<size_t>(n);
    }
    _exit(0);
  }
  close(pipeFds[0]);
  ChildOptions options;
  options.stdoutFd = pipeFds[1];
  const ChildResult result =
      RunChild(Args({"-v", "capture", "--frames", "0", "--size", "160x120", "-o", "-"}), ErrPath(), options);
  close(pipeFds[1]);
  waitpid(reader, nullptr, 0);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.err.find("the reader of stdout has gone"), std::string::npos) << result.err;
}

// A reader that is gone before anything is written, as `| head -c 0` leaves it: the trace on stdout
// and the listing meet a closed pipe, and the command still ends as it would have.
TEST_F(HostileInputTest, AClosedPipeOnStdoutDoesNotKillACommand) {
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  close(pipeFds[0]);
  ChildOptions options;
  options.stdoutFd = pipeFds[1];
  const ChildResult result = RunChild(Args({"--trace", "-", "devices"}), ErrPath(), options);
  close(pipeFds[1]);
  EXPECT_EQ(result.status, 0) << result.err;
}

TEST_F(HostileInputTest, ReadingCommandsWorkOnAStoreTheUserCannotWrite) {
  const std::string key = "HKLM\\Software\\Kestrel\\Probe";
  ASSERT_EQ(Cli({"registry", "set", key, "Rate", "dword:0000000f"}).status, 0);
  const std::string store = StorePath();
  const std::string storeFolder = std::filesystem::path(store).parent_path();
  // Readable by everyone, writable by no one but root: the folder too, so that no shared-memory
  // file can be made beside the store.
  ASSERT_EQ(chmod(folder_.path().c_str(), 0755), 0);
  ASSERT_EQ(chmod(store.c_str(), 0444), 0);
  ASSERT_EQ(chmod(storeFolder.c_str(), 0555), 0);
  ChildOptions options;
  options.dropPrivileges = true;  // root would write anyway
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* says;
  };
  const Case cases[] = {
      {{"registry", "get", key, "Rate"}, 0, ""},
      {{"registry", "export", key}, 0, ""},
      {{"registry", "set", key, "Rate", "dword:1"}, 1, "STATUS_ACCESS_DENIED"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1]);
    const ChildResult result = RunChild(Args(c.args), ErrPath(), options);
    EXPECT_EQ(result.status, c.status) << result.err;
    EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
  }
  chmod(storeFolder.c_str(), 0755);
  chmod(store.c_str(), 0644);
  const orbcam_test::CliResult after = Cli({"registry", "get", key, "Rate"});
  EXPECT_EQ(after.out, "dword:0000000f\n");
}

}  // namespace
