// The main dialog's user-visible behaviour: start-up, the icon's mouse events, the menu, the
// system menu and exit.

#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include "tests/tray/fake_desktop.h"
#include "tray/camperch_dialog.h"
#include "tray/resource.h"

namespace camperch::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The whole record as the fake logs it. Tests compare the complete text, so a change to any field
// of the dialog's icon record has to be repeated here and in the delete line, which must describe
// the same icon.
const char kIconAdd[] = "Shell_NotifyIcon NIM_ADD size=88 id=1 message=0x464 flags=0x7 tip=Kestrel Camera Property";
const char kIconDelete[] =
    "Shell_NotifyIcon NIM_DELETE size=88 id=1 message=0x464 flags=0x7 tip=Kestrel Camera Property";

// One fake plays both the desktop services and the capture framework, so all calls land in a
// single log and their order can be checked. It is declared first so that it outlives the dialog.
class CamPerchDialogTest : public ::testing::Test {
protected:
    // Runs start-up and then forgets its calls. Whatever start-up reads, such as menuLoads, has to
    // be set before this.
    void Start() {
        dialog.OnInitDialog();
        desktop.calls.clear();
    }
    FakeDesktop desktop;
    CamPerchDialog dialog{desktop, desktop};
};

TEST_F(CamPerchDialogTest, StartUpAddsAboutItemIconsMenuAndTrayIconThenStaysHidden) {
    dialog.OnInitDialog();
    // The complete log is compared, so an extra, missing or reordered call fails. HideWindow is
    // not among the calls although the dialog already reports itself hidden; the window is hidden
    // when it is painted.
    EXPECT_THAT(desktop.calls, ElementsAre("LoadString 101", "SystemMenu separator",
                                           "SystemMenu item 16 &About CamPerch...", "SetWindowIcons", "LoadMenu 129",
                                           kIconAdd, "InitCommonControls", "CoInitialize"));
    EXPECT_THAT(desktop.messageBoxes, IsEmpty());
    EXPECT_TRUE(dialog.IsHidden());
    EXPECT_FALSE(dialog.IsBusy());
}

// Neither failure ends start-up, and with both, two boxes appear in the order of the steps. The
// box texts are compared letter for letter.
TEST_F(CamPerchDialogTest, StartUpFailuresShowTheirBoxAndTheProgramGoesOn) {
    struct Case {
        bool menuLoads;
        bool iconAdds;
        std::vector<std::string> boxes;
    };
    const Case cases[] = {
        {false, true, {"Unabled to Load menu"}},
        {true, false, {"Unable to Set Tary Icon"}},
        {false, false, {"Unabled to Load menu", "Unable to Set Tary Icon"}},
    };
    for (const Case& c : cases) {
        FakeDesktop desk;
        desk.menuLoads = c.menuLoads;
        desk.iconAdds = c.iconAdds;
        CamPerchDialog dlg(desk, desk);
        dlg.OnInitDialog();
        EXPECT_EQ(desk.messageBoxes, c.boxes);
        // The menu box follows the menu load, the icon box the icon; start-up then completes.
        std::vector<std::string> expected = {"LoadString 101", "SystemMenu separator",
                                             "SystemMenu item 16 &About CamPerch...", "SetWindowIcons",
                                             "LoadMenu 129"};
        if (!c.menuLoads) expected.push_back("MessageBox Unabled to Load menu");
        expected.push_back(kIconAdd);
        if (!c.iconAdds) expected.push_back("MessageBox Unable to Set Tary Icon");
        expected.push_back("InitCommonControls");
        expected.push_back("CoInitialize");
        EXPECT_EQ(desk.calls, expected);
        EXPECT_TRUE(dlg.IsHidden());
    }
}

TEST_F(CamPerchDialogTest, MissingAboutStringLeavesTheSystemMenuAlone) {
    // The fake answers an unknown string with an empty one, and the dialog must then add neither
    // the separator nor the item.
    desktop.strings.erase(IDS_ABOUTBOX);
    dialog.OnInitDialog();
    EXPECT_FALSE(desktop.Called("SystemMenu"));
    EXPECT_TRUE(desktop.Called("Shell_NotifyIcon NIM_ADD"));
}

TEST_F(CamPerchDialogTest, PaintingHidesTheDialogUnlessMinimised) {
    Start();
    // The argument says whether the window is minimised. In that case nothing is hidden and the
    // result is false.
    EXPECT_FALSE(dialog.OnPaint(true));
    EXPECT_THAT(desktop.calls, IsEmpty());
    EXPECT_TRUE(dialog.OnPaint(false));
    EXPECT_THAT(desktop.calls, ElementsAre("HideWindow"));
}

// Windows keeps the low four bits of a system command for itself, so 16 to 31 all mean item 16: 31
// & 0xFFF0 is 16, while 32 & 0xFFF0 is 32.
TEST_F(CamPerchDialogTest, SystemCommandsSixteenToThirtyOneShowTheAboutBox) {
    Start();
    const struct {
        uint32_t command;
        bool about;
    } cases[] = {{15, false}, {16, true}, {17, true}, {31, true}, {32, false}, {0xF060 /* SC_CLOSE */, false},
                 {0xF020 /* SC_MINIMIZE */, false}};
    for (const auto& c : cases) {
        // Without this, the about box of an earlier case would still be found in the log.
        desktop.calls.clear();
        EXPECT_EQ(dialog.OnSysCommand(c.command), c.about) << c.command;
        EXPECT_EQ(desktop.Called("AboutBox"), c.about) << c.command;
    }
}

