// Writing the snapshot file on the worker thread, after a delivered image.
#include "driver/usb/snapshot_file.h"

#include "driver/core/camera_settings.h"
#include "driver/core/wide_text.h"
#include "driver/platform/io.h"
#include "driver/platform/registry.h"
#include "driver/usb/event_thread.h"

namespace {

// The folder snapshot files go to.
constexpr WCHAR kSnapshotFolder[] = ORB_WIDE("\\DosDevices\\C:\\");
constexpr ULONG kSnapshotFolderChars = sizeof(kSnapshotFolder) / sizeof(WCHAR) - 1;
constexpr ULONG kSnapshotPathChars = kSnapshotFolderChars + kSnapshotNameChars;

// Others may write the file too (an application replacing the picture).
constexpr ULONG kFileShareWrite = 0x00000002;  // FILE_SHARE_WRITE

// Header byte 2: the image is not 24-bit RGB (I420).
constexpr LONG kRgbBitCount = 24;
// Images narrower than this are kept at their own size.
constexpr LONG kStillSizeFromSetting = 640;

struct StillSize {
  LONG width;
  LONG height;
};
// Requested still size by "SnapShotImageSize"; other values ask for the first.
constexpr StillSize kStillSizes[] = {
    {640, 480},    // 0
    {800, 600},    // 1
    {1024, 768},   // 2
    {1280, 960},   // 3
};

VOID PutWord(UCHAR* at, USHORT value) {
  at[0] = static_cast<UCHAR>(value);
  at[1] = static_cast<UCHAR>(value >> 8);
}

VOID PutLong(UCHAR* at, ULONG value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<UCHAR>(value >> (8 * i));
}

bool IsRefusedCharacter(WCHAR c) {
  if (c < 0x20) return true;
  switch (c) {
    case '\\': case '/': case ':':
    case '*': case '?': case '"': case '<': case '>': case '|': return true;
    default: return false;
  }
}

// Reads "SnapShotFileName" from the device's Settings key at the time of writing, as applications
// may change it.
bool ReadSnapshotName(UsbCamera* camera, WCHAR* name, ULONG capacity, ULONG* length) {
  if (camera->deviceSettingsPath.Buffer == nullptr) return false;
  UNICODE_STRING text = {0, static_cast<USHORT>(capacity * sizeof(WCHAR)), name};
  RTL_QUERY_REGISTRY_TABLE query[2] = {};
  query[0].Flags = RTL_QUERY_REGISTRY_DIRECT | RTL_QUERY_REGISTRY_REQUIRED | RTL_QUERY_REGISTRY_TYPECHECK;
  query[0].Name = const_cast<PWSTR>(ORB_WIDE("SnapShotFileName"));
  query[0].EntryContext = &text;
  query[0].DefaultType = (static_cast<ULONG>(REG_SZ) << RTL_QUERY_REGISTRY_TYPECHECK_SHIFT) | REG_SZ;
  if (!NT_SUCCESS(
          RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE, camera->deviceSettingsPath.Buffer, query, nullptr, nullptr)))
    return false;
  *length = text.Length / sizeof(WCHAR);
  return *length < capacity;
}

NTSTATUS WriteAt(HANDLE file, PVOID data, ULONG length, LONGLONG offset) {
  IO_STATUS_BLOCK io = {};
  LARGE_INTEGER at;
  at.QuadPart = offset;
  return ZwWriteFile(file, nullptr, nullptr, nullptr, &io, data, length, &at, nullptr);
}

}  // namespace

VOID BuildSnapshotHeader(const KS_VIDEOINFOHEADER* format, LONG stillSize, UCHAR header[kSnapshotHeaderSize]) {
  const KS_BITMAPINFOHEADER& bitmap = format->bmiHeader;
  StillSize still = {bitmap.biWidth, bitmap.biHeight};
  if (bitmap.biWidth >= kStillSizeFromSetting) {
    const bool known = stillSize >= 0 && stillSize < static_cast<LONG>(sizeof(kStillSizes) / sizeof(kStillSizes[0]));
    still = kStillSizes[known ? stillSize : 0];
  }
  PutWord(header + 0, static_cast<USHORT>(kSnapshotHeaderSize));
  header[2] = bitmap.biBitCount != kRgbBitCount ? 1 : 0;
  header[3] = 0;
  PutLong(header + 4, static_cast<ULONG>(bitmap.biWidth));
  PutLong(header + 8, static_cast<ULONG>(bitmap.biHeight));
  PutLong(header + 12, bitmap.biSizeImage);
  PutLong(header + 16, static_cast<ULONG>(still.width));
  PutLong(header + 20, static_cast<ULONG>(still.height));
}

bool IsSafeSnapshotName(PCWSTR name, ULONG length) {
  if (name == nullptr || length == 0) return false;
  for (ULONG i = 0; i < length; ++i) {
    if (IsRefusedCharacter(name[i])) return false;
    if (name[i] == '.' && i + 1 < length && name[i + 1] == '.') return false;
  }
  return true;
}

VOID WriteSnapshotFile(UsbCamera* camera, PVOID image, const KS_VIDEOINFOHEADER* format) {
  WriteLongRelease(&camera->snapshotRequested, 0);
  if (image == nullptr || format == nullptr) return;

  // A name that cannot be read or is refused drops the request, as a failed creation does.
  WCHAR name[kSnapshotNameChars];
  ULONG nameLength = 0;
  if (!ReadSnapshotName(camera, name, kSnapshotNameChars, &nameLength) || !IsSafeSnapshotName(name, nameLength))
    return;
  WCHAR pathBuffer[kSnapshotPathChars];
  WideText path(pathBuffer, kSnapshotPathChars);
  path.Append(kSnapshotFolder).Append(name, nameLength);
  if (path.Overflowed()) return;

  UNICODE_STRING objectName = {static_cast<USHORT>(path.Length() * sizeof(WCHAR)),
                               static_cast<USHORT>(sizeof(pathBuffer)), pathBuffer};
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &objectName, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
  IO_STATUS_BLOCK io = {};
  HANDLE file = nullptr;
  const NTSTATUS created = ZwCreateFile(&file, GENERIC_WRITE | SYNCHRONIZE, &attributes, &io, nullptr,
                                        FILE_ATTRIBUTE_NORMAL, kFileShareWrite, FILE_OVERWRITE_IF,
                                        FILE_SYNCHRONOUS_IO_NONALERT | FILE_NON_DIRECTORY_FILE, nullptr, 0);
  if (!NT_SUCCESS(created)) return;

  UCHAR header[kSnapshotHeaderSize];
  BuildSnapshotHeader(format, camera->settings[kSnapShotImageSize], header);
  NTSTATUS written = WriteAt(file, header, kSnapshotHeaderSize, 0);
  if (NT_SUCCESS(written)) written = WriteAt(file, image, format->bmiHeader.biSizeImage, kSnapshotHeaderSize);
  ZwClose(file);
  // A file that could not be written whole is not reported as a snapshot; the next press tries again.
  if (!NT_SUCCESS(written)) return;
  WriteLongRelease(&camera->snapshotWritten, 1);
  KeReleaseSemaphore(&camera->eventSemaphore, 0, 1, FALSE);
}
