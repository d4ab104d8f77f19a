/*
 * Declares the desktop service that owns the icons and tray menu and borrows the dialog window.
 * The owner constructs it, attaches the window during WM_INITDIALOG and only then lets the dialog
 * logic call it, as main.cpp does. It must outlive that window, which uses its icons.
 */
#pragma once

#include <windows.h>

#include "tray/desktop_services.h"

namespace camperch {

// The window-system services over Win32 and the shell, for the hidden main dialog.
class Win32Desktop : public DesktopServices {
public:
    explicit Win32Desktop(HINSTANCE instance);
    ~Win32Desktop() override;

    // The main dialog's window, known from its WM_INITDIALOG on.
    void Attach(HWND dialog) { dialog_ = dialog; }

    std::string LoadResourceString(uint32_t stringId) override;
    void AppendSystemMenuSeparator() override;
    void AppendSystemMenuItem(uint32_t command, const std::string& text) override;
    void SetWindowIcons() override;
    void HideWindow() override;
    void BringToForeground() override;
    void PostClose() override;
    void ShowAboutBox() override;
    void ShowMessageBox(const std::string& text) override;
    bool LoadTrayMenu(uint32_t menuId) override;
    ScreenPoint CursorPosition() override;
    void SetTrayMenuDefaultItem(uint32_t position) override;
    uint32_t TrackTrayMenu(ScreenPoint at) override;
    bool AddNotifyIcon(const NotifyIconRecord& record) override;
    bool DeleteNotifyIcon(const NotifyIconRecord& record) override;
    void InitialiseCommonControls() override;
    int32_t InitialiseCom() override;
    void UninitialiseCom() override;
    std::string ReadProfileString(const std::string& section, const std::string& key, uint32_t maxChars) override;

private:
    // Shared by add and delete, which differ only in the action passed to the shell.
    bool NotifyIcon(DWORD action, const NotifyIconRecord& record);

    HINSTANCE instance_;
    // Borrowed: the destructor leaves it alone, and it is null until Attach.
    HWND dialog_ = nullptr;
    HMENU menu_ = nullptr;
    // First submenu of menu_, valid only as long as menu_ is; never destroy it separately.
    HMENU popup_ = nullptr;
    HICON bigIcon_ = nullptr;
    HICON smallIcon_ = nullptr;
};

}  // namespace camperch
