// Keys and values of the registry that the driver reads and writes, and the readers and writers of
// the tuning record and of the user's settings.
#include "driver/core/settings_store.h"

#include "driver/core/control_application.h"
#include "driver/core/device_extension.h"
#include "driver/core/property_tables.h"
#include "driver/core/wide_text.h"
#include "driver/usb/usb_camera.h"

// A macro rather than an array, because the paths below rely on adjacent string literals being
// joined at compile time.
#define ORB_PRODUCT_KEY \
  "\\Registry\\MACHINE\\System\\CurrentControlSet\\Hardware Profiles\\Current\\Software\\KESTREL\\ORB700"

const WCHAR kProductKeyPath[] = ORB_WIDE(ORB_PRODUCT_KEY);
const WCHAR kCurrentSettingsKeyPath[] = ORB_WIDE(ORB_PRODUCT_KEY "\\CurrentSettings");

namespace {

// Ends in a backslash because BuildSensorKeyPath appends the sensor name directly. The current
// settings path has none, as it is used whole.
const WCHAR kDefaultSettingsKeyPath[] = ORB_WIDE(ORB_PRODUCT_KEY "\\DefaultSettings\\");
// The device's class key; the Services form is that of platforms before driver-model version 1.10.
const WCHAR kClassKeyPath[] = ORB_WIDE("\\Registry\\MACHINE\\System\\CurrentControlSet\\Control\\Class\\");
const WCHAR kOldClassKeyPath[] = ORB_WIDE("\\Registry\\MACHINE\\System\\CurrentControlSet\\Services\\Class\\");
// Brings its own leading backslash, since the driver key name placed before it does not end in
// one.
const WCHAR kSettingsSubkey[] = ORB_WIDE("\\Settings");

// Sensor index and defaults key name.
const PCWSTR kSensorKeyNames[kSensorCount] = {
    ORB_WIDE("HV7131R"),   // 0
    ORB_WIDE("MI0360"),    // 1
    ORB_WIDE("OV7648"),    // 2
    ORB_WIDE("OV7630"),    // 3
    ORB_WIDE("IGT99268"),  // 4
    ORB_WIDE("OV7660"),    // 5
    ORB_WIDE("PAS202"),    // 6
};

// Upper bound for FindSensor's probing of one sensor key. A value named "VP32" or higher would not
// be read.
constexpr ULONG kVendorProductSlots = 32;  // "VP00" .. "VP31"

// The 27 persisted settings, in the order they are read and written.
struct PersistedSetting {
  PCWSTR name;
  // Index into the camera's settings, where the value is loaded to and saved from.
  int id;
};
// LoadCurrentSettings and SaveCurrentSettings both walk this table, so a new row is loaded and
// saved without further code once kPersistedSettingCount is raised with it.
const PersistedSetting kPersistedSettings[kPersistedSettingCount] = {
    {ORB_WIDE("Mirror"), kMirror},
    {ORB_WIDE("VerticalFlip"), kVerticalFlip},
    {ORB_WIDE("Brightness"), kBrightness},
    {ORB_WIDE("Contrast"), kContrast},
    {ORB_WIDE("Gamma"), kGamma},
    {ORB_WIDE("Hue"), kHue},
    {ORB_WIDE("Saturation"), kSaturation},
    {ORB_WIDE("Sharpness"), kSharpness},
    {ORB_WIDE("SnapShotImageSize"), kSnapShotImageSize},
    {ORB_WIDE("USBBandWidthAuto"), kUsbBandWidthAuto},
    {ORB_WIDE("USBBandWidth"), kUsbBandWidth},
    {ORB_WIDE("ExposureAuto"), kExposureAuto},
    {ORB_WIDE("Exposure"), kExposure},
    {ORB_WIDE("WhiteBalanceAuto"), kWhiteBalanceAuto},
    {ORB_WIDE("RGain"), kRGain},
    {ORB_WIDE("GGain"), kGGain},
    {ORB_WIDE("BGain"), kBGain},
    {ORB_WIDE("InOutDoor"), kInOutDoor},
    {ORB_WIDE("Flicker"), kFlicker},
    {ORB_WIDE("BackLightComp"), kBackLightComp},
    {ORB_WIDE("LowLight"), kLowLight},
    {ORB_WIDE("AuxLEDMode"), kAuxLedMode},
    {ORB_WIDE("BWMode"), kBwMode},
    {ORB_WIDE("FrameRate"), kFrameRate},
    {ORB_WIDE("AutoCTRL"), kAutoCtrl},
    {ORB_WIDE("ExposureCTRL"), kExposureCtrl},
    {ORB_WIDE("WBCtrl"), kWbCtrl},
};

// A required DWORD: another type, or a DWORD of another size, counts as missing.
constexpr ULONG kDwordTypeCheck = static_cast<ULONG>(REG_DWORD) << RTL_QUERY_REGISTRY_TYPECHECK_SHIFT;

// Fills one entry of an RtlQueryRegistryValues table so that the call stores the DWORD straight
// into destination. The entry keeps only the two pointers, so both the name and the destination
// must stay valid until the query has run.
void SetDwordEntry(RTL_QUERY_REGISTRY_TABLE* entry, PCWSTR name, PVOID destination, bool required) {
  entry->QueryRoutine = nullptr;
  entry->Flags =
      RTL_QUERY_REGISTRY_DIRECT | RTL_QUERY_REGISTRY_TYPECHECK | (required ? RTL_QUERY_REGISTRY_REQUIRED : 0);
  entry->Name = const_cast<PWSTR>(name);
  entry->EntryContext = destination;
  // The top byte carries the expected type for the type check. The low byte stays REG_NONE, so a
  // missing optional value gets no default and its destination keeps what it held.
  entry->DefaultType = kDwordTypeCheck;
  entry->DefaultData = nullptr;
  entry->DefaultLength = 0;
}

// Characters kept per indexed name: "Sensor0013" and its terminator fit.
constexpr ULONG kIndexedNameChars = 16;

// The minor version is written in hex digits, so 0x10 stands for 1.10. From there on the class
// keys are under Control\Class.
bool PlatformHasControlClassKey() { return IoIsWdmVersionAvailable(1, 0x20) || IoIsWdmVersionAvailable(1, 0x10); }

// Picks the key for the load, save and snapshot functions. A device key that was never built has
// Length 0 and yields null, which each caller must handle. The registry calls get the bare buffer
// and not the UNICODE_STRING, so the path has to stay null-terminated.
PCWSTR DeviceOrCurrentKey(UsbCamera* camera, bool deviceKey) {
  if (!deviceKey) return kCurrentSettingsKeyPath;
  return camera->deviceSettingsPath.Length != 0 ? camera->deviceSettingsPath.Buffer : nullptr;
}

}  // namespace

