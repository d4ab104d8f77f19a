// The snapshot file: "\DosDevices\C:\" + the name in "SnapShotFileName", a 24-byte header and the
// delivered image exactly as placed in the read buffer.
#pragma once

#include "driver/platform/ks.h"
#include "driver/platform/types.h"

constexpr ULONG kSnapshotHeaderSize = 24;
// Characters of the longest accepted file name, with the terminator.
constexpr ULONG kSnapshotNameChars = 128;

// The header for an image in `format`; `stillSize` is the "SnapShotImageSize" setting, which decides
// the requested still size of images 640 pixels wide or wider.
VOID BuildSnapshotHeader(const KS_VIDEOINFOHEADER* format, LONG stillSize, UCHAR header[kSnapshotHeaderSize]);

// "SnapShotFileName" is in a registry key any application may write: only a plain file name in the
// snapshot folder is accepted. Refused: an empty name, path separators ('\' or '/'), "..", a drive,
// device or stream colon, control characters and wildcards. `length` counts characters.
bool IsSafeSnapshotName(PCWSTR name, ULONG length);
