// Launching the camera's property pages: finding the camera by name, building the capture graph
// set, the modal property frame, and the busy flag on every path.

#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include "tests/tray/fake_desktop.h"
#include "tray/camperch_dialog.h"
#include "tray/resource.h"

namespace camperch::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// COM's E_NOINTERFACE. The failure report prints it as 80004002, which the FindStreamConfig case
// further down expects.
constexpr HResult kNoInterface = static_cast<HResult>(0x80004002u);

// Puts a dialog on a scripted desktop with two cameras, the wanted one second, so a launch has to
// pass over a non-matching device first. OnInitDialog runs in the constructor and its calls are
// then wiped, which lets tests compare the log of a launch from its very first entry. Tests that
// need several scripts build their own desktop and dialog instead of using these members.
class CamPerchLaunchTest : public ::testing::Test {
protected:
    CamPerchLaunchTest() {
        // Only the names are given; each device keeps the defaults of a readable name and a single
        // capture pin.
        desktop.devices = {{"Integrated Camera"}, {"Kestrel ORB700LX Webcam"}};
        dialog.OnInitDialog();
        desktop.calls.clear();
    }
    void Launch() { dialog.OnCommand(ID_LAUNCH); }
    // Everything the launch created has been given back, nothing twice.
    void ExpectAllReleased() {
        // Zero live objects shows that no reference was kept. The names are printed on failure to
        // tell which object leaked.
        EXPECT_EQ(desktop.LiveObjects(), 0) << ::testing::PrintToString(desktop.LiveObjectNames());
        EXPECT_EQ(desktop.overReleases, 0);
    }

    // Must stay declared before the dialog: members are built in this order and destroyed in
    // reverse, so the desktop exists for the dialog's whole lifetime. It is passed twice because
    // it plays both the desktop services and the capture framework.
    FakeDesktop desktop;
    CamPerchDialog dialog{desktop, desktop};
};

// Pins the complete call order of one successful launch. ElementsAre needs an exact match, so an
// added, missing or moved call fails here even if the pages still open.
TEST_F(CamPerchLaunchTest, OpensTheCamerasPagesAndTearsTheSetDown) {
    Launch();
    // The moniker of the rejected device goes back before the next name is read, while the
    // matching one is held until the very end. Four stream configurations are looked up but only
    // capture/video is released, as the others yielded no object. The graph is stopped and the
    // filters downstream of the camera removed while the graph is still held; the filter itself is
    // released after it.
    EXPECT_THAT(desktop.calls,
                ElementsAre("HideWindow", "GetProfileString capsetup/CaptureFile 260",
                            "GetProfileString capsetup/VideoDevice2 1024", "GetProfileString capsetup/AudioDevice2 1024",
                            "EnumerateVideoInputDevices", "ReadFriendlyName Integrated Camera",
                            "Release moniker Integrated Camera", "ReadFriendlyName Kestrel ORB700LX Webcam",
                            "CreateCaptureGraphBuilder", "BindCaptureFilter Kestrel ORB700LX Webcam",
                            "CreateFilterGraph", "SetFiltergraph", "AddFilter Kestrel ORB700LX Webcam",
                            "FindStreamConfig capture/interleaved", "FindStreamConfig capture/video",
                            "FindStreamConfig preview/interleaved", "FindStreamConfig preview/video",
                            "ListPins Kestrel ORB700LX Webcam", "QueryPinCategory capture", "Release pin capture",
                            "QueryInterface ISpecifyPropertyPages Kestrel ORB700LX Webcam",
                            "GetPages Kestrel ORB700LX Webcam", "OleCreatePropertyFrame Kestrel ORB700LX Webcam at 30,30",
                            "FreePropertyPages",
                            // Stream configuration and builder, the stopped graph, downstream, the filter.
                            "Release streamconfig capture/video Kestrel ORB700LX Webcam", "Release builder",
                            "StopGraph", "RemoveDownstream Kestrel ORB700LX Webcam", "Release graph",
                            "Release filter Kestrel ORB700LX Webcam", "Release moniker Kestrel ORB700LX Webcam"));
    EXPECT_FALSE(dialog.IsBusy());
    EXPECT_TRUE(dialog.IsHidden());
    EXPECT_THAT(desktop.messageBoxes, IsEmpty());
    ExpectAllReleased();
}