PCWSTR SensorKeyName(LONG sensorIndex) {
  if (sensorIndex < 0 || sensorIndex >= kSensorCount) return nullptr;
  return kSensorKeyNames[sensorIndex];
}

// Sensor 1, for example, gives the product key followed by "\DefaultSettings\MI0360". A path that
// does not fit counts as a failure, so a shortened key path is not reported as usable.
NTSTATUS BuildSensorKeyPath(LONG sensorIndex, WCHAR* buffer, ULONG capacity) {
  PCWSTR name = SensorKeyName(sensorIndex);
  if (name == nullptr) return STATUS_UNSUCCESSFUL;
  WideText path(buffer, capacity);
  path.Append(kDefaultSettingsKeyPath).Append(name);
  return path.Overflowed() ? STATUS_UNSUCCESSFUL : STATUS_SUCCESS;
}

// The null check lets callers pass on the result of DeviceOrCurrentKey directly; a device without
// a settings key then gets STATUS_UNSUCCESSFUL.
NTSTATUS WriteDwordValue(PCWSTR keyPath, PCWSTR valueName, ULONG value) {
  if (keyPath == nullptr) return STATUS_UNSUCCESSFUL;
  return RtlWriteRegistryValue(RTL_REGISTRY_ABSOLUTE, keyPath, valueName, REG_DWORD, &value, sizeof(value));
}

