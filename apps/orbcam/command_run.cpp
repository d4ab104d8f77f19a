// `orbcam run`: hosts the camera until SIGINT or SIGTERM, so that other processes on the same
// registry store can use the driver's registry exchanges (the snapshot state, the service mode).
#include <pthread.h>
#include <signal.h>

#include "apps/orbcam/camera_session.h"
#include "apps/orbcam/command.h"
#include "apps/orbcam/service_client.h"

namespace orbcam {
namespace {

const char* const kHelp =
    "Hosts the camera named by --device in this process and keeps the driver running until SIGINT\n"
    "(Ctrl-C) or SIGTERM, which stop it cleanly (exit status 0). Meanwhile other processes on the\n"
    "same registry store reach the driver through the registry: the snapshot exchange\n"
    "(\"SnapShotState\") and, when the sensor's default \"APInterfaceEnable\" is non-zero, the\n"
    "service mode (orbcam eeprom). Only one process hosts the camera per store; while this one\n"
    "does, the commands that need the camera name it and exit with status 1.\n";

int Host(CommandContext& context, const sigset_t& stopSignals) {
  CameraSession session;
  const int status = session.Open(context);
  if (status != kExitSuccess) return status;
  if (!session.HasStream()) context.Warn("the driver started the device without a stream (see orbcam devices)");

  const std::string sensor = SensorKeyNameOfDevice(context.options.device);
  host::RegistryStore* store = context.Registry();
  const auto serviceMode = store != nullptr && !sensor.empty() ? ServiceModeDefault(*store, sensor) : std::nullopt;
  if (context.options.verbosity >= 0) {
    context.err << "orbcam run: hosting " << context.options.device << " for " << context.options.registryPath
                << (serviceMode.value_or(0) != 0 ? "; service mode on (no video)" : "")
                << "; stop with Ctrl-C or SIGTERM\n";
    context.err.flush();
  }
  int signal = 0;
  sigwait(&stopSignals, &signal);
  context.Info(std::string("stopping on ") + (signal == SIGINT ? "SIGINT" : "SIGTERM"));
  return kExitSuccess;
}

int Run(CommandContext& context, const std::vector<std::string>& args) {
  if (!args.empty()) return context.Usage("run takes no arguments");
  // Blocked before the driver's threads exist, so they inherit the mask and the signals wait here
  // for sigwait instead of ending the process with the device still up.
  sigset_t stopSignals, previous;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, &previous);
  const int status = Host(context, stopSignals);  // the camera is torn down on the way out
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return status;
}

const Command kRun = {"run", "run", "host the camera until interrupted, for other processes' registry exchanges",
                      kHelp, Run};
const CommandRegistration kRegistration(kRun);

}  // namespace
}  // namespace orbcam
