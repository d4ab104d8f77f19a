// The service mode's command channel: a client outside the driver leaves "CMD" and "Data" in the
// device's Settings key, of any type, size and content, and the driver runs the command over the
// camera's configuration memory. Every command must end with "CMDStatus" 0 and "CMDResult" 0 or 1,
// and the "Data" the driver writes back must fit its buffer.
//
// Input: a byte choosing the sensor, then commands: "CMD" (a DWORD or another value), "Data" (a type,
// a size and the bytes, built on a header of address and count), and whether "Data" is left out.
#include <string.h>

#include "driver/core/registry_command_channel.h"
#include "fuzz/hosted_device.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzhost::Input in(data, size);
  fuzzhost::Visit visit(in);
  const sim::SensorKind sensor = visit.Sensor();
  fuzzhost::HostedDevice& hosted = visit.Hosted();
  host::RegistryStore& store = fuzzhost::SharedRegistry();
  const std::string key = fuzzhost::DeviceSettingsKey(static_cast<int>(sensor));
  UsbCamera* camera = hosted.Camera();
  CommandChannelTarget target{};
  target.extension = hosted.Extension();
  target.registers = &camera->registerChannel;
  target.settingsPath = &camera->deviceSettingsPath;
  target.sensorIndex = camera->sensorIndex;
  RegistryCommandChannel channel(target);

  for (int command = 0; command < 8 && !in.Empty(); ++command) {
    const uint8_t kind = in.Byte();
    if (kind & 1) {
      store.SetValue(key, host::RegistryValue::Binary("CMD", in.Bytes(in.Byte() % 8), kind & 2 ? REG_BINARY : REG_DWORD));
    } else {
      store.SetDword(key, "CMD", (kind & 2) ? in.Dword() : in.Byte() % 7);
    }
    if (kind & 4) {
      store.DeleteValue(key, "Data");
    } else {
      std::vector<uint8_t> bytes = {in.Byte(), in.Byte(), in.Byte(), in.Byte()};
      if (kind & 8) bytes[3] = 0;  // counts the memory can hold
      const std::vector<uint8_t> payload = in.Bytes(in.Size());
      bytes.insert(bytes.end(), payload.begin(), payload.end());
      if (kind & 16) bytes.resize(in.Byte() % 4);
      store.SetValue(key, host::RegistryValue::Binary("Data", std::move(bytes), kind & 32 ? REG_NONE + (kind >> 6) : REG_BINARY));
    }
    store.SetDword(key, "CMDStatus", 1);
    ExecuteChannelCommand(&channel);
    host::RegistryValue status;
    host::RegistryValue result;
    host::RegistryValue answer;
    ULONG dword = 0;
    if (!NT_SUCCESS(store.GetValue(key, "CMDStatus", &status)) || !status.GetDword(&dword) || dword != 0) abort();
    if (!NT_SUCCESS(store.GetValue(key, "CMDResult", &result)) || !result.GetDword(&dword) || dword > 1) abort();
    // A command that succeeded took or gave "Data" through the channel's buffer.
    if (dword == 0 && NT_SUCCESS(store.GetValue(key, "Data", &answer)) && answer.data.size() > kCommandDataBytes)
      abort();
  }
  store.DeleteValue(key, "CMD");
  store.DeleteValue(key, "Data");
  store.DeleteValue(key, "CMDStatus");
  store.DeleteValue(key, "CMDResult");
  return 0;
}