// Goes through the sensors' defaults keys in index order and compares each listed identifier with
// the one from the device descriptor. When nothing matches, sensorIndex keeps its earlier value.
NTSTATUS FindSensor(UsbCamera* camera) {
  USB_DEVICE_DESCRIPTOR descriptor;
  NTSTATUS status = camera->GetDeviceDescriptor(&descriptor);
  if (!NT_SUCCESS(status)) return status;
  // Vendor 0x1234 with product 0x5678 gives 0x12345678. The cast comes before the shift because a
  // 16-bit vendor is promoted to a signed int, and one of 0x8000 or more would be shifted into the
  // sign bit.
  const ULONG wanted = (static_cast<ULONG>(descriptor.idVendor) << 16) | descriptor.idProduct;

  WCHAR keyPath[kSensorKeyPathChars];
  for (LONG sensor = 0; sensor < kSensorCount; ++sensor) {
    if (!NT_SUCCESS(BuildSensorKeyPath(sensor, keyPath, kSensorKeyPathChars))) continue;
    // The list has no gaps: the first missing "VPnn" ends this sensor's list.
    for (ULONG n = 0; n < kVendorProductSlots; ++n) {
      WCHAR name[8];
      // The number is padded to two digits, so slot 7 is "VP07". With the terminator that takes
      // five of the eight characters.
      WideText(name, 8).Append(ORB_WIDE("VP")).AppendDecimal(n, 2);
      ULONG value = 0;
      // The second entry stays all zero and marks the end of the query table.
      RTL_QUERY_REGISTRY_TABLE query[2] = {};
      SetDwordEntry(&query[0], name, &value, true);
      // Leaves only the inner loop, so the search goes on with the next sensor. A sensor without a
      // defaults key ends here at its first slot.
      if (!NT_SUCCESS(RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE, keyPath, query, nullptr, nullptr))) break;
      if (value == wanted) {
        camera->sensorIndex = sensor;
        return STATUS_SUCCESS;
      }
    }
  }
  return STATUS_UNSUCCESSFUL;
}

NTSTATUS BuildDeviceSettingsPath(UsbCamera* camera, PDEVICE_OBJECT realPhysicalDevice) {
  constexpr ULONG kKeyNameUnits = UsbCameraLimits::kDriverKeyNameBuffer / sizeof(WCHAR);
  // One unit longer than the size given to IoGetDeviceProperty, and zeroed, so the name is
  // terminated even if the property fills its whole buffer.
  WCHAR keyName[kKeyNameUnits + 1];
  __builtin_memset(keyName, 0, sizeof(keyName));
  ULONG returned = 0;
  if (realPhysicalDevice == nullptr ||
      !NT_SUCCESS(IoGetDeviceProperty(realPhysicalDevice, DevicePropertyDriverKeyName,
                                      UsbCameraLimits::kDriverKeyNameBuffer, keyName, &returned)))
    return STATUS_UNSUCCESSFUL;

  // Version 1.10 and later use Control\Class, 1.00 and 1.05 use Services\Class. On anything else
  // no path is built.
  PCWSTR classKey = nullptr;
  if (PlatformHasControlClassKey())
    classKey = kClassKeyPath;
  else if (IoIsWdmVersionAvailable(1, 0x05) || IoIsWdmVersionAvailable(1, 0x00))
    classKey = kOldClassKeyPath;
  if (classKey == nullptr) return STATUS_UNSUCCESSFUL;

  constexpr ULONG kPathChars = sizeof(camera->deviceSettingsPathBuffer) / sizeof(WCHAR);
  WideText path(camera->deviceSettingsPathBuffer, kPathChars);
  path.Append(classKey).Append(keyName, kKeyNameUnits).Append(kSettingsSubkey);
  // An empty driver key name would leave two backslashes in a row and name no device. Both
  // failures reset the path to Length 0, which DeviceOrCurrentKey takes as having no device key.
  if (path.Overflowed() || WideLength(keyName) == 0) {
    camera->deviceSettingsPathBuffer[0] = 0;
    camera->deviceSettingsPath = UNICODE_STRING{0, 0, camera->deviceSettingsPathBuffer};
    return STATUS_UNSUCCESSFUL;
  }
  camera->deviceSettingsPath.Buffer = camera->deviceSettingsPathBuffer;
  // Length is in bytes without the terminator: a path of 100 characters gives 200. MaximumLength
  // covers the whole buffer.
  camera->deviceSettingsPath.Length = static_cast<USHORT>(path.Length() * sizeof(WCHAR));
  camera->deviceSettingsPath.MaximumLength = static_cast<USHORT>(sizeof(camera->deviceSettingsPathBuffer));
  return STATUS_SUCCESS;
}

