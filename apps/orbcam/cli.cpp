/*
 * Runs one command line from arguments to exit status. RunCli guards RunCliUnguarded, which
 * separates the global options from the command's own arguments, fills in default paths and calls
 * the command with a CommandContext. The context opens the registry store once on demand, takes
 * the host lock and attaches the store and files folder to the process, and its destructor
 * detaches them. Messages go to `err`, so `out` carries only data and help.
 */
#include "apps/orbcam/cli.h"

#include <pwd.h>
#include <unistd.h>

#include <exception>
#include <filesystem>
#include <system_error>

#include "apps/orbcam/status_text.h"
#include "host/files/files_root.h"
#include "host/registry/install_data.h"
#include "host/registry/process_registry.h"

extern char** environ;

namespace orbcam {
namespace {

constexpr const char* kProgram = "orbcam";
constexpr const char* kVersion = "0.1.0";

const char* const kGlobalHelp =
    "Options:\n"
    "  --registry PATH  the registry store (default $ORBCAM_REGISTRY, else\n"
    "                   $XDG_DATA_HOME/orbcam/registry.db or ~/.local/share/orbcam/registry.db)\n"
    "  --files DIR      the folder that \"\\DosDevices\\C:\\\" maps to, where snapshot files go\n"
    "                   (default $ORBCAM_FILES, else the current folder)\n"
    "  --device DESC    which camera (default sim): sim, or sim:KEY=VALUE,... with sensor=,\n"
    "                   variant=, vidpid=, light=, flicker=, eeprom=, seed=, button=, scene=\n"
    "                   (a PNG or PPM file of at most 64 MiB and 4194304 pixels), fault=\n"
    "  --json           machine-readable output\n"
    "  --trace FILE     write a USB trace of every request block ('-': stdout)\n"
    "  -v, -q           more or less on stderr\n"
    "  --version        print the version and exit\n"
    "  -h, --help       this help; 'orbcam COMMAND --help' describes a command\n"
    "\n"
    "Device faults (fault=F, several joined with +), for trying what the driver does:\n"
    "  flaky:P    each video read fails with probability P (0..1)\n"
    "  corrupt:P  each frame's payload is damaged (cut short) with probability P\n"
    "  burst:N    a burst of failing isochronous packets every N frames\n"
    "  stall:N    the video stops after N frames while the camera stays attached\n"
    "  dead       every video read fails while pipe resets succeed\n"
    "  dead:MS    the same for the first MS milliseconds of streaming, then the camera heals\n"
    "  timeout:P  each control request is left unanswered with probability P\n"
    "  unplug:N   the camera is removed when its N-th frame has been sent\n"
    "Random faults draw from seed=, so that a run repeats exactly.\n"
    "\n"
    "An empty registry store is filled from the installation data built into orbcam.\n"
    "Exit status: 0 success, 1 a device, stream or registry failure (the message names the\n"
    "status), 2 wrong usage.\n";

void PrintGlobalHelp(std::ostream& out) {
  out << "Usage: orbcam [OPTIONS] COMMAND [ARGS...]\n\n"
         "Hosts the orbcam webcam driver and uses it the way an application does.\n\n"
         "Commands:\n";
  for (const Command* command : Commands()) {
    std::string name = command->name;
    // Pads names to 12 columns but leaves at least two spaces: "capture" is filled to 12, while an
    // 11-letter name takes 13.
    name.resize(std::max<size_t>(name.size() + 2, 12), ' ');
    out << "  " << name << command->summary << "\n";
  }
  out << "\n" << kGlobalHelp;
}

void PrintCommandHelp(const Command& command, std::ostream& out) {
  out << "Usage: orbcam [OPTIONS] " << command.synopsis << "\n\n" << command.summary << "\n\n" << command.help;
  out << "\nGlobal options: see 'orbcam --help'.\n";
}

// A variable that is not set reads as empty, so the defaults treat unset and empty alike.
std::string Lookup(const Environment& environment, const char* name) {
  auto it = environment.find(name);
  return it == environment.end() ? std::string() : it->second;
}

// Options that take a value: "--name VALUE" or "--name=VALUE".
struct ValueOption {
  const char* name;
  // A pointer to the member the value goes into, so that a new option with a text value needs only
  // a row in the table below.
  std::string GlobalOptions::*field;
};
const ValueOption kValueOptions[] = {
    {"--registry", &GlobalOptions::registryPath},
    {"--files", &GlobalOptions::filesDir},
    {"--device", &GlobalOptions::device},
    {"--trace", &GlobalOptions::tracePath},
};

}  // namespace

Environment ProcessEnvironment() {
  Environment environment;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string text = *entry;
    size_t equals = text.find('=');
    // Split at the first "=", since values may contain more: "A=b=c" maps A to "b=c". Entries
    // without "=" are skipped.
    if (equals != std::string::npos) environment[text.substr(0, equals)] = text.substr(equals + 1);
  }
  return environment;
}

