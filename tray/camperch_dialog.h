#pragma once

#include <cstdint>
#include <string>

#include "tray/capture_framework.h"
#include "tray/capture_graph_set.h"
#include "tray/desktop_services.h"

namespace camperch {

// CamPerch's main dialog: a window that is never shown and owns the notification icon. The front
// forwards the dialog's messages to the handlers below; everything runs on the dialog's thread,
// and the property frame's modal loop may call back in (a second launch is then ignored).
class CamPerchDialog {
public:
    CamPerchDialog(DesktopServices& desktop, CaptureFramework& framework);
    ~CamPerchDialog();
    CamPerchDialog(const CamPerchDialog&) = delete;
    CamPerchDialog& operator=(const CamPerchDialog&) = delete;

    void OnInitDialog();
    // Returns true when the paint was handled (the dialog hid itself).
    bool OnPaint(bool minimised);
    // Returns false for the commands that take the system's default path.
    bool OnSysCommand(uint32_t command);
    // The notification icon's callback message: which icon, and the mouse event on it.
    void OnIconMessage(uint32_t iconId, uint32_t event);
    // Returns false for commands this dialog does not know.
    bool OnCommand(uint32_t command);
    void OnDestroy();

    bool IsHidden() const { return hidden_; }
    bool IsBusy() const { return busy_; }
    const CaptureGraphSet& GraphSet() const { return graphSet_; }
    // The profile's values as last read; they take no part in choosing the camera.
    const std::string& ProfileCaptureFile() const { return captureFile_; }
    const std::string& ProfileVideoDevice() const { return videoDeviceSetting_; }
    const std::string& ProfileAudioDevice() const { return audioDeviceSetting_; }

    static NotifyIconRecord IconRecord();

private:
    void ShowTrayMenu();
    void Launch();
    void EndLaunch();
    void Exit();

    DesktopServices& desktop_;
    CaptureFramework& framework_;
    CaptureGraphSet graphSet_;
    bool hidden_ = false;
    bool busy_ = false;
    bool menuLoaded_ = false;
    bool iconShown_ = false;
    bool comInitialised_ = false;
    std::string captureFile_;
    std::string videoDeviceSetting_;
    std::string audioDeviceSetting_;
};

}  // namespace camperch