// Builds one query table whose entries point straight into the tuning record, the settings and the
// extension, then lets a single registry call fill them in table order. The order below therefore
// decides which values are already stored when a later one is missing. Like the other registry
// functions here it must run at PASSIVE_LEVEL.
NTSTATUS ReadTuning(DeviceExtension* extension, PCWSTR sensorKeyPath) {
  UsbCamera* camera = extension != nullptr ? extension->camera : nullptr;
  if (camera == nullptr || sensorKeyPath == nullptr) return STATUS_UNSUCCESSFUL;

  // One table of 132 entries plus its end, and the indexed names it points at.
  const ULONG tableBytes = (kTuningValueCount + 1) * sizeof(RTL_QUERY_REGISTRY_TABLE);
  // 132 names of 16 two-byte characters take 4224 bytes. They share one pool block with the table,
  // so a single free releases both.
  const ULONG namesBytes = kTuningValueCount * kIndexedNameChars * sizeof(WCHAR);
  auto* table = static_cast<RTL_QUERY_REGISTRY_TABLE*>(
      ExAllocatePoolWithTag(NonPagedPool, tableBytes + namesBytes, ORB_POOL_TAG));
  if (table == nullptr) return STATUS_UNSUCCESSFUL;
  // Zeroing also makes the entry after the last used one the end mark of the table.
  __builtin_memset(table, 0, tableBytes + namesBytes);
  auto* names = reinterpret_cast<WCHAR*>(reinterpret_cast<PUCHAR>(table) + tableBytes);

  TuningRecord& tuning = camera->tuning;
  CameraSettings& settings = camera->settings;
  ULONG used = 0;
  // Composes the value name in the slot that belongs to the next table entry; "Sensor" with index
  // 13 becomes "Sensor0013". Each call of this or of addNamed uses up one of the 132 entries, so
  // kTuningValueCount must grow along with any value added below.
  auto addIndexed = [&](PCWSTR prefix, ULONG index, ULONG* destination) {
    WCHAR* name = names + used * kIndexedNameChars;
    WideText(name, kIndexedNameChars).Append(prefix).AppendDecimal(index, 4);
    SetDwordEntry(&table[used++], name, destination, true);
  };
  auto addNamed = [&](PCWSTR name, PVOID destination, bool required) {
    SetDwordEntry(&table[used++], name, destination, required);
  };

  for (ULONG i = 0; i < TuningRecord::kAscCount; ++i) addIndexed(ORB_WIDE("ASC"), i, &tuning.asc[i]);
  for (ULONG i = 0; i < TuningRecord::kSensorCount; ++i) addIndexed(ORB_WIDE("Sensor"), i, &tuning.sensor[i]);
  for (ULONG i = 0; i < TuningRecord::kAsicCount; ++i) addIndexed(ORB_WIDE("ASIC"), i, &tuning.asic[i]);
  // AE words 1 and 2 hold the indoor/outdoor mode and the mains frequency of the user's settings.
  addIndexed(ORB_WIDE("AE"), 0, &tuning.ae[0]);
  for (ULONG i = 3; i < TuningRecord::kAeCount; ++i) addIndexed(ORB_WIDE("AE"), i, &tuning.ae[i]);
  for (ULONG i = 0; i < TuningRecord::kAwbCount; ++i) addIndexed(ORB_WIDE("AWB"), i, &tuning.awb[i]);
  for (ULONG i = 0; i < TuningRecord::kShellCount; ++i) addIndexed(ORB_WIDE("Shell"), i, &tuning.shell[i]);
  addIndexed(ORB_WIDE("Scale"), 0, &tuning.scale[0]);
  addNamed(ORB_WIDE("VGASubSample"), &settings[kVgaSubSample], true);
  addNamed(ORB_WIDE("USBBandWidthAuto"), &settings[kUsbBandWidthAuto], true);
  addNamed(ORB_WIDE("USBBandWidth"), &settings[kUsbBandWidth], true);
  addNamed(ORB_WIDE("SnapShotImageSize"), &settings[kSnapShotImageSize], true);
  addNamed(ORB_WIDE("ImageFormatControl"), &settings[kImageFormatControl], true);
  addNamed(ORB_WIDE("LowLight"), &settings[kLowLight], true);
  addNamed(ORB_WIDE("APInterfaceEnable"), &extension->apInterfaceEnable, true);
  // The event thread reads the power-saving values without the engine lock, so they are not
  // written in place by the query: they are published once it has succeeded.
  ULONG powerSavingMode = ReadULongAcquire(&extension->powerSavingMode);
  ULONG psMode2Interval1 = ReadULongAcquire(&extension->psMode2Interval1);
  ULONG psMode2Interval2 = ReadULongAcquire(&extension->psMode2Interval2);
  // These three entries point at locals, which works because the query runs before the function
  // returns.
  addNamed(ORB_WIDE("PowerSavingMode"), &powerSavingMode, true);
  addNamed(ORB_WIDE("PSMode2Interval1"), &psMode2Interval1, true);
  addNamed(ORB_WIDE("PSMode2Interval2"), &psMode2Interval2, true);
  // An installation without the dump switch leaves it off.
  extension->dumpEeprom = 0;
  addNamed(ORB_WIDE("DumpEEPROM"), &extension->dumpEeprom, false);

  // The registry is read only if the entries added above match the declared count exactly;
  // otherwise the function fails here.
  NTSTATUS status = used == kTuningValueCount
                        ? RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE, sensorKeyPath, table, nullptr, nullptr)
                        : STATUS_UNSUCCESSFUL;
  // Freed before the status is looked at, so both outcomes release the block. The indexed names
  // are gone from here on.
  ExFreePool(table);
  if (!NT_SUCCESS(status)) return status;
  WriteULongRelease(&extension->powerSavingMode, powerSavingMode);
  WriteULongRelease(&extension->psMode2Interval1, psMode2Interval1);
  WriteULongRelease(&extension->psMode2Interval2, psMode2Interval2);
  // Has to follow the store of the power-saving mode, because it may set that mode back to 0.
  LoadDefaults(extension);
  return STATUS_SUCCESS;
}

