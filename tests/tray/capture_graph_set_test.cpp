// The capture graph set on its own: the stream-configuration lookups, the analog-input crossbar
// check and the audio steps (which the launch never reaches, having no audio device).

#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include "tests/tray/fake_desktop.h"
#include "tray/camera_finder.h"
#include "tray/capture_graph_set.h"

namespace camperch::test {
namespace {

using ::testing::ElementsAre;

// The standard E_NOINTERFACE code. The cast is needed because the value has its top bit set.
constexpr HResult kNoInterface = static_cast<HResult>(0x80004002u);

// Runs a CaptureGraphSet against a FakeDesktop, whose call log and count of live objects show what
// the set did and what it still holds.
class CaptureGraphSetTest : public ::testing::Test {
protected:
    // Chooses devices[0] as video and, when asked, devices[1] as audio.
    void Choose(bool withAudio) {
        // Every enumerated moniker is a live object. Those given to the set are released by its
        // teardown, and the rest must be released here, or the LiveObjects checks at the end of
        // the tests would count them.
        std::vector<MonikerRef> monikers;
        ASSERT_FALSE(Failed(desktop.EnumerateVideoInputDevices(monikers)));
        set.SetVideoDevice(monikers[0], desktop.devices[0].name);
        for (size_t i = 1; i < monikers.size(); ++i) {
            if (withAudio && i == 1) set.SetAudioDevice(monikers[i]);
            else ReleaseRef(desktop, monikers[i]);
        }
        // Drops the enumeration and release calls, so the log starts with what Build does.
        desktop.calls.clear();
    }

