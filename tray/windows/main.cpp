// CamPerch: a notification-area icon whose menu opens the Kestrel camera's property pages.
// The program is its main dialog, created modally and never shown; when it ends, so does the
// program.

#include <windows.h>

#include "tray/camperch_dialog.h"
#include "tray/resource.h"
#include "tray/window_messages.h"
#include "tray/windows/dshow_capture.h"
#include "tray/windows/win32_desktop.h"

namespace {

struct CamPerchProgram {
    explicit CamPerchProgram(HINSTANCE instance) : desktop(instance), dialog(desktop, capture) {}
    camperch::Win32Desktop desktop;
    camperch::DirectShowCapture capture;
    camperch::CamPerchDialog dialog;
};

INT_PTR CALLBACK MainDialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* program = reinterpret_cast<CamPerchProgram*>(GetWindowLongPtrA(window, DWLP_USER));
    if (message == WM_INITDIALOG) {
        program = reinterpret_cast<CamPerchProgram*>(lParam);
        SetWindowLongPtrA(window, DWLP_USER, lParam);
        program->desktop.Attach(window);
        program->capture.SetOwner(window);
        program->dialog.OnInitDialog();
        return TRUE;
    }
    if (!program) return FALSE;

    switch (message) {
        case WM_WINDOWPOSCHANGING:
            // The modal dialog box would show itself once start-up is over; it is meant to stay hidden.
            if (program->dialog.IsHidden()) reinterpret_cast<WINDOWPOS*>(lParam)->flags &= ~SWP_SHOWWINDOW;
            return FALSE;
        case WM_PAINT:
            program->dialog.OnPaint(IsIconic(window) != FALSE);
            return FALSE;  // the default handling validates the window
        case WM_SYSCOMMAND:
            return program->dialog.OnSysCommand(static_cast<uint32_t>(wParam)) ? TRUE : FALSE;
        case WM_COMMAND:
            return program->dialog.OnCommand(LOWORD(wParam)) ? TRUE : FALSE;
        case WM_CLOSE:
            EndDialog(window, IDCANCEL);
            return TRUE;
        case WM_DESTROY:
            program->dialog.OnDestroy();
            return FALSE;
        case camperch::msg::kIconCallback:
            program->dialog.OnIconMessage(static_cast<uint32_t>(wParam), static_cast<uint32_t>(lParam));
            return TRUE;
        default:
            return FALSE;
    }
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
    CamPerchProgram program(instance);
    DialogBoxParamA(instance, MAKEINTRESOURCEA(IDD_CAMPERCH_DIALOG), nullptr, MainDialogProc,
                    reinterpret_cast<LPARAM>(&program));
    // The dialog was the program; there is no message loop to run after it.
    return 0;
}
