// The registry side of a camera: the product key with its instance bookkeeping, one defaults key
// per sensor (USB identifiers and tuning values), and the device's own Settings key (the user's
// settings, the snapshot exchange, "USBActive").
#pragma once

#include "driver/platform/io.h"
#include "driver/platform/registry.h"
#include "driver/sensors/sensor_index.h"

class UsbCamera;
struct DeviceExtension;

// Absolute key paths.
extern const WCHAR kProductKeyPath[];          // "\Registry\MACHINE\...\Software\KESTREL\ORB700"
extern const WCHAR kCurrentSettingsKeyPath[];  // the product key + "\CurrentSettings"

// The name of a sensor's defaults key.
PCWSTR SensorKeyName(LONG sensorIndex);  // null outside 0..6

// Characters (with the terminator) of the longest sensor defaults key path.
constexpr ULONG kSensorKeyPathChars = 160;
// The product key + "\DefaultSettings\" + the sensor's name. STATUS_UNSUCCESSFUL outside 0..6.
NTSTATUS BuildSensorKeyPath(LONG sensorIndex, WCHAR* buffer, ULONG capacity);

// Finds the sensor whose defaults key lists the camera's vendor and product identifiers ("VP%02d",
// (idVendor << 16) | idProduct) and sets camera->sensorIndex. The lowest sensor index wins.
NTSTATUS FindSensor(UsbCamera* camera);

// Fills camera->deviceSettingsPath: "...\Control\Class\<driver key name>\Settings".
NTSTATUS BuildDeviceSettingsPath(UsbCamera* camera, PDEVICE_OBJECT realPhysicalDevice);

// Reads the 132 tuning values of a sensor defaults key into the camera's tuning record, its settings
// and the device extension in one query; then LoadDefaults. The first missing (or mistyped)
// required value ends the read with its status; the values before it stay stored.
NTSTATUS ReadTuning(DeviceExtension* extension, PCWSTR sensorKeyPath);
constexpr ULONG kTuningValueCount = 132;

// The settings that follow from freshly read tuning values.
VOID LoadDefaults(DeviceExtension* extension);

// The 27 persisted user settings, from or to the device's Settings key (true) or the product's
// "CurrentSettings" key (false).
constexpr ULONG kPersistedSettingCount = 27;
NTSTATUS LoadCurrentSettings(UsbCamera* camera, bool fromDeviceKey);
NTSTATUS SaveCurrentSettings(UsbCamera* camera, bool toDeviceKey);

// "SnapShotState" under the device's Settings key, from and to camera->snapshotState.
NTSTATUS WriteSnapShotState(UsbCamera* camera);
NTSTATUS ReadSnapShotState(UsbCamera* camera);
// Prepares camera->snapshotQuery (done once, by the camera's construction).
VOID PrepareSnapShotQuery(UsbCamera* camera);

// One REG_DWORD written under an absolute key; the result is the registry's.
NTSTATUS WriteDwordValue(PCWSTR keyPath, PCWSTR valueName, ULONG value);
