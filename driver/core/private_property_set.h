// The driver's own property set: every user control of the camera plus three commands, addressed
// by the private property id.
#pragma once

#include "driver/platform/types.h"

// {6D7A1D8C-1568-42F8-85E9-FEAECC4CD550}
inline constexpr GUID PROPSETID_CAMERA_PRIVATE = {
    0x6D7A1D8C, 0x1568, 0x42F8, {0x85, 0xE9, 0xFE, 0xAE, 0xCC, 0x4C, 0xD5, 0x50}};
