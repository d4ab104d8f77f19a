// The files the driver creates ("\DosDevices\C:\" + name, the snapshot dumps) live in one host folder.
// ZwCreateFile maps names into it and refuses any name that would leave it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "driver/platform/types.h"

namespace host {

// The folder "\DosDevices\C:\" maps to. Until one is set, ZwCreateFile fails with
// STATUS_OBJECT_PATH_NOT_FOUND.
void SetFilesRoot(const std::string& folder);
std::string FilesRoot();

// Splits an object name ("\DosDevices\C:\dir\name" or "\??\C:\dir\name", case-insensitive prefix)
// into the path components below the root. Refuses, with STATUS_OBJECT_NAME_INVALID, other drives and
// devices, "." and "..", empty components, drive or stream colons, control and wildcard characters,
// and malformed text. Both '\' and '/' separate components, as on the platform.
NTSTATUS MapDosDevicesName(std::string_view objectName, std::vector<std::string>* components);

}  // namespace host
