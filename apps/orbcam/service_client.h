// The service-mode client: it reaches the driver's registry command channel only through the
// device's Settings key, as any program outside the driver would. It writes "CMD" (and "Data"),
// sets "CMDStatus" to 1, waits for the driver to set it back to 0 and reads "CMDResult" (and
// "Data"). The driver may live in this process or in another one on the same store.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/registry/registry_store.h"

namespace orbcam {

// The driver's product key and the defaults key of a sensor ("OV7630").
extern const char kProductKey[];
std::string SensorDefaultsKey(const std::string& sensorKeyName);
// The key that holds every sensor's defaults.
std::string SensorDefaultsRoot();

// The Settings key of the camera the driver initialized last: "InstanceIndex" names the instance,
// "ii%04d" holds its key, and "USBActive" there must be 1. False with `why` otherwise.
bool FindDeviceSettingsKey(host::RegistryStore& store, std::string* key, std::string* why);

// The defaults key name ("OV7630") of the sensor a device description names; "" when the
// description names none.
std::string SensorKeyNameOfDevice(const std::string& description);

// The defaults key name of a sensor by its index (3 -> "OV7630").
std::string SensorKeyName(long sensorIndex);

// The device description a host named in its host-lock description ("orbcam run --device D");
// empty when it named none.
std::string HostedDevice(const std::string& lockDescription);

// What to tell a user whose video does not start because the sensor's "APInterfaceEnable" is set:
// that the service mode is on, and the command that turns it off (indented lines to follow the
// failure message).
std::string ServiceModeOnMessage(const std::string& sensorKeyName);

// "APInterfaceEnable" of a sensor's defaults; nullopt when the value is missing or not a DWORD.
std::optional<unsigned long> ServiceModeDefault(host::RegistryStore& store, const std::string& sensorKeyName);

struct ServiceAnswer {
  enum class Outcome {
    Done,             // the driver answered; `result` holds "CMDResult"
    NoAnswer,         // "CMDStatus" did not return to 0 in time (the request was withdrawn)
    Busy,             // another client's command was still pending
    RegistryFailure,  // a value could not be written or read back; `status` says why
  };
  Outcome outcome = Outcome::RegistryFailure;
  NTSTATUS status = STATUS_SUCCESS;
  unsigned long result = 1;
  std::vector<uint8_t> data;  // "Data" after the answer, for commands that produce it
};

class ServiceClient {
 public:
  ServiceClient(host::RegistryStore& store, std::string settingsKey, std::chrono::milliseconds patience)
      : store_(store), key_(std::move(settingsKey)), patience_(patience) {}

  // Runs one command. `input`: the "Data" to send (header included), or none. `output`: read
  // "Data" back after a successful answer.
  ServiceAnswer Execute(unsigned long command, const std::vector<uint8_t>* input, bool output);

 private:
  // Waits until "CMDStatus" is not 1. False when the time is up.
  bool WaitIdle(std::chrono::steady_clock::time_point deadline, NTSTATUS* status);

  host::RegistryStore& store_;
  std::string key_;
  std::chrono::milliseconds patience_;
};

}  // namespace orbcam
