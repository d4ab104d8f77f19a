/*
 * Finds the registry keys the driver uses and runs service commands by exchanging values with it
 * under one of them. FindDeviceSettingsKey follows the product key to the active camera's key, the
 * kind of key a ServiceClient works on. Execute then waits for the channel to be free, writes the
 * request, waits again and collects the answer. Waiting is done by polling, with the same patience
 * before and after the request.
 */
#include "apps/orbcam/service_client.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <thread>

#include "apps/orbcam/device_names.h"
#include "sim/device_description.h"

namespace orbcam {

const char kProductKey[] =
    "\\Registry\\MACHINE\\System\\CurrentControlSet\\Hardware Profiles\\Current\\Software\\KESTREL\\ORB700";

namespace {

constexpr unsigned long kRequested = 1;
constexpr unsigned long kIdle = 0;
// The driver looks every 200 ms; a client looking every 10 ms adds little to that.
constexpr std::chrono::milliseconds kLookInterval{10};

// A missing value, a failed read and a value of another type all give nullopt. `status` tells them
// apart: success together with nullopt means the value is there but is not a DWORD.
std::optional<unsigned long> Dword(host::RegistryStore& store, const std::string& key, const char* name,
                                   NTSTATUS* status = nullptr) {
  host::RegistryValue value;
  NTSTATUS got = store.GetValue(key, name, &value);
  if (status != nullptr) *status = got;
  ULONG dword = 0;
  if (!NT_SUCCESS(got) || !value.GetDword(&dword)) return std::nullopt;
  return dword;
}

}  // namespace

std::string SensorDefaultsRoot() { return std::string(kProductKey) + "\\DefaultSettings"; }

std::string SensorDefaultsKey(const std::string& sensorKeyName) {
  return std::string(kProductKey) + "\\DefaultSettings\\" + sensorKeyName;
}

// Each step needs the one before: an "InstanceIndex" of 3 leads to the value "ii0003", and its
// text is the key where "USBActive" is read. On failure `key` is left untouched.
bool FindDeviceSettingsKey(host::RegistryStore& store, std::string* key, std::string* why) {
  const std::optional<unsigned long> instance = Dword(store, kProductKey, "InstanceIndex");
  if (!instance) {
    *why = "no camera is initialized (\"InstanceIndex\" is missing under the product key)";
    return false;
  }
  char name[16];
  // Four digits is a minimum, not a limit; even a ten-digit index fits the 16 characters.
  std::snprintf(name, sizeof name, "ii%04lu", *instance);
  host::RegistryValue path;
  if (!NT_SUCCESS(store.GetValue(kProductKey, name, &path)) || !path.IsString() || path.data.empty()) {
    *why = std::string("camera instance ") + std::to_string(*instance) + " is not recorded (\"" + name +
           "\" is missing under the product key)";
    return false;
  }
  const std::string settings(path.Text());
  // An empty optional is unequal to 1, so a missing "USBActive" counts as not active.
  if (Dword(store, settings, "USBActive") != 1ul) {
    *why = "the camera of instance " + std::to_string(*instance) + " is not active (\"USBActive\" is not 1 under " +
           settings + ")";
    return false;
  }
  *key = settings;
  return true;
}

std::string SensorKeyName(long sensorIndex) {
  std::string name = SensorName(sensorIndex);
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::toupper(c); });
  return name;
}

std::string SensorKeyNameOfDevice(const std::string& description) {
  sim::SimConfig config;
  std::string error;
  if (!sim::ParseDeviceDescription(description, &config, &error)) return "";
  return SensorKeyName(static_cast<long>(config.sensor));
}

std::string HostedDevice(const std::string& lockDescription) {
  // Everything after the first match is returned, so a device description that contains spaces
  // stays whole.
  constexpr std::string_view kDevice = " --device ";
  const size_t at = lockDescription.find(kDevice);
  return at == std::string::npos ? std::string() : lockDescription.substr(at + kDevice.size());
}

// The key is quoted because its path contains a space and backslashes, which a shell would
// otherwise split at or alter.
std::string ServiceModeOnMessage(const std::string& sensorKeyName) {
  return "  The service mode is on: \"APInterfaceEnable\" is set in the " + sensorKeyName +
         " defaults, which keeps the video off.\n  Turn it off for video:\n    orbcam registry set '" +
         host::NativeToRegForm(SensorDefaultsKey(sensorKeyName)) + "' APInterfaceEnable dword:00000000\n";
}