TEST_F(CamPerchDialogTest, RightClickAndContextMenuShowThePopupWithLaunchAsDefault) {
    for (uint32_t event : {0x204u, 0x7Bu}) {
        FakeDesktop desk;
        CamPerchDialog dlg(desk, desk);
        dlg.OnInitDialog();
        desk.calls.clear();
        dlg.OnIconMessage(1, event);
        // The window has to come to the foreground before the menu is tracked, or Windows would
        // not close the menu on a click elsewhere. The coordinates are the fake's cursor position.
        EXPECT_THAT(desk.calls, ElementsAre("SetForegroundWindow", "GetCursorPos", "SetMenuDefaultItem 0",
                                            "TrackPopupMenu 812,1050"))
            << event;
        // The fake notes the default item at the moment the menu opens, so setting it afterwards
        // would not count.
        EXPECT_EQ(desk.defaultItemWhenTracked, "&Launch ...") << event;
    }
}

TEST_F(CamPerchDialogTest, PopupChoiceRunsItsCommand) {
    Start();
    // The fake's menu returns this choice at once, and the dialog must act on it as on the same
    // command.
    desktop.menuChoice = ID_EXIT;
    dialog.OnIconMessage(1, 0x204);
    EXPECT_TRUE(desktop.Called("PostClose"));

    desktop.calls.clear();
    desktop.menuChoice = ID_LAUNCH;
    dialog.OnIconMessage(1, 0x204);
    EXPECT_TRUE(desktop.Called("EnumerateVideoInputDevices"));

    desktop.calls.clear();
    desktop.menuChoice = 0;  // dismissed
    dialog.OnIconMessage(1, 0x204);
    EXPECT_THAT(desktop.CallsStartingWith("TrackPopupMenu"), ElementsAre("TrackPopupMenu 812,1050"));
    // Tracking is the last call, so a dismissed menu runs no command.
    EXPECT_EQ(desktop.calls.back(), "TrackPopupMenu 812,1050");
}

TEST_F(CamPerchDialogTest, WithoutItsMenuARightClickShowsNothing) {
    // Set before Start, because the menu is loaded only during start-up. Afterwards a click must
    // not even bring the window forward.
    desktop.menuLoads = false;
    Start();
    dialog.OnIconMessage(1, 0x204);
    dialog.OnIconMessage(1, 0x7B);
    EXPECT_THAT(desktop.calls, IsEmpty());
}

TEST_F(CamPerchDialogTest, IconEventsOtherThanMenuAndDoubleClickDoNothing) {
    Start();
    for (uint32_t event : {0x201u /* left down */, 0x202u /* left up */, 0x205u /* right up */, 0x200u /* move */})
        dialog.OnIconMessage(1, event);
    // Another icon's messages are not ours.
    for (uint32_t event : {0x204u, 0x7Bu, 0x203u}) dialog.OnIconMessage(2, event);
    EXPECT_THAT(desktop.calls, IsEmpty());
}

TEST_F(CamPerchDialogTest, DoubleClickLaunchesLikeTheLaunchCommand) {
    // With a matching camera present, the launch goes all the way to the property frame.
    desktop.devices = {{"Kestrel ORB700LX Webcam"}};
    Start();
    dialog.OnIconMessage(1, 0x203);
    const std::vector<std::string> byDoubleClick = desktop.calls;
    EXPECT_THAT(desktop.shownFrames, ElementsAre("Kestrel ORB700LX Webcam"));

    desktop.calls.clear();
    EXPECT_TRUE(dialog.OnCommand(ID_LAUNCH));
    // The whole logs are equal, releases included, so the first launch must leave nothing behind
    // that changes the second.
    EXPECT_EQ(desktop.calls, byDoubleClick);
    EXPECT_EQ(desktop.shownFrames.size(), 2u);
}

TEST_F(CamPerchDialogTest, ExitRemovesTheIconThenCloses) {
    Start();
    EXPECT_TRUE(dialog.OnCommand(ID_EXIT));
    EXPECT_THAT(desktop.calls, ElementsAre(kIconDelete, "PostClose"));
    // The close that follows does not remove the icon a second time.
    desktop.calls.clear();
    // The dialog has to remember that the icon is already gone; COM is still closed down here.
    dialog.OnDestroy();
    EXPECT_THAT(desktop.calls, ElementsAre("CoUninitialize"));
}

TEST_F(CamPerchDialogTest, ClosingOtherwiseStillRemovesTheIcon) {
    Start();
    // No exit command came first, so the icon is removed here, before COM is closed down.
    dialog.OnDestroy();
    EXPECT_THAT(desktop.calls, ElementsAre(kIconDelete, "CoUninitialize"));
}

TEST_F(CamPerchDialogTest, UnknownCommandsAreNotHandled) {
    Start();
    // Unhandled commands return false and touch nothing, so a stray IDOK cannot close the program.
    EXPECT_FALSE(dialog.OnCommand(1 /* IDOK */));
    EXPECT_FALSE(dialog.OnCommand(32772));
    EXPECT_THAT(desktop.calls, IsEmpty());
}

}  // namespace
}  // namespace camperch::test
