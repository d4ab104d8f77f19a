// The `orbcam` program without its process entry: parses the global options, picks the command and
// runs it. Tests call it with their own streams and environment.
#pragma once

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "apps/orbcam/command.h"

namespace orbcam {

// The environment variables the defaults come from: ORBCAM_REGISTRY, ORBCAM_FILES, XDG_DATA_HOME,
// HOME.
using Environment = std::map<std::string, std::string>;
Environment ProcessEnvironment();

// `args` excludes the program name. Returns the exit status.
int RunCli(const std::vector<std::string>& args, const Environment& environment, std::ostream& out,
           std::ostream& err);

// The registry store's path when --registry is not given.
std::string DefaultRegistryPath(const Environment& environment);

}  // namespace orbcam
