// The command table of `orbcam`. Each command lives in its own command_<name>.cpp and registers
// itself with a static CommandRegistration, so new commands need no edit elsewhere.
#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "driver/platform/types.h"
#include "host/registry/host_lock.h"
#include "host/registry/registry_store.h"

namespace orbcam {

// Exit statuses of every command.
inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;  // a device, stream or registry failure; the message names the status
inline constexpr int kExitUsage = 2;

struct GlobalOptions {
  std::string registryPath;  // resolved: --registry, $ORBCAM_REGISTRY or the per-user default
  std::string filesDir;      // resolved: --files, $ORBCAM_FILES or the current folder
  std::string device = "sim";
  std::string tracePath;  // empty: no trace
  bool json = false;
  int verbosity = 0;  // -v raises, -q lowers
};

struct Command;

// What a running command gets: the options, its output streams and the shared services.
class CommandContext {
 public:
  CommandContext(const GlobalOptions& options, const Command& command, std::ostream& out, std::ostream& err)
      : options(options), command(command), out(out), err(err) {}

  // The registry store, opened on first use (its folder created) and filled from the installation
  // data when empty. nullptr after printing why it could not be opened; the command then returns
  // kExitFailure. A command that only reads passes `readOnly`: a store this process cannot write is
  // then opened for reading.
  host::RegistryStore* Registry(bool readOnly = false);

  // For commands that host the camera: takes the store's host lock. On kExitFailure the message
  // names the process that hosts the camera.
  int HostCamera(std::unique_ptr<host::HostLock>* lock);

  // Before the driver starts in this process: makes the registry store the one behind its Rtl*
  // calls and --files the folder "\DosDevices\C:\" maps to. Undone when the context ends (after
  // the driver is gone). kExitFailure when the store cannot be opened.
  int AttachDriverServices();
  ~CommandContext();

  // "orbcam COMMAND: what: STATUS_NAME"; returns kExitFailure.
  int Fail(NTSTATUS status, std::string_view what);
  // "orbcam COMMAND: message" and a pointer to the help; returns kExitUsage.
  int Usage(std::string_view message);
  // Progress and details, shown with -v.
  void Info(std::string_view message);
  // Warnings, hidden by -q.
  void Warn(std::string_view message);

  const GlobalOptions options;
  const Command& command;
  std::ostream& out;  // data
  std::ostream& err;  // messages

 private:
  std::unique_ptr<host::RegistryStore> registry_;
  bool attached_ = false;
};

struct Command {
  const char* name;
  const char* synopsis;  // "registry import FILE | export [KEY] | ..."
  const char* summary;   // one line for `orbcam --help`
  const char* help;      // the rest of `orbcam COMMAND --help`
  // `args` holds what follows the command name, without the global options.
  int (*run)(CommandContext& context, const std::vector<std::string>& args);
};

class CommandRegistration {
 public:
  explicit CommandRegistration(const Command& command);
};

// Every registered command, sorted by name.
std::vector<const Command*> Commands();
const Command* FindCommand(std::string_view name);

}  // namespace orbcam
