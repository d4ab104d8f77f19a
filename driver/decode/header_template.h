// The JPEG marker segments the bridge leaves out. Written in front of each compressed payload, they
// make the work buffer a complete baseline JPEG stream that any decoder (and a snapshot file) reads.
#pragma once

#include "driver/platform/types.h"

constexpr ULONG HeaderTemplateSize = 589;

// Offsets of the fields patched per frame.
constexpr ULONG HeaderHeightOffset = 7;            // SOF0 number of lines, big-endian
constexpr ULONG HeaderWidthOffset = 9;             // SOF0 samples per line, big-endian
constexpr ULONG HeaderLuminanceTableOffset = 26;   // DQT table 0, 64 bytes in zigzag order
constexpr ULONG HeaderChrominanceTableOffset = 91; // DQT table 1, 64 bytes in zigzag order

// The template with zero size and zero tables.
extern const UCHAR (&HeaderTemplate)[HeaderTemplateSize];

// Copies the template to `destination` (HeaderTemplateSize bytes) with the frame's size and tables.
void WriteHeaderTemplate(UCHAR* destination, LONG height, LONG width, const UCHAR* luminanceTable,
                         const UCHAR* chrominanceTable);