// The whole name has to match and only letter case may differ: a suffix (" 2"), a missing last
// word, an extra space and an empty name are all rejected.
TEST_F(CamPerchLaunchTest, FindsTheCameraWhateverTheLetterCaseButNoOtherName) {
    const struct {
        const char* name;
        bool found;
    } cases[] = {
        {"Kestrel ORB700LX Webcam", true},   {"KESTREL orb700lx webcam", true}, {"kestrel Orb700Lx WebCam", true},
        {"Kestrel ORB700LX Webcam 2", false}, {"Kestrel ORB 700LX Webcam", false}, {"Kestrel ORB700LX", false},
        {"Kestrel ORB 700LX Camera", false},  {"", false},
    };
    for (const auto& c : cases) {
        FakeDesktop desk;
        // The unrelated device in front makes sure that a name is accepted for matching, not for
        // being first in the list.
        desk.devices = {{"USB Video Device"}, {c.name}};
        CamPerchDialog dlg(desk, desk);
        dlg.OnInitDialog();
        dlg.OnCommand(ID_LAUNCH);
        if (c.found) {
            EXPECT_THAT(desk.shownFrames, ElementsAre(c.name));
            EXPECT_TRUE(desk.Called(std::string("AddFilter ") + c.name));
        } else {
            // A camera that was not found must not lead to a bind call, and the user gets no
            // message box about it either.
            EXPECT_THAT(desk.shownFrames, IsEmpty()) << c.name;
            EXPECT_FALSE(desk.Called("BindCaptureFilter")) << c.name;
        }
        EXPECT_THAT(desk.messageBoxes, IsEmpty());
        EXPECT_FALSE(dlg.IsBusy());
        EXPECT_EQ(desk.LiveObjects(), 0) << c.name;
    }
}

// Both names match when case is ignored, so only the order decides. The single ReadFriendlyName
// entry shows that the search stops at the first match and leaves the second device unread.
TEST_F(CamPerchLaunchTest, TheFirstMatchingDeviceIsTheCamera) {
    desktop.devices = {{"kestrel orb700lx webcam"}, {"Kestrel ORB700LX Webcam"}};
    Launch();
    EXPECT_THAT(desktop.shownFrames, ElementsAre("kestrel orb700lx webcam"));
    EXPECT_THAT(desktop.CallsStartingWith("ReadFriendlyName"), ElementsAre("ReadFriendlyName kestrel orb700lx webcam"));
    ExpectAllReleased();
}

// The unreadable device comes first, so the launch has to carry on after a failed name read. The
// release check also covers the moniker of the device that was skipped.
TEST_F(CamPerchLaunchTest, ADeviceWhoseNameCannotBeReadIsPassedOver) {
    desktop.devices = {{"Kestrel ORB700LX Webcam", false}, {"Kestrel ORB700LX Webcam"}};
    Launch();
    ASSERT_EQ(desktop.shownFrames.size(), 1u);
    EXPECT_TRUE(desktop.Called("BindCaptureFilter Kestrel ORB700LX Webcam"));
    ExpectAllReleased();
}

TEST_F(CamPerchLaunchTest, ProfileValuesAreReadButDoNotChooseTheDevice) {
    // This names a device that really is in the list, so a launch that obeyed the profile would
    // bind it and fail the checks below.
    desktop.profile["capsetup/VideoDevice2"] = "Integrated Camera";
    desktop.profile["capsetup/AudioDevice2"] = "Microphone (USB Audio)";
    desktop.profile["capsetup/CaptureFile"] = std::string(400, 'c');
    Launch();
    EXPECT_EQ(dialog.ProfileVideoDevice(), "Integrated Camera");
    EXPECT_EQ(dialog.ProfileAudioDevice(), "Microphone (USB Audio)");
    // The capture file is read with a limit of 260 characters including the terminator, so the
    // 400-character value is cut to 259.
    EXPECT_EQ(dialog.ProfileCaptureFile().size(), 259u);
    EXPECT_THAT(desktop.shownFrames, ElementsAre("Kestrel ORB700LX Webcam"));
    EXPECT_THAT(desktop.CallsStartingWith("BindCaptureFilter"), ElementsAre("BindCaptureFilter Kestrel ORB700LX Webcam"));
}

TEST_F(CamPerchLaunchTest, ASecondLaunchWhileThePropertyFrameIsOpenIsIgnored) {
    // Starts at -1 so that the check for 0 also fails if the callback never runs.
    int callsWhileOpen = -1;
    // Runs inside the ShowPropertyFrame call of the outer launch, so both attempts re-enter the
    // dialog while that launch is still on the stack.
    desktop.whilePropertyFrameOpen = [&] {
        EXPECT_TRUE(dialog.IsBusy());
        const size_t before = desktop.calls.size();
        dialog.OnIconMessage(1, 0x203);  // double-click
        dialog.OnCommand(ID_LAUNCH);     // "&Launch ..." from the menu
        callsWhileOpen = static_cast<int>(desktop.calls.size() - before);
    };
    Launch();
    // Zero new log entries means the busy check comes before any work: even a HideWindow or a
    // profile read would count.
    EXPECT_EQ(callsWhileOpen, 0);
    EXPECT_EQ(desktop.shownFrames.size(), 1u);

    // Once the frame is closed the next launch opens it again.
    desktop.whilePropertyFrameOpen = nullptr;
    Launch();
    EXPECT_EQ(desktop.shownFrames.size(), 2u);
    ExpectAllReleased();
}

