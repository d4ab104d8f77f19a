#pragma once

#include <cstdint>

// Window-system numbers the tray logic depends on, in one table. They are the shell's and the
// window manager's own values; the Windows front checks each against its headers at compile time.

namespace camperch::msg {

// Notification icon
inline constexpr uint32_t kIconId = 1;
inline constexpr uint32_t kIconCallback = 0x464;       // WM_USER + 100, sent to the main dialog
inline constexpr uint32_t kIconRecordSize = 88;        // ANSI NOTIFYICONDATA, first layout
inline constexpr uint32_t kNifMessage = 0x1;           // NIF_MESSAGE
inline constexpr uint32_t kNifIcon = 0x2;              // NIF_ICON
inline constexpr uint32_t kNifTip = 0x4;               // NIF_TIP
inline constexpr uint32_t kIconTipChars = 64;          // szTip, terminator included

// Mouse events carried in the icon message
inline constexpr uint32_t kContextMenu = 0x7B;         // WM_CONTEXTMENU
inline constexpr uint32_t kLeftButtonDown = 0x201;     // WM_LBUTTONDOWN
inline constexpr uint32_t kLeftDoubleClick = 0x203;    // WM_LBUTTONDBLCLK
inline constexpr uint32_t kRightButtonDown = 0x204;    // WM_RBUTTONDOWN

// System commands below 0xF000 are the application's; the low four bits are the system's.
inline constexpr uint32_t kSysCommandMask = 0xFFF0;

}  // namespace camperch::msg