// The first non-empty source wins: ORBCAM_REGISTRY as the whole path, then XDG_DATA_HOME as the
// data folder, then the home folder. With only HOME=/home/u the result is
// /home/u/.local/share/orbcam/registry.db.
std::string DefaultRegistryPath(const Environment& environment) {
  std::string path = Lookup(environment, "ORBCAM_REGISTRY");
  if (!path.empty()) return path;
  std::string data = Lookup(environment, "XDG_DATA_HOME");
  if (data.empty()) {
    std::string home = Lookup(environment, "HOME");
    if (home.empty()) {
      // Without HOME the user database is asked, which may have no entry for this user; the
      // current folder is then the last resort.
      const passwd* entry = getpwuid(getuid());
      if (entry != nullptr && entry->pw_dir != nullptr) home = entry->pw_dir;
    }
    data = (home.empty() ? std::string(".") : home) + "/.local/share";
  }
  return data + "/orbcam/registry.db";
}

namespace {

int RunCliUnguarded(const std::vector<std::string>& args, const Environment& environment, std::ostream& out,
                    std::ostream& err) {
  GlobalOptions options;
  bool help = false;
  const Command* command = nullptr;
  std::vector<std::string> commandArgs;
  // Holds `command` by reference, so a message names the command as soon as one has been
  // recognized, and points to that command's help.
  const auto usage = [&](const std::string& message) {
    err << kProgram << (command != nullptr ? std::string(" ") + command->name : std::string()) << ": " << message
        << "\nTry 'orbcam " << (command != nullptr ? std::string(command->name) + " " : std::string())
        << "--help'.\n";
    return kExitUsage;
  };

  // Global options are taken anywhere before "--"; everything else belongs to the command.
  bool optionsEnded = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (optionsEnded) {
      commandArgs.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      // Passed on so that the command, too, can tell where its options end.
      if (command != nullptr) commandArgs.push_back(arg);
      continue;
    }
    bool taken = false;
    for (const ValueOption& option : kValueOptions) {
      std::string name = option.name;
      if (arg == name) {
        if (i + 1 >= args.size()) return usage(name + " needs a value");
        // The next argument is taken as it is, even with a leading dash; "--trace -" depends on
        // that.
        options.*option.field = args[++i];
        taken = true;
      } else if (arg.rfind(name + "=", 0) == 0) {
        options.*option.field = arg.substr(name.size() + 1);
        taken = true;
      }
      // Catches "--files=" as well as an empty next argument. An empty field means "not given" to
      // the defaults below, so it must not come from the command line.
      if (taken && (options.*option.field).empty()) return usage(name + " needs a value");
      if (taken) break;
    }
    if (taken) continue;
    if (arg == "--json") {
      options.json = true;
    } else if (arg == "-v" || arg == "--verbose") {
      ++options.verbosity;
    } else if (arg == "-q" || arg == "--quiet") {
      --options.verbosity;
    } else if (arg == "-h" || arg == "--help") {
      // Only noted here, because the command may still follow: "--help capture" and "capture
      // --help" print the same text. An unknown option or command later on is still reported as
      // wrong use.
      help = true;
    } else if (arg == "--version" && command == nullptr) {
      // Answers at once, without looking at the arguments that follow. After a command name,
      // --version belongs to that command.
      out << kProgram << " " << kVersion << "\n";
      return kExitSuccess;
    } else if (command == nullptr) {
      if (!arg.empty() && arg[0] == '-') return usage("unknown option '" + arg + "'");
      command = FindCommand(arg);
      if (command == nullptr) return usage("unknown command '" + arg + "'");
    } else {
      commandArgs.push_back(arg);
    }
  }
  if (command == nullptr) {
    if (help) {
      PrintGlobalHelp(out);
      return kExitSuccess;
    }
    return usage("no command given");
  }
  if (help) {
    PrintCommandHelp(*command, out);
    return kExitSuccess;
  }

  // The options are complete once these defaults are filled in; the context keeps its own constant
  // copy of them.
  if (options.registryPath.empty()) options.registryPath = DefaultRegistryPath(environment);
  if (options.filesDir.empty()) options.filesDir = Lookup(environment, "ORBCAM_FILES");
  if (options.filesDir.empty()) options.filesDir = ".";
  std::error_code error;
  // Made absolute so that a later change of the current folder does not move it. Normalizing works
  // on the text alone: "snap/../out" under /home/u becomes /home/u/out. If the current folder
  // cannot be determined, the path stays as given.
  std::filesystem::path files = std::filesystem::absolute(options.filesDir, error);
  if (!error) options.filesDir = files.lexically_normal().string();

  CommandContext context(options, *command, out, err);
  return command->run(context, commandArgs);
}

}  // namespace

