#include <csignal>
#include <iostream>

#include "apps/orbcam/cli.h"

int main(int argc, char** argv) {
  // A reader of stdout that goes away (`orbcam ... | head`) ends the output, not the process: the
  // writes fail with EPIPE instead, and a capture stops as it does on Ctrl-C.
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> args(argv + 1, argv + argc);
  return orbcam::RunCli(args, orbcam::ProcessEnvironment(), std::cout, std::cerr);
}
