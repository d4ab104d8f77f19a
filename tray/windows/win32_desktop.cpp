/*
 * Carries out the dialog logic's desktop requests as Win32 calls on one attached window. The
 * constructor loads the icons from the instance alone, but the window, menu and tray calls rely on
 * Attach having run first. LoadTrayMenu must succeed before the default item is set or the menu
 * tracked, since both act on the popup it stores. The icon handles are shared by the window and
 * the tray entry and live until the destructor.
 */
#include "tray/windows/win32_desktop.h"

#include <commctrl.h>
#include <objbase.h>
#include <shellapi.h>

#include <vector>

#include "tray/resource.h"
#include "tray/window_messages.h"

namespace camperch {

// The logic's numbers are the system's.
static_assert(msg::kIconCallback == WM_USER + 100);
// The shell reads cbSize to learn which layout the caller uses; the V1 layout ends after a
// 64-character tip.
static_assert(msg::kIconRecordSize == NOTIFYICONDATAA_V1_SIZE);
static_assert(msg::kNifMessage == NIF_MESSAGE && msg::kNifIcon == NIF_ICON && msg::kNifTip == NIF_TIP);
static_assert(msg::kContextMenu == WM_CONTEXTMENU);
static_assert(msg::kLeftButtonDown == WM_LBUTTONDOWN && msg::kLeftDoubleClick == WM_LBUTTONDBLCLK);
static_assert(msg::kRightButtonDown == WM_RBUTTONDOWN);

namespace {

// Ends the box with the id of the button used; Esc arrives as IDCANCEL, so it takes the same path.
// Returning TRUE from WM_INITDIALOG lets the system set the initial focus.
INT_PTR CALLBACK AboutProc(HWND window, UINT message, WPARAM wParam, LPARAM) {
    switch (message) {
        case WM_INITDIALOG:
            return TRUE;
        case WM_COMMAND:
            if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
                EndDialog(window, LOWORD(wParam));
                return TRUE;
            }
            break;
        default:
            break;
    }
    return FALSE;
}

// The size arguments are GetSystemMetrics indices, not pixels. LR_SHARED is not passed, so the
// caller owns the icon and must destroy it.
HICON LoadAppIcon(HINSTANCE instance, int sizeMetricX, int sizeMetricY) {
    return static_cast<HICON>(LoadImageA(instance, MAKEINTRESOURCEA(IDR_MAINFRAME), IMAGE_ICON,
                                         GetSystemMetrics(sizeMetricX), GetSystemMetrics(sizeMetricY),
                                         LR_DEFAULTCOLOR));
}

}  // namespace

Win32Desktop::Win32Desktop(HINSTANCE instance) : instance_(instance) {
    bigIcon_ = LoadAppIcon(instance_, SM_CXICON, SM_CYICON);
    smallIcon_ = LoadAppIcon(instance_, SM_CXSMICON, SM_CYSMICON);
}

// Destroying menu_ also destroys popup_, its submenu, so popup_ needs no call of its own. The
// window was lent these icons; in main.cpp the modal dialog has ended before this runs.
Win32Desktop::~Win32Desktop() {
    if (menu_) DestroyMenu(menu_);
    if (bigIcon_) DestroyIcon(bigIcon_);
    if (smallIcon_) DestroyIcon(smallIcon_);
}

// LoadStringA cuts text to fit the buffer, so at most 255 characters come back. A missing string
// gives length 0 and an empty result.
std::string Win32Desktop::LoadResourceString(uint32_t stringId) {
    char text[256];
    const int length = LoadStringA(instance_, stringId, text, sizeof text);
    return length > 0 ? std::string(text, static_cast<size_t>(length)) : std::string();
}

void Win32Desktop::AppendSystemMenuSeparator() {
    // FALSE asks for the window's own modifiable copy of the system menu; TRUE would reset it and
    // drop items already appended.
    if (HMENU system = GetSystemMenu(dialog_, FALSE)) AppendMenuA(system, MF_SEPARATOR, 0, nullptr);
}

void Win32Desktop::AppendSystemMenuItem(uint32_t command, const std::string& text) {
    if (HMENU system = GetSystemMenu(dialog_, FALSE)) AppendMenuA(system, MF_STRING, command, text.c_str());
}

void Win32Desktop::SetWindowIcons() {
    SendMessageA(dialog_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(bigIcon_));
    SendMessageA(dialog_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(smallIcon_));
}