// Needs the tuning record and settings already filled, as ReadTuning does before calling it,
// because the gains and the image format control are derived from them.
VOID LoadDefaults(DeviceExtension* extension) {
  // Forced at the next stream start: 30 frames per second, exposure at 0 EV + 3, the global
  // automatic mode on, the current gains kept.
  constexpr LONG kForcedFrameRate = 1030;
  constexpr LONG kDefaultExposureCtrl = 90;
  constexpr LONG kKeepGains = 3;
  constexpr int kAwbManualGainR = 2;

  UsbCamera* camera = extension->camera;
  SyncControls(camera);
  CameraSettings& settings = camera->settings;
  // What applications read as the defaults follows the freshly read values, before the forced ones.
  RefreshPropertyDefaults(settings);
  settings[kFrameRate] = kForcedFrameRate;
  settings[kExposureCtrl] = kDefaultExposureCtrl;
  settings[kAutoCtrl] = 1;
  settings[kWbCtrl] = kKeepGains;
  settings[kSetting28] = 0;
  // The three manual gains lie next to each other in the tuning record: AWB0002 is red, AWB0003
  // green and AWB0004 blue.
  settings[kRGain] = static_cast<LONG>(camera->tuning.awb[kAwbManualGainR]);
  settings[kGGain] = static_cast<LONG>(camera->tuning.awb[kAwbManualGainR + 1]);
  settings[kBGain] = static_cast<LONG>(camera->tuning.awb[kAwbManualGainR + 2]);
  camera->imageFormatControl = static_cast<ULONG>(settings[kImageFormatControl]);
  // The first QX20P and QX25 revisions, and platforms before driver-model version 1.20, have no
  // bridge power saving.
  if (camera->bridgeVariant == BridgeQx20pDefault || camera->bridgeVariant == BridgeQx25Default ||
      !IoIsWdmVersionAvailable(1, 0x20))
    WriteULongRelease(&extension->powerSavingMode, 0);  // the event thread reads it without a lock
}