int RunCli(const std::vector<std::string>& args, const Environment& environment, std::ostream& out,
           std::ostream& err) {
  // Whatever a library throws ends the command with a message, never with an abort.
  try {
    // An exception has already unwound the context when a handler below runs, so the driver's
    // services are detached before the message is printed.
    return RunCliUnguarded(args, environment, out, err);
  } catch (const std::exception& e) {
    err << kProgram << ": " << e.what() << "\n";
  } catch (...) {
    err << kProgram << ": unexpected failure\n";
  }
  return kExitFailure;
}

// ---------------------------------------------------------------- CommandContext

host::RegistryStore* CommandContext::Registry(bool readOnly) {
  // The first successful open decides the mode: later calls get the same store whatever they pass
  // for `readOnly`. The context keeps ownership, so callers must not hold the pointer beyond it.
  if (registry_ != nullptr) return registry_.get();
  std::filesystem::path path(options.registryPath);
  if (path.has_parent_path()) {
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    // A reader can go on if the store file is already there, even though its folder could not be
    // created. A writer gives up.
    if (error && !(readOnly && std::filesystem::exists(path))) {
      Fail(STATUS_OBJECT_PATH_NOT_FOUND, "cannot create " + path.parent_path().string() + ": " + error.message());
      return nullptr;
    }
  }
  std::string message;
  NTSTATUS status = host::OpenInstalledStore(options.registryPath, &registry_, &message);
  // A timeout means that another process holds the store locked, which is reported instead of
  // being retried read-only. For other failures a reader gets a second attempt that needs no write
  // access.
  if (!NT_SUCCESS(status) && readOnly && status != STATUS_IO_TIMEOUT) {
    std::string readMessage;
    const NTSTATUS read = host::RegistryStore::Open(options.registryPath, &registry_, &readMessage,
                                                    host::RegistryStore::Mode::kReadOnly);
    if (NT_SUCCESS(read)) {
      Info("registry store " + options.registryPath + " (read-only: " + message + ")");
      return registry_.get();
    }
  }
  // Reached also when the read-only attempt failed. Status and message are still those of the
  // first open, which is the one the user asked for.
  if (!NT_SUCCESS(status)) {
    if (status == STATUS_IO_TIMEOUT) message += " (another process holds the store locked)";
    Fail(status, message.empty() ? options.registryPath : message);
    return nullptr;
  }
  Info("registry store " + options.registryPath);
  return registry_.get();
}

int CommandContext::HostCamera(std::unique_ptr<host::HostLock>* lock) {
  host::HostLockHolder holder;
  // The lock belongs to the registry store's path, so commands on different stores do not exclude
  // each other. The description passed here is what another process prints when it finds the lock
  // taken.
  NTSTATUS status =
      host::HostLock::Acquire(options.registryPath,
                              std::string(kProgram) + " " + command.name + " --device " + options.device, lock, &holder);
  if (status == STATUS_SHARING_VIOLATION) {
    // A process ID of 0 means that the holder is not known, and the message stays general.
    std::string who = holder.pid != 0 ? "process " + std::to_string(holder.pid) : std::string("another process");
    if (!holder.description.empty()) who += " (" + holder.description + ")";
    return Fail(status, "the camera is hosted by " + who + " for registry store " + options.registryPath);
  }
  if (!NT_SUCCESS(status)) return Fail(status, "cannot take the host lock " + host::HostLock::LockPath(options.registryPath));
  return kExitSuccess;
}

int CommandContext::AttachDriverServices() {
  // Opened for writing, unlike the stores of commands that only read. If that fails, nothing has
  // been attached and the destructor has nothing to undo.
  host::RegistryStore* store = Registry();
  if (store == nullptr) return kExitFailure;
  host::SetProcessRegistry(store);
  host::SetFilesRoot(options.filesDir);
  attached_ = true;
  return kExitSuccess;
}

CommandContext::~CommandContext() {
  // The process registry is a plain pointer to the store owned by `registry_`. This body runs
  // before the members are destroyed, so the pointer is cleared while the store still exists.
  if (attached_) {
    host::SetProcessRegistry(nullptr);
    host::SetFilesRoot("");
  }
}

// Printed at any verbosity, as are usage messages, so -q does not hide why a command failed.
int CommandContext::Fail(NTSTATUS status, std::string_view what) {
  err << kProgram << " " << command.name << ": " << what << ": " << StatusName(status) << "\n";
  return kExitFailure;
}

int CommandContext::Usage(std::string_view message) {
  err << kProgram << " " << command.name << ": " << message << "\nTry 'orbcam " << command.name << " --help'.\n";
  return kExitUsage;
}

void CommandContext::Info(std::string_view message) {
  // -v and -q add up: one of each gives 0, where warnings appear and these details do not. A
  // single -q gives -1 and hides both.
  if (options.verbosity > 0) err << kProgram << ": " << message << "\n";
}

void CommandContext::Warn(std::string_view message) {
  if (options.verbosity >= 0) err << kProgram << ": warning: " << message << "\n";
}

}  // namespace orbcam
