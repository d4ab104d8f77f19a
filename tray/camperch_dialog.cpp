#include "tray/camperch_dialog.h"

#include "tray/camera_finder.h"
#include "tray/resource.h"
#include "tray/texts.h"
#include "tray/window_messages.h"

namespace camperch {

namespace {

// Where the property frame opens, relative to the (hidden) owner.
constexpr ScreenPoint kPropertyFramePosition{30, 30};

}  // namespace

CamPerchDialog::CamPerchDialog(DesktopServices& desktop, CaptureFramework& framework)
    : desktop_(desktop), framework_(framework), graphSet_(framework) {}

CamPerchDialog::~CamPerchDialog() = default;

NotifyIconRecord CamPerchDialog::IconRecord() {
    NotifyIconRecord record;
    record.structSize = msg::kIconRecordSize;
    record.iconId = msg::kIconId;
    record.flags = msg::kNifMessage | msg::kNifIcon | msg::kNifTip;
    record.callbackMessage = msg::kIconCallback;
    record.tip = texts::kIconTip;
    return record;
}

void CamPerchDialog::OnInitDialog() {
    const std::string about = desktop_.LoadResourceString(IDS_ABOUTBOX);
    if (!about.empty()) {
        desktop_.AppendSystemMenuSeparator();
        desktop_.AppendSystemMenuItem(IDM_ABOUTBOX, about);
    }
    desktop_.SetWindowIcons();

    // Neither failure stops the program: it stays in the background without menu or icon.
    menuLoaded_ = desktop_.LoadTrayMenu(IDR_TRAY_MENU);
    if (!menuLoaded_) desktop_.ShowMessageBox(texts::kMenuLoadFailed);
    iconShown_ = desktop_.AddNotifyIcon(IconRecord());
    if (!iconShown_) desktop_.ShowMessageBox(texts::kIconAddFailed);

    hidden_ = true;
    desktop_.InitialiseCommonControls();
    comInitialised_ = !Failed(desktop_.InitialiseCom());
}

bool CamPerchDialog::OnPaint(bool minimised) {
    if (minimised || !hidden_) return false;
    desktop_.HideWindow();
    return true;
}

bool CamPerchDialog::OnSysCommand(uint32_t command) {
    if ((command & msg::kSysCommandMask) != IDM_ABOUTBOX) return false;
    desktop_.ShowAboutBox();
    return true;
}

void CamPerchDialog::OnIconMessage(uint32_t iconId, uint32_t event) {
    if (iconId != msg::kIconId) return;
    switch (event) {
        case msg::kRightButtonDown:
        case msg::kContextMenu:
            ShowTrayMenu();
            break;
        case msg::kLeftDoubleClick:
            OnCommand(ID_LAUNCH);
            break;
        default:  // left button down and the rest: nothing
            break;
    }
}

bool CamPerchDialog::OnCommand(uint32_t command) {
    switch (command) {
        case ID_LAUNCH:
            Launch();
            return true;
        case ID_EXIT:
            Exit();
            return true;
        default:
            return false;
    }
}

void CamPerchDialog::OnDestroy() {
    graphSet_.TearDown();
    // A close that did not come through "E&xit" must not leave a dead icon behind.
    if (iconShown_) {
        desktop_.DeleteNotifyIcon(IconRecord());
        iconShown_ = false;
    }
    if (comInitialised_) {
        desktop_.UninitialiseCom();
        comInitialised_ = false;
    }
}

void CamPerchDialog::ShowTrayMenu() {
    if (!menuLoaded_) return;
    // The foreground switch lets the popup close when the user clicks elsewhere.
    desktop_.BringToForeground();
    const ScreenPoint at = desktop_.CursorPosition();
    // The default (bold) item must be set before the popup shows: tracking is modal, and a default
    // set afterwards would only appear from the second right click on.
    desktop_.SetTrayMenuDefaultItem(0);
    const uint32_t chosen = desktop_.TrackTrayMenu(at);
    if (chosen != 0) OnCommand(chosen);
}

void CamPerchDialog::Launch() {
    // Re-entered from the property frame's modal loop while it is open: ignore.
    if (busy_) return;
    busy_ = true;
    hidden_ = true;
    desktop_.HideWindow();

    graphSet_.TearDown();
    captureFile_ = desktop_.ReadProfileString(texts::kProfileSection, texts::kProfileCaptureFile,
                                              texts::kCaptureFileChars);
    videoDeviceSetting_ = desktop_.ReadProfileString(texts::kProfileSection, texts::kProfileVideoDevice,
                                                     texts::kDeviceNameChars);
    audioDeviceSetting_ = desktop_.ReadProfileString(texts::kProfileSection, texts::kProfileAudioDevice,
                                                     texts::kDeviceNameChars);

    // The camera is chosen by its registered name only; the profile's device names do not count,
    // and no audio device is used.
    FoundCamera camera;
    if (!FindCamera(framework_, texts::kCameraFriendlyName, camera)) {
        EndLaunch();
        return;
    }
    graphSet_.SetVideoDevice(camera.moniker, camera.friendlyName);
    graphSet_.Build();
    if (!graphSet_.VideoFilter()) {
        EndLaunch();
        return;
    }

    PropertyPagesRef pages;
    if (!Failed(framework_.GetPropertyPages(graphSet_.VideoFilter(), pages)) && pages) {
        framework_.ShowPropertyFrame(graphSet_.VideoFilter(), pages, kPropertyFramePosition);
        framework_.FreePropertyPages(pages);
    }
    // Cleared on this path too when the filter offers no pages; otherwise every later launch
    // would be ignored until the program restarts.
    EndLaunch();
}

void CamPerchDialog::EndLaunch() {
    busy_ = false;
    graphSet_.TearDown();
}

void CamPerchDialog::Exit() {
    desktop_.DeleteNotifyIcon(IconRecord());
    iconShown_ = false;
    desktop_.PostClose();
}

}  // namespace camperch
