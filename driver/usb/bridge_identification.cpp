// Which bridge variant the camera carries: the chip identification register, read with register
// 0xF1 in two states, together with the device's hardware IDs.
#include "driver/platform/io.h"
#include "driver/usb/usb_camera.h"

namespace {

constexpr USHORT kChipIdRegister = 0x00;
constexpr USHORT kChipModeRegister = 0xF1;
constexpr UCHAR kChipIdQx20 = 0x11;  // QX20P and QX25
constexpr UCHAR kChipIdQx30 = 0x12;  // QX30 and QX40

// Products built on the QX30; every other product with chip identification 0x12 is a QX40. Each
// fills one fixed 22-character slot, the way the installation lists them.
constexpr int kQx30IdLength = 22;
constexpr WCHAR kQx30HardwareIds[][kQx30IdLength] = {
    ORB_WIDE("USB\\VID_0C45&PID_6120"), ORB_WIDE("USB\\VID_0C45&PID_6122"), ORB_WIDE("USB\\VID_0C45&PID_6123"),
    ORB_WIDE("USB\\VID_0C45&PID_6128"), ORB_WIDE("USB\\VID_0C45&PID_612A"), ORB_WIDE("USB\\VID_0C45&PID_612B"),
    ORB_WIDE("USB\\VID_0C45&PID_612C"), ORB_WIDE("USB\\VID_0C45&PID_612E"), ORB_WIDE("USB\\VID_0C45&PID_612F"),
};

// A hardware-ID list too short to hold a useful ID (the lowest bit of the length cleared).
constexpr ULONG kMinimumIdListBytes = 10;

constexpr ULONG kIdUnits = UsbCameraLimits::kHardwareIdBuffer / sizeof(WCHAR);

WCHAR UpperCase(WCHAR c) { return (c >= 'a' && c <= 'z') ? static_cast<WCHAR>(c - 'a' + 'A') : c; }

ULONG Length(const WCHAR* text, ULONG limit) {
  ULONG n = 0;
  while (n < limit && text[n] != 0) ++n;
  return n;
}

bool Contains(const WCHAR* text, ULONG textLength, const WCHAR* pattern) {
  const ULONG patternLength = Length(pattern, kQx30IdLength);
  for (ULONG start = 0; start + patternLength <= textLength; ++start) {
    ULONG i = 0;
    while (i < patternLength && UpperCase(text[start + i]) == pattern[i]) ++i;
    if (i == patternLength) return true;
  }
  return false;
}

struct HardwareIdFacts {
  bool composite = false;    // the last ID ends in "_00": a composite device's interface
  bool qx30Product = false;  // the first ID names one of the QX30 products
};

// `ids` holds kIdUnits + 1 units, the last one always 0, so every walk ends inside it.
HardwareIdFacts ExamineHardwareIds(const WCHAR* ids, ULONG units) {
  HardwareIdFacts facts;
  const ULONG firstLength = Length(ids, units);
  for (const auto& product : kQx30HardwareIds)
    if (Contains(ids, firstLength, product)) facts.qx30Product = true;

  const WCHAR* last = nullptr;
  ULONG lastLength = 0;
  for (ULONG pos = 0; pos < units;) {
    const ULONG length = Length(ids + pos, units - pos);
    if (length == 0) break;
    last = ids + pos;
    lastLength = length;
    pos += length + 1;
  }
  facts.composite = last != nullptr && lastLength >= 3 && last[lastLength - 3] == '_' && last[lastLength - 2] == '0' &&
                    last[lastLength - 1] == '0';
  return facts;
}

}  // namespace

NTSTATUS UsbCamera::IdentifyBridge(PDEVICE_OBJECT physical) {
  WCHAR ids[kIdUnits + 1];
  __builtin_memset(ids, 0, sizeof(ids));
  ULONG returned = 0;
  HardwareIdFacts facts;
  if (physical != nullptr && NT_SUCCESS(IoGetDeviceProperty(physical, DevicePropertyHardwareID,
                                                            UsbCameraLimits::kHardwareIdBuffer, ids, &returned))) {
    if (returned > UsbCameraLimits::kHardwareIdBuffer) returned = UsbCameraLimits::kHardwareIdBuffer;
    if ((returned & ~1u) >= kMinimumIdListBytes) facts = ExamineHardwareIds(ids, returned / sizeof(WCHAR));
  }

  UCHAR id = 0;
  WriteRegister(kChipModeRegister, 0x01);
  if (AccessRegister(0, 2, kChipIdRegister, &id) && id == kChipIdQx20) {
    bridgeVariant = facts.composite ? BridgeQx25Default : BridgeQx20pDefault;
    return STATUS_SUCCESS;
  }
  WriteRegister(kChipModeRegister, 0x00);
  if (!AccessRegister(0, 2, kChipIdRegister, &id)) return STATUS_UNSUCCESSFUL;
  if (id == kChipIdQx20) {
    bridgeVariant = facts.composite ? BridgeQx25 : BridgeQx20p;
    return STATUS_SUCCESS;
  }
  if (id == kChipIdQx30) {
    bridgeVariant = facts.qx30Product ? BridgeQx30 : BridgeQx40;
    return STATUS_SUCCESS;
  }
  return STATUS_UNSUCCESSFUL;
}
