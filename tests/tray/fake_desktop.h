#pragma once

#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tray/capture_framework.h"
#include "tray/desktop_services.h"

namespace camperch::test {

// A scripted desktop and capture framework. The script says what exists and which calls fail;
// every call is written to `calls` in order, and every object handed out is counted so a test can
// check that all of them came back.
class FakeDesktop : public DesktopServices, public CaptureFramework {
public:
    struct Device {
        std::string name;
        bool nameReadable = true;
        std::vector<PinCategory> pins{PinCategory::Capture};
    };

    // ----- script -----
    std::map<uint32_t, std::string> strings;        // string table
    std::map<uint32_t, std::vector<std::string>> menus;  // menu id -> items of its first popup
    bool menuLoads = true;
    bool iconAdds = true;
    ScreenPoint cursor{812, 1050};
    uint32_t menuChoice = 0;                         // command the user picks from the popup
    std::map<std::string, std::string> profile;     // "section/key" -> value
    std::vector<Device> devices;
    HResult enumerateResult = kOk;
    // Failing results, keyed by the call as `calls` logs it ("AddFilter Audio Capture") or by the
    // bare call name ("AddFilter") to fail every such call.
    std::map<std::string, HResult> failures;
    std::function<void()> whilePropertyFrameOpen;

    // ----- record -----
    std::vector<std::string> calls;
    std::string defaultItemWhenTracked;             // text of the default item as the popup showed
    std::vector<NotifyIconRecord> iconsAdded;
    std::vector<NotifyIconRecord> iconsDeleted;
    std::vector<std::string> messageBoxes;
    std::vector<std::string> shownFrames;           // friendly name of the filter whose pages showed
    int propertyFramesOpen = 0;

    FakeDesktop();
    ~FakeDesktop() override;

    int LiveObjects() const;
    std::vector<std::string> LiveObjectNames() const;
    int overReleases = 0;
    // Calls whose name starts with `prefix`, in order.
    std::vector<std::string> CallsStartingWith(const std::string& prefix) const;
    bool Called(const std::string& prefix) const { return !CallsStartingWith(prefix).empty(); }

    // DesktopServices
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

    // CaptureFramework
    HResult EnumerateVideoInputDevices(std::vector<MonikerRef>& monikers) override;
    HResult ReadFriendlyName(MonikerRef moniker, std::string& name) override;
    bool FriendlyNamesEqual(const std::string& a, const std::string& b) override;
    HResult CreateCaptureGraphBuilder(BuilderRef& builder) override;
    HResult CreateFilterGraph(GraphRef& graph) override;
    HResult BindCaptureFilter(MonikerRef moniker, FilterRef& filter) override;
    HResult SetFiltergraph(BuilderRef builder, GraphRef graph) override;
    HResult AddFilter(GraphRef graph, FilterRef filter, const std::string& name) override;
    HResult FindStreamConfig(BuilderRef builder, PinCategory pin, MediaKind media, FilterRef filter,
                             StreamConfigRef& config) override;
    void StopGraph(GraphRef graph) override;
    void RemoveDownstreamFilters(GraphRef graph, FilterRef filter) override;
    HResult ListPins(FilterRef filter, std::vector<PinRef>& pins) override;
    PinCategory QueryPinCategory(PinRef pin) override;
    HResult OpenCrossbarRouting(PinRef pin, CrossbarRef& crossbar) override;
    HResult CountCrossbarInputs(CrossbarRef crossbar, int32_t& inputs) override;
    HResult GetPropertyPages(FilterRef filter, PropertyPagesRef& pages) override;
    HResult ShowPropertyFrame(FilterRef filter, PropertyPagesRef pages, ScreenPoint position) override;
    void FreePropertyPages(PropertyPagesRef pages) override;
    void Release(void* object) override;

private:
    struct Object {
        std::string kind;   // "moniker", "filter", ...
        std::string label;  // device name, pin category, ...
        size_t device = 0;  // index into `devices` where it matters
        PinCategory pin = PinCategory::Other;
        int refs = 1;
    };
    void* NewObject(const std::string& kind, const std::string& label, size_t device = 0);
    Object& Get(void* object);
    // Logs the call and returns its scripted result: the failure under "name detail", else under
    // the bare name, else success.
    HResult Step(const std::string& name, const std::string& detail = "");

    std::deque<Object> objects_;
    uint32_t defaultItem_ = UINT32_MAX;
    uint32_t trayMenu_ = 0;
};

const char* PinName(PinCategory pin);
const char* MediaName(MediaKind media);

}  // namespace camperch::test