// Breaks one step of the launch at a time, in the order the steps run. Each case must clear the
// busy flag, return every object obtained up to that point and leave the expected report. The same
// dialog then launches again, which shows that no half-built state blocks a rebuild.
TEST_F(CamPerchLaunchTest, EveryFailureEndsTheLaunchQuietlyAndTheNextLaunchRuns) {
    const struct {
        const char* failing;  // scripted failure key
        HResult hr;
        const char* report;   // what the error report says ("" when the build never ran)
    } cases[] = {
        {"EnumerateVideoInputDevices", kFail, ""},
        {"CreateCaptureGraphBuilder", kNoInterface, "Cannot instantiate graph builder"},
        {"BindCaptureFilter", static_cast<HResult>(0x8007001Fu), "Error 8007001f: Cannot create video capture filter"},
        {"CreateFilterGraph", kFail, "Cannot instantiate filtergraph"},
        {"SetFiltergraph", kFail, "Cannot give graph to builder"},
        {"AddFilter", static_cast<HResult>(0x80040217u), "Error 80040217: Cannot add vidcap to filtergraph"},
        {"FindStreamConfig capture/video", kNoInterface, "Error 80004002: Cannot find VCapture:IAMStreamConfig"},
        // No page-specifying interface, or no pages: the build succeeded, nothing is shown.
        {"QueryInterface ISpecifyPropertyPages", kNoInterface, ""},
        {"GetPages", kFail, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failing);
        FakeDesktop desk;
        desk.devices = {{"Kestrel ORB700LX Webcam"}};
        // A bare name fails every such call, while "FindStreamConfig capture/video" fails just
        // that lookup and lets the interleaved one before it run as usual.
        desk.failures[c.failing] = c.hr;
        CamPerchDialog dlg(desk, desk);
        dlg.OnInitDialog();
        dlg.OnCommand(ID_LAUNCH);
        EXPECT_THAT(desk.shownFrames, IsEmpty());
        EXPECT_THAT(desk.messageBoxes, IsEmpty());
        EXPECT_FALSE(dlg.IsBusy());
        EXPECT_EQ(dlg.GraphSet().LastError(), c.report);
        // Holds for the last two cases as well: their build succeeded, yet the set is torn down
        // once no pages can be shown.
        EXPECT_FALSE(dlg.GraphSet().VideoFilter());
        EXPECT_EQ(desk.LiveObjects(), 0) << ::testing::PrintToString(desk.LiveObjectNames());
        EXPECT_EQ(desk.overReleases, 0);

        // Not stuck: with the fault gone the next launch shows the pages.
        desk.failures.erase(c.failing);
        dlg.OnCommand(ID_LAUNCH);
        EXPECT_THAT(desk.shownFrames, ElementsAre("Kestrel ORB700LX Webcam"));
        EXPECT_EQ(desk.LiveObjects(), 0);
    }
}

// Separates an empty device list, which ends the launch before anything is built, from a list
// without the camera, where the builder is created and the build then fails.
TEST_F(CamPerchLaunchTest, NoCameraEndsTheLaunchQuietly) {
    const struct {
        std::vector<FakeDesktop::Device> devices;
        bool graphTried;  // devices exist but none matches: the set is built without a camera
    } cases[] = {
        {{}, false},
        {{{"Integrated Camera"}, {"OBS Virtual Camera"}}, true},
    };
    for (const auto& c : cases) {
        FakeDesktop desk;
        desk.devices = c.devices;
        CamPerchDialog dlg(desk, desk);
        dlg.OnInitDialog();
        dlg.OnCommand(ID_LAUNCH);
        EXPECT_EQ(desk.Called("CreateCaptureGraphBuilder"), c.graphTried);
        EXPECT_FALSE(desk.Called("BindCaptureFilter"));
        EXPECT_THAT(desk.shownFrames, IsEmpty());
        EXPECT_THAT(desk.messageBoxes, IsEmpty());
        EXPECT_FALSE(dlg.IsBusy());
        EXPECT_EQ(desk.LiveObjects(), 0);
        if (c.graphTried) {
            // No framework call was scripted to fail and BindCaptureFilter was not reached, so
            // this code comes from the build itself finding no camera to bind.
            EXPECT_EQ(dlg.GraphSet().LastError(), "Error 80004005: Cannot create video capture filter");
        }
    }
}

// The exit command arrives while the launch is still on the stack, so the launch has to unwind and
// release its objects after the close was posted.
TEST_F(CamPerchLaunchTest, ExitWhileThePropertyFrameIsOpenClosesAfterItAndLeavesNothing) {
    desktop.whilePropertyFrameOpen = [&] { dialog.OnCommand(ID_EXIT); };
    Launch();
    EXPECT_TRUE(desktop.Called("PostClose"));
    dialog.OnDestroy();
    // Counted over both the exit command and OnDestroy, so the tray icon must be removed exactly
    // once between them.
    EXPECT_EQ(desktop.CallsStartingWith("Shell_NotifyIcon NIM_DELETE").size(), 1u);
    ExpectAllReleased();
}

}  // namespace
}  // namespace camperch::test
