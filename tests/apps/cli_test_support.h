// Runs the command line in-process against a store and files folder of the test's own.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "apps/orbcam/cli.h"
#include "tests/registry/temp_folder.h"

namespace orbcam_test {

struct CliResult {
  int status;
  std::string out;
  std::string err;
};

class CliFixture {
 public:
  std::string StorePath() const { return folder_ / "store/registry.db"; }

  // Puts the store and files options ahead of the caller's arguments, so a test passes just the
  // command and its operands. Successive calls on one fixture meet the same store.
  CliResult Cli(std::vector<std::string> args, const std::string& input = "") {
    std::vector<std::string> full = {"--registry", StorePath(), "--files", folder_.path()};
    full.insert(full.end(), args.begin(), args.end());
    std::ostringstream out, err;
    int status = orbcam::RunCli(full, environment_, out, err);
    return {status, out.str(), err.str()};
  }

  // Binary mode writes the bytes unchanged, and an existing file of that name is replaced.
  std::string WriteFile(const std::string& name, const std::string& content) {
    std::string path = folder_ / name;
    FILE* file = fopen(path.c_str(), "wb");
    fwrite(content.data(), 1, content.size(), file);
    fclose(file);
    return path;
  }

 protected:
  TempFolder folder_;
  // Passed to each run as its environment; nothing here fills it from the process's own variables.
  orbcam::Environment environment_;
};

}  // namespace orbcam_test