// Reads straight into the settings, so if a value is missing, those listed before it have already
// replaced the old ones. The caller gets the registry's status in that case.
NTSTATUS LoadCurrentSettings(UsbCamera* camera, bool fromDeviceKey) {
  PCWSTR keyPath = DeviceOrCurrentKey(camera, fromDeviceKey);
  if (keyPath == nullptr) return STATUS_UNSUCCESSFUL;
  // One entry more than there are settings; the zeroed last one ends the table.
  RTL_QUERY_REGISTRY_TABLE table[kPersistedSettingCount + 1] = {};
  for (ULONG i = 0; i < kPersistedSettingCount; ++i)
    SetDwordEntry(&table[i], kPersistedSettings[i].name, &camera->settings[kPersistedSettings[i].id], true);
  const NTSTATUS status = RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE, keyPath, table, nullptr, nullptr);
  if (!NT_SUCCESS(status)) return status;
  // Reached only when all 27 values were read, so an incomplete set is not applied here.
  ApplyControls(camera, false);
  return STATUS_SUCCESS;
}

NTSTATUS SaveCurrentSettings(UsbCamera* camera, bool toDeviceKey) {
  SyncControls(camera);
  PCWSTR keyPath = DeviceOrCurrentKey(camera, toDeviceKey);
  // Having no device key is not an error when saving, whereas LoadCurrentSettings reports it as a
  // failure.
  if (keyPath == nullptr) return STATUS_SUCCESS;
  // The result of each write is not looked at: one that fails does not stop the others, and the
  // function still returns success.
  for (ULONG i = 0; i < kPersistedSettingCount; ++i)
    WriteDwordValue(keyPath, kPersistedSettings[i].name,
                    static_cast<ULONG>(camera->settings[kPersistedSettings[i].id]));
  return STATUS_SUCCESS;
}

// The prepared table holds the address of the camera's own snapshotQueried, so the camera must
// stay at the same address as long as ReadSnapShotState reuses it.
VOID PrepareSnapShotQuery(UsbCamera* camera) {
  __builtin_memset(camera->snapshotQuery, 0, sizeof(camera->snapshotQuery));
  SetDwordEntry(&camera->snapshotQuery[0], ORB_WIDE("SnapShotState"), &camera->snapshotQueried, true);
}

NTSTATUS WriteSnapShotState(UsbCamera* camera) {
  return WriteDwordValue(DeviceOrCurrentKey(camera, true), ORB_WIDE("SnapShotState"),
                         static_cast<ULONG>(ReadLongAcquire(&camera->snapshotState)));
}

// The query writes to snapshotQueried and not to snapshotState, which other code accesses with
// acquire and release operations. The value is copied over afterwards with a release store.
NTSTATUS ReadSnapShotState(UsbCamera* camera) {
  PCWSTR keyPath = DeviceOrCurrentKey(camera, true);
  if (keyPath == nullptr) return STATUS_UNSUCCESSFUL;
  // A missing value leaves the state as it was.
  camera->snapshotQueried = ReadLongAcquire(&camera->snapshotState);
  const NTSTATUS status =
      RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE, keyPath, camera->snapshotQuery, nullptr, nullptr);
  WriteLongRelease(&camera->snapshotState, camera->snapshotQueried);
  return status;
}