void Win32Desktop::HideWindow() { ShowWindow(dialog_, SW_HIDE); }

void Win32Desktop::BringToForeground() { SetForegroundWindow(dialog_); }

// Posting returns at once, so the caller finishes its work before the dialog procedure handles
// WM_CLOSE and ends the dialog.
void Win32Desktop::PostClose() { PostMessageA(dialog_, WM_CLOSE, 0, 0); }

void Win32Desktop::ShowAboutBox() {
    DialogBoxParamA(instance_, MAKEINTRESOURCEA(IDD_ABOUTBOX), dialog_, AboutProc, 0);
}

void Win32Desktop::ShowMessageBox(const std::string& text) {
    MessageBoxA(dialog_, text.c_str(), "CamPerch", MB_OK | MB_ICONEXCLAMATION);
}

bool Win32Desktop::LoadTrayMenu(uint32_t menuId) {
    // Frees the earlier menu so that repeated loads do not leak; popup_ is replaced below because
    // it pointed into that menu.
    if (menu_) DestroyMenu(menu_);
    menu_ = LoadMenuA(instance_, MAKEINTRESOURCEA(menuId));
    // A menu resource loads as a menu bar, and only its first submenu can be shown as a popup.
    popup_ = menu_ ? GetSubMenu(menu_, 0) : nullptr;
    return popup_ != nullptr;
}

ScreenPoint Win32Desktop::CursorPosition() {
    POINT at{};
    GetCursorPos(&at);
    return ScreenPoint{at.x, at.y};
}

// TRUE makes the number a zero-based position rather than a command id.
void Win32Desktop::SetTrayMenuDefaultItem(uint32_t position) { SetMenuDefaultItem(popup_, position, TRUE); }

uint32_t Win32Desktop::TrackTrayMenu(ScreenPoint at) {
    // TPM_RETURNCMD makes the call wait and return the chosen command id, or 0 if the menu is
    // dismissed, so the caller must act on the result itself.
    const BOOL chosen = TrackPopupMenu(popup_, TPM_BOTTOMALIGN | TPM_RIGHTBUTTON | TPM_RETURNCMD | TPM_NONOTIFY,
                                       at.x, at.y, 0, dialog_, nullptr);
    // Without a message after it, a tray popup opened from a background window fails to close
    // the second time it is opened.
    PostMessageA(dialog_, WM_NULL, 0, 0);
    return static_cast<uint32_t>(chosen);
}

// The shell identifies an icon by window and id together, so a delete must carry the same iconId
// as its add.
bool Win32Desktop::NotifyIcon(DWORD action, const NotifyIconRecord& record) {
    NOTIFYICONDATAA data{};
    data.cbSize = record.structSize;
    data.hWnd = dialog_;
    data.uID = record.iconId;
    data.uFlags = record.flags;
    data.uCallbackMessage = record.callbackMessage;
    data.hIcon = smallIcon_;
    // The limit counts the terminating null, so the tip keeps at most kIconTipChars - 1
    // characters.
    lstrcpynA(data.szTip, record.tip.c_str(), msg::kIconTipChars);
    return Shell_NotifyIconA(action, &data) != FALSE;
}

bool Win32Desktop::AddNotifyIcon(const NotifyIconRecord& record) { return NotifyIcon(NIM_ADD, record); }

bool Win32Desktop::DeleteNotifyIcon(const NotifyIconRecord& record) { return NotifyIcon(NIM_DELETE, record); }

void Win32Desktop::InitialiseCommonControls() { InitCommonControls(); }

// S_OK and S_FALSE (already initialised on this thread) both count as success, and each needs one
// matching UninitialiseCom; a negative result needs none.
int32_t Win32Desktop::InitialiseCom() { return CoInitialize(nullptr); }

void Win32Desktop::UninitialiseCom() { CoUninitialize(); }

std::string Win32Desktop::ReadProfileString(const std::string& section, const std::string& key, uint32_t maxChars) {
    // The size includes the terminating null: maxChars 16 returns at most 15 characters, and 0
    // becomes a one-byte buffer.
    std::vector<char> text(maxChars ? maxChars : 1, '\0');
    const DWORD length =
        GetProfileStringA(section.c_str(), key.c_str(), "", text.data(), static_cast<DWORD>(text.size()));
    return std::string(text.data(), length);
}

}  // namespace camperch
