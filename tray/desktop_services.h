#pragma once

#include <cstdint>
#include <string>

// The window-system services CamPerch uses: shell notification area, menus, message boxes, the
// main dialog's window and the per-user profile. The Windows front maps each call onto one or two
// Win32 calls; tests drive the logic through a scripted fake.

namespace camperch {

// The notification-icon record as the shell receives it. The front adds the owner window and the
// icon handle, which only it knows.
struct NotifyIconRecord {
    uint32_t structSize = 0;
    uint32_t iconId = 0;
    uint32_t flags = 0;
    uint32_t callbackMessage = 0;
    std::string tip;
};

struct ScreenPoint {
    int32_t x = 0;
    int32_t y = 0;
};

class DesktopServices {
public:
    virtual ~DesktopServices() = default;

    // Main dialog window
    virtual std::string LoadResourceString(uint32_t stringId) = 0;   // empty when missing
    virtual void AppendSystemMenuSeparator() = 0;
    virtual void AppendSystemMenuItem(uint32_t command, const std::string& text) = 0;
    virtual void SetWindowIcons() = 0;                                // big and small, application icon
    virtual void HideWindow() = 0;
    virtual void BringToForeground() = 0;
    virtual void PostClose() = 0;                                     // WM_CLOSE to the main dialog
    virtual void ShowAboutBox() = 0;                                  // modal
    virtual void ShowMessageBox(const std::string& text) = 0;         // modal

    // Tray menu: the first popup of a menu resource, kept loaded for the program's life.
    virtual bool LoadTrayMenu(uint32_t menuId) = 0;
    virtual ScreenPoint CursorPosition() = 0;
    virtual void SetTrayMenuDefaultItem(uint32_t position) = 0;
    // Shows the popup bottom-aligned at `at`, tracking the right button; returns the chosen
    // command, 0 when the user dismissed it.
    virtual uint32_t TrackTrayMenu(ScreenPoint at) = 0;

    // Shell notification area; true on success.
    virtual bool AddNotifyIcon(const NotifyIconRecord& record) = 0;
    virtual bool DeleteNotifyIcon(const NotifyIconRecord& record) = 0;

    // Process-wide start-up of the platform libraries; InitialiseCom returns an HRESULT.
    virtual void InitialiseCommonControls() = 0;
    virtual int32_t InitialiseCom() = 0;
    virtual void UninitialiseCom() = 0;

    // Per-user profile (win.ini style): the stored string, or empty; at most maxChars - 1 characters.
    virtual std::string ReadProfileString(const std::string& section, const std::string& key,
                                          uint32_t maxChars) = 0;
};

}  // namespace camperch
