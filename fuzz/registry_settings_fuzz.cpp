// The settings the driver reads from the registry are outside input: anything that writes the
// registry may leave any type, size and content under any name the driver reads. Each input writes
// such values under the sensor's defaults key, the device's Settings key, the product key and its
// "CurrentSettings" key, has the driver read them (tuning values, live settings, the snapshot
// state, a stream start and a read, property gets), then puts the registry back and lets the
// driver read the installed values again.
//
// Input: a byte choosing the sensor, then values (key, name, type, size, content), then actions.
#include <string.h>

#include "driver/core/settings_store.h"
#include "driver/usb/engine_lock.h"
#include "fuzz/hosted_device.h"
#include "host/kernel/clock.h"

namespace {

// Names the driver reads, beyond those the installation writes.
const char* const kExtraNames[] = {"SnapShotState", "SnapShotFileName", "SnapShotImageSize", "APInterfaceEnable",
                                   "CMD", "CMDStatus", "CMDResult", "Data", "USBActive", "InstanceIndex",
                                   "DumpEEPROM", "EEPROMData", "Sensor", "PowerSavingMode", "PSMode2Interval1",
                                   "PSMode2Interval2", "FrameRate", "Scale", "ImageFormatControl", "AuxLEDMode"};

struct Saved {
  std::string key;
  std::string name;
  bool existed;
  host::RegistryValue value;
};

std::vector<std::string> NamesUnder(host::RegistryStore& store, const std::string& key) {
  std::vector<std::string> names;
  std::vector<host::RegistryValue> values;
  if (NT_SUCCESS(store.ListValues(key, &values)))
    for (const host::RegistryValue& value : values) names.push_back(value.name);
  for (const char* name : kExtraNames) names.push_back(name);
  return names;
}

host::RegistryValue RandomValue(fuzzhost::Input& in, const std::string& name) {
  const uint8_t pick = in.Byte();
  const ULONG types[] = {REG_DWORD, REG_DWORD, REG_SZ, REG_BINARY, REG_EXPAND_SZ, REG_MULTI_SZ, REG_NONE, 11};
  const ULONG type = types[pick & 7];
  if (type == REG_DWORD && (pick & 8) == 0) return host::RegistryValue::Dword(name, in.Dword());
  std::vector<uint8_t> bytes = in.Bytes(in.Size());
  if (type == REG_SZ || type == REG_EXPAND_SZ) {
    // The store keeps strings as UTF-8: map the bytes to printable text with some wide characters.
    std::string text;
    for (uint8_t b : bytes) {
      if (b >= 0xF0) text += "\xC3\xA9";
      else text.push_back(static_cast<char>(b < 0x20 || b >= 0x7F ? 'a' + b % 26 : b));
    }
    return host::RegistryValue::String(name, text, type);
  }
  return host::RegistryValue::Binary(name, std::move(bytes), type);
}

void Reread(fuzzhost::HostedDevice& hosted, sim::SensorKind sensor) {
  UsbCamera* camera = hosted.Camera();
  EngineLock lock(camera);
  std::u16string key;
  for (char c : fuzzhost::SensorKey(sensor)) key.push_back(static_cast<char16_t>(c));
  ReadTuning(hosted.Extension(), reinterpret_cast<PCWSTR>(key.c_str()));
  LoadCurrentSettings(camera, true);
  ReadSnapShotState(camera);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzhost::Input in(data, size);
  fuzzhost::Visit visit(in);
  const sim::SensorKind sensor = visit.Sensor();
  fuzzhost::HostedDevice& hosted = visit.Hosted();
  host::RegistryStore& store = fuzzhost::SharedRegistry();
  const std::string keys[] = {fuzzhost::SensorKey(sensor), fuzzhost::DeviceSettingsKey(static_cast<int>(sensor)),
                              std::string(fuzzhost::kProductKey) + "\\CurrentSettings", fuzzhost::kProductKey};
  std::vector<Saved> saved;
  for (int values = 1 + in.Byte() % 12; values > 0 && !in.Empty(); --values) {
    const std::string& key = keys[in.Byte() % 4];
    const std::vector<std::string> names = NamesUnder(store, key);
    const std::string name = names[in.Word() % names.size()];
    Saved before{key, name, false, {}};
    before.existed = NT_SUCCESS(store.GetValue(key, name, &before.value));
    saved.push_back(before);
    if (in.Byte() % 8 == 0) store.DeleteValue(key, name);
    else store.SetValue(key, RandomValue(in, name));
  }

  UsbCamera* camera = hosted.Camera();
  host::stream::DeviceHandle& device = *hosted.device;
  for (int action = 0; action < 4 && !in.Empty(); ++action) {
    switch (in.Byte() % 5) {
      case 0:
        Reread(hosted, sensor);
        break;
      case 1: {
        EngineLock lock(camera);
        LoadCurrentSettings(camera, false);
        break;
      }
      case 2:
        ReadSnapShotState(camera);
        break;
      case 3: {
        // A stream start takes the settings read; one frame goes out.
        const KS_DATAFORMAT_VIDEOINFOHEADER format = fuzzhost::FormatOf(in.Byte());
        host::stream::Stream* stream = visit.Open(format);
        if (stream == nullptr) break;
        device.SetState(stream, KSSTATE_ACQUIRE);
        device.SetState(stream, KSSTATE_PAUSE);
        device.SetState(stream, KSSTATE_RUN);
        host::stream::RequestPtr read = device.NewRead(stream, format.VideoInfoHeader.bmiHeader.biSizeImage, 1);
        device.Read(stream, read, 2 * host::kSecond);
        visit.Close();
        break;
      }
      default: {
        // Every item of one set read back, as an application shows the settings.
        const HW_STREAM_HEADER& header = device.StreamHeader();
        if (header.NumDevPropArrayEntries == 0) break;
        const KSPROPERTY_SET& set = header.DevicePropertiesArray[in.Byte() % header.NumDevPropArrayEntries];
        for (ULONG i = 0; i < set.PropertiesCount; ++i) {
          host::stream::PropertyCall call;
          call.set = *set.Set;
          call.id = set.PropertyItem[i].PropertyId;
          call.flags = KSPROPERTY_TYPE_GET;
          call.property.assign(set.PropertyItem[i].MinProperty, 0);
          call.data.assign(set.PropertyItem[i].MinData, 0);
          device.DeviceProperty(call);
        }
        break;
      }
    }
  }

  for (auto it = saved.rbegin(); it != saved.rend(); ++it) {
    if (it->existed) store.SetValue(it->key, it->value);
    else store.DeleteValue(it->key, it->name);
  }
  Reread(hosted, sensor);
  return 0;
}