std::optional<unsigned long> ServiceModeDefault(host::RegistryStore& store, const std::string& sensorKeyName) {
  return Dword(store, SensorDefaultsKey(sensorKeyName), "APInterfaceEnable");
}

// False has two meanings. `status` is written only when the read failed, so the caller must set it
// to success beforehand and can then tell a failure from a timeout. A "CMDStatus" that does not
// exist yet counts as idle.
bool ServiceClient::WaitIdle(std::chrono::steady_clock::time_point deadline, NTSTATUS* status) {
  for (;;) {
    NTSTATUS got = STATUS_SUCCESS;
    const std::optional<unsigned long> value = Dword(store_, key_, "CMDStatus", &got);
    if (!NT_SUCCESS(got) && got != STATUS_OBJECT_NAME_NOT_FOUND) {
      *status = got;
      return false;
    }
    if (value != kRequested) return true;
    // The clock is checked after the value, so even a patience of zero gets one look.
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kLookInterval);
  }
}

ServiceAnswer ServiceClient::Execute(unsigned long command, const std::vector<uint8_t>* input, bool output) {
  ServiceAnswer answer;
  // A command another client started is left to finish; its values must not be overwritten.
  NTSTATUS status = STATUS_SUCCESS;
  if (!WaitIdle(std::chrono::steady_clock::now() + patience_, &status)) {
    answer.outcome = NT_SUCCESS(status) ? ServiceAnswer::Outcome::Busy : ServiceAnswer::Outcome::RegistryFailure;
    answer.status = status;
    return answer;
  }
  // Without an old "CMDResult" a withdrawn or lost request cannot pass for an answer.
  status = store_.DeleteValue(key_, "CMDResult");
  // Nothing to delete is as good as deleted, for example before the first command.
  if (status == STATUS_OBJECT_NAME_NOT_FOUND) status = STATUS_SUCCESS;
  if (NT_SUCCESS(status)) status = store_.SetDword(key_, "CMD", static_cast<ULONG>(command));
  if (NT_SUCCESS(status) && input != nullptr)
    status = store_.SetValue(key_, host::RegistryValue::Binary("Data", *input));
  // Written last, because this value starts the driver: set earlier, it could make the driver run
  // with an old "CMD" or "Data". If a write above failed, it is skipped and no half-written
  // request starts.
  if (NT_SUCCESS(status)) status = store_.SetDword(key_, "CMDStatus", kRequested);
  if (!NT_SUCCESS(status)) {
    // The outcome is still the RegistryFailure that ServiceAnswer starts with.
    answer.status = status;
    return answer;
  }

  // This wait has a deadline of its own, so a call can last about twice patience_.
  if (!WaitIdle(std::chrono::steady_clock::now() + patience_, &status)) {
    // Withdraw the request, so that a driver started later does not run a command nobody waits for.
    store_.SetDword(key_, "CMDStatus", kIdle);
    answer.outcome = NT_SUCCESS(status) ? ServiceAnswer::Outcome::NoAnswer : ServiceAnswer::Outcome::RegistryFailure;
    answer.status = status;
    return answer;
  }
  const std::optional<unsigned long> result = Dword(store_, key_, "CMDResult", &status);
  if (!result) {
    // A "CMDResult" of the wrong type was read successfully, so a mismatch status is put in to
    // keep the failure from carrying a success code.
    answer.status = NT_SUCCESS(status) ? STATUS_OBJECT_TYPE_MISMATCH : status;
    return answer;
  }
  answer.outcome = ServiceAnswer::Outcome::Done;
  answer.result = *result;
  // A nonzero result is still Done, with `data` left empty, so callers must look at `result` as
  // well as the outcome.
  if (output && *result == 0) {
    host::RegistryValue data;
    status = store_.GetValue(key_, "Data", &data);
    if (!NT_SUCCESS(status) || data.type != REG_BINARY) {
      answer.outcome = ServiceAnswer::Outcome::RegistryFailure;
      answer.status = NT_SUCCESS(status) ? STATUS_OBJECT_TYPE_MISMATCH : status;
      return answer;
    }
    answer.data = data.data;
  }
  return answer;
}

}  // namespace orbcam
