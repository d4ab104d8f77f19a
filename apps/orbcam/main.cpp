#include <iostream>

#include "apps/orbcam/cli.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return orbcam::RunCli(args, orbcam::ProcessEnvironment(), std::cout, std::cerr);
}