    // Declared before the set, which refers to it, so that it is destroyed after the set.
    FakeDesktop desktop;
    CaptureGraphSet set{desktop};
};

TEST_F(CaptureGraphSetTest, InterleavedCaptureConfigurationIsPreferred) {
    desktop.devices = {{"DV Camcorder"}};
    // The fake fails this lookup by default. With the entry erased it succeeds, and the set must
    // then not ask for another capture configuration.
    desktop.failures.erase("FindStreamConfig capture/interleaved");
    Choose(false);
    ASSERT_TRUE(set.Build());
    EXPECT_THAT(desktop.CallsStartingWith("FindStreamConfig capture"), ElementsAre("FindStreamConfig capture/interleaved"));
    set.TearDown();
    EXPECT_EQ(desktop.LiveObjects(), 0);
}

TEST_F(CaptureGraphSetTest, PreviewConfigurationIsKeptWhenThereIsOne) {
    desktop.devices = {{"Kestrel ORB700LX Webcam"}};
    // Lifts the default failure, so Build receives a preview configuration that has to be released
    // again.
    desktop.failures.erase("FindStreamConfig preview/video");
    Choose(false);
    ASSERT_TRUE(set.Build());
    set.TearDown();
    EXPECT_TRUE(desktop.Called("Release streamconfig preview/video"));
    EXPECT_EQ(desktop.LiveObjects(), 0);
}

// Build succeeds only if the crossbar can be opened and its inputs counted. After either failure
// the set must hold neither crossbar nor video filter. The empty name stands for the run without a
// failure.
TEST_F(CaptureGraphSetTest, AnalogVideoInputNeedsItsCrossbar) {
    const struct {
        const char* failing;
        bool built;
    } cases[] = {{"", true}, {"OpenCrossbarRouting", false}, {"CountCrossbarInputs", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failing);
        FakeDesktop desk;
        // A second analog input follows the capture pin, so a set that routed every analog input
        // would open two crossbars.
        desk.devices = {{"TV Tuner Capture", true, {PinCategory::AnalogVideoIn, PinCategory::Capture,
                                                    PinCategory::AnalogVideoIn}}};
        if (*c.failing) desk.failures[c.failing] = kFail;
        {
            // There is no TearDown call here: leaving the scope must release everything, the
            // monikers included, before the check that follows.
            CaptureGraphSet graphSet(desk);
            std::vector<MonikerRef> monikers;
            desk.EnumerateVideoInputDevices(monikers);
            graphSet.SetVideoDevice(monikers[0], "TV Tuner Capture");
            EXPECT_EQ(graphSet.Build(), c.built);
            EXPECT_EQ(graphSet.HasCrossbar(), c.built);
            EXPECT_EQ(static_cast<bool>(graphSet.VideoFilter()), c.built);
            // Only the first analog input is routed.
            EXPECT_LE(desk.CallsStartingWith("OpenCrossbarRouting").size(), 1u);
        }
        EXPECT_EQ(desk.LiveObjects(), 0) << ::testing::PrintToString(desk.LiveObjectNames());
    }
}

TEST_F(CaptureGraphSetTest, AudioDeviceGoesThroughTheSameSteps) {
    desktop.devices = {{"Kestrel ORB700LX Webcam"}, {"USB Microphone"}};
    Choose(true);
    ASSERT_TRUE(set.Build());
    EXPECT_TRUE(desktop.Called("BindCaptureFilter USB Microphone"));
    EXPECT_TRUE(desktop.Called("AddFilter Audio Capture"));
    EXPECT_TRUE(desktop.Called("FindStreamConfig capture/audio"));
    set.TearDown();
    // The video chain is taken down before the audio chain.
    EXPECT_THAT(desktop.CallsStartingWith("RemoveDownstream"),
                ElementsAre("RemoveDownstream Kestrel ORB700LX Webcam", "RemoveDownstream USB Microphone"));
    EXPECT_EQ(desktop.LiveObjects(), 0);
}

TEST_F(CaptureGraphSetTest, AudioFailuresEndTheBuild) {
    const struct {
        const char* failing;
        // Only the AddFilter report contains the code; the other two texts are the same whatever
        // the code is.
        HResult hr;
        const char* report;
    } cases[] = {
        {"BindCaptureFilter USB Microphone", kFail, "Cannot create audio capture filter"},
        {"AddFilter Audio Capture", static_cast<HResult>(0x80040217u),
         "Error 80040217: Cannot add audio capture filter to filtergraph"},
        {"FindStreamConfig capture/audio", kNoInterface, "Cannot find ACapture:IAMStreamConfig"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failing);
        FakeDesktop desk;
        desk.devices = {{"Kestrel ORB700LX Webcam"}, {"USB Microphone"}};
        {
            CaptureGraphSet graphSet(desk);
            std::vector<MonikerRef> monikers;
            desk.EnumerateVideoInputDevices(monikers);
            graphSet.SetVideoDevice(monikers[0], "Kestrel ORB700LX Webcam");
            graphSet.SetAudioDevice(monikers[1]);
            // The key includes the detail, so only the audio step fails while the video step of
            // the same name, run on the same desktop, still succeeds.
            desk.failures[c.failing] = c.hr;
            EXPECT_FALSE(graphSet.Build());
            EXPECT_EQ(graphSet.LastError(), c.report);
            EXPECT_FALSE(graphSet.VideoFilter());
            // What was built is released at once; the monikers wait for the teardown.
            EXPECT_EQ(desk.LiveObjects(), 2) << ::testing::PrintToString(desk.LiveObjectNames());
        }
        // The set's destructor has released the two monikers by now.
        EXPECT_EQ(desk.LiveObjects(), 0);
    }
}

TEST_F(CaptureGraphSetTest, TearDownTwiceIsHarmless) {
    desktop.devices = {{"Kestrel ORB700LX Webcam"}};
    Choose(false);
    ASSERT_TRUE(set.Build());
    set.TearDown();
    // The first call must forget the references it releases; otherwise this one would release them
    // again and raise overReleases.
    set.TearDown();
    EXPECT_EQ(desktop.overReleases, 0);
    EXPECT_EQ(desktop.LiveObjects(), 0);
}

TEST(CameraFinderTest, AnEmptyOrUnreadableCategoryFindsNothing) {
    // With kOk no device is added, so the enumeration succeeds with an empty list. With kFail a
    // matching camera is listed, yet the failure must win and nothing may be found.
    for (HResult hr : {kOk, kFail}) {
        FakeDesktop desk;
        desk.enumerateResult = hr;
        if (Failed(hr)) desk.devices = {{"Kestrel ORB700LX Webcam"}};
        FoundCamera found;
        EXPECT_FALSE(FindCamera(desk, "Kestrel ORB700LX Webcam", found));
        EXPECT_FALSE(found.moniker);
        EXPECT_EQ(desk.LiveObjects(), 0);
    }
}

}  // namespace
}  // namespace camperch::test
