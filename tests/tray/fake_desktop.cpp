/*
 * Plays the desktop and the capture framework in memory, so that the tray code can be tested
 * without a window, a tray or a camera. Calls are written as text lines to one shared log, in the
 * order they arrive, which tests compare with what they expect. Steps that can fail go through
 * Step, which looks up a scripted result. Successful capture calls hand out objects from
 * NewObject; later calls check them with Get, and Release or FreePropertyPages gives them back.
 * Objects still live at the end are leaks, and releases beyond the last reference are counted
 * separately.
 */
#include "tests/tray/fake_desktop.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>

namespace camperch::test {

namespace {

// Lower case without leading zeros, as in 0x464. The longest result, 0x and eight digits, fits the
// buffer with room to spare.
std::string Hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", value);
    return text;
}

// Tests compare this text in full, so its field order and spacing are part of what they expect.
std::string Describe(const NotifyIconRecord& r) {
    return "size=" + std::to_string(r.structSize) + " id=" + std::to_string(r.iconId) +
           " message=" + Hex(r.callbackMessage) + " flags=" + Hex(r.flags) + " tip=" + r.tip;
}

}  // namespace

// These names go into the log and into the failure keys, such as "FindStreamConfig preview/video".
// Renaming one silently detaches the scripted failures that use it.
const char* PinName(PinCategory pin) {
    switch (pin) {
        case PinCategory::Capture: return "capture";
        case PinCategory::Preview: return "preview";
        case PinCategory::AnalogVideoIn: return "analog-in";
        case PinCategory::Other: return "other";
    }
    return "?";
}

const char* MediaName(MediaKind media) {
    switch (media) {
        case MediaKind::Interleaved: return "interleaved";
        case MediaKind::Video: return "video";
        case MediaKind::Audio: return "audio";
    }
    return "?";
}

// The defaults describe a program whose resources all load and a plain webcam. Tests change them
// before the code under test runs.
FakeDesktop::FakeDesktop() {
    // The program's own resources, as the resource script has them.
    strings[101] = "&About CamPerch...";
    strings[32771] = "VProperty Page";
    strings[32773] = "Kestrel ORB 700LX Camera";
    menus[129] = {"&Launch ...", "E&xit"};
    // A webcam has no interleaved stream and no preview pin of its own.
    failures["FindStreamConfig capture/interleaved"] = static_cast<HResult>(0x80004002u);
    // Keys with a detail fail only that one lookup. Capture/video and capture/audio have no entry,
    // so those succeed.
    failures["FindStreamConfig preview/interleaved"] = static_cast<HResult>(0x80004002u);
    failures["FindStreamConfig preview/video"] = static_cast<HResult>(0x80004002u);
}

FakeDesktop::~FakeDesktop() = default;

// Counts objects, not references: one held twice still counts once. Fully released objects stay in
// the list with a count of 0.
int FakeDesktop::LiveObjects() const {
    int live = 0;
    for (const Object& o : objects_) live += o.refs > 0 ? 1 : 0;
    return live;
}

std::vector<std::string> FakeDesktop::LiveObjectNames() const {
    std::vector<std::string> names;
    for (const Object& o : objects_)
        if (o.refs > 0) names.push_back(o.kind + " " + o.label);
    return names;
}

// Matches at the start only: "FindStreamConfig capture" finds the interleaved, video and audio
// lookups, but no preview lookup.
std::vector<std::string> FakeDesktop::CallsStartingWith(const std::string& prefix) const {
    std::vector<std::string> found;
    for (const std::string& c : calls)
        if (c.compare(0, prefix.size(), prefix) == 0) found.push_back(c);
    return found;
}

// The address of the stored object serves as the handle, so objects_ must be a container that does
// not move its elements when it grows. Nothing is ever erased, so a released handle can still be
// recognised.
void* FakeDesktop::NewObject(const std::string& kind, const std::string& label, size_t device) {
    objects_.push_back(Object{kind, label, device});
    return &objects_.back();
}

// Takes only handles that came from NewObject. Use after release is reported as a test failure,
// but the object is still returned so that the test can run on.
FakeDesktop::Object& FakeDesktop::Get(void* object) {
    Object* found = static_cast<Object*>(object);
    EXPECT_GT(found->refs, 0) << "use of a released " << found->kind;
    return *found;
}

// The call is logged before its result is looked up, so failed steps appear in the log too. An
// entry for name and detail wins over one for the name alone: "AddFilter Audio Capture" fails one
// filter, "AddFilter" every filter without an entry of its own.
HResult FakeDesktop::Step(const std::string& name, const std::string& detail) {
    calls.push_back(detail.empty() ? name : name + " " + detail);
    if (!detail.empty()) {
        auto it = failures.find(name + " " + detail);
        if (it != failures.end()) return it->second;
    }
    auto it = failures.find(name);
    return it != failures.end() ? it->second : kOk;
}

// ----- DesktopServices -----

std::string FakeDesktop::LoadResourceString(uint32_t stringId) {
    calls.push_back("LoadString " + std::to_string(stringId));
    auto it = strings.find(stringId);
    return it != strings.end() ? it->second : std::string();
}

void FakeDesktop::AppendSystemMenuSeparator() { calls.push_back("SystemMenu separator"); }

void FakeDesktop::AppendSystemMenuItem(uint32_t command, const std::string& text) {
    calls.push_back("SystemMenu item " + std::to_string(command) + " " + text);
}

void FakeDesktop::SetWindowIcons() { calls.push_back("SetWindowIcons"); }
void FakeDesktop::HideWindow() { calls.push_back("HideWindow"); }
// Several calls are logged under the name of the Windows function they stand for, not under the
// method's name.
void FakeDesktop::BringToForeground() { calls.push_back("SetForegroundWindow"); }
void FakeDesktop::PostClose() { calls.push_back("PostClose"); }
void FakeDesktop::ShowAboutBox() { calls.push_back("AboutBox"); }

// Recorded twice: in the log to show when the box came, and in messageBoxes to check the texts
// alone.
void FakeDesktop::ShowMessageBox(const std::string& text) {
    calls.push_back("MessageBox " + text);
    messageBoxes.push_back(text);
}

bool FakeDesktop::LoadTrayMenu(uint32_t menuId) {
    calls.push_back("LoadMenu " + std::to_string(menuId));
    // Fails when the test says so or when the id is unknown; the menu loaded before then stays
    // current.
    if (!menuLoads || menus.find(menuId) == menus.end()) return false;
    trayMenu_ = menuId;
    return true;
}

ScreenPoint FakeDesktop::CursorPosition() {
    calls.push_back("GetCursorPos");
    return cursor;
}

void FakeDesktop::SetTrayMenuDefaultItem(uint32_t position) {
    calls.push_back("SetMenuDefaultItem " + std::to_string(position));
    defaultItem_ = position;
}

// Returns the scripted choice at once, with 0 meaning dismissed. It needs a loaded menu, since
// at() throws for an id that is not in menus.
uint32_t FakeDesktop::TrackTrayMenu(ScreenPoint at) {
    calls.push_back("TrackPopupMenu " + std::to_string(at.x) + "," + std::to_string(at.y));
    const std::vector<std::string>& items = menus.at(trayMenu_);
    // A position past the end of the menu is recorded as an empty text.
    defaultItemWhenTracked = defaultItem_ < items.size() ? items[defaultItem_] : std::string();
    return menuChoice;
}

bool FakeDesktop::AddNotifyIcon(const NotifyIconRecord& record) {
    calls.push_back("Shell_NotifyIcon NIM_ADD " + Describe(record));
    // Recorded even when the call is about to report failure, so this list shows attempts, not
    // icons present.
    iconsAdded.push_back(record);
    return iconAdds;
}

bool FakeDesktop::DeleteNotifyIcon(const NotifyIconRecord& record) {
    calls.push_back("Shell_NotifyIcon NIM_DELETE " + Describe(record));
    iconsDeleted.push_back(record);
    return true;
}

void FakeDesktop::InitialiseCommonControls() { calls.push_back("InitCommonControls"); }

// Goes through Step, so a test can make it fail with the key "CoInitialize".
int32_t FakeDesktop::InitialiseCom() { return Step("CoInitialize"); }

void FakeDesktop::UninitialiseCom() { calls.push_back("CoUninitialize"); }

std::string FakeDesktop::ReadProfileString(const std::string& section, const std::string& key, uint32_t maxChars) {
    calls.push_back("GetProfileString " + section + "/" + key + " " + std::to_string(maxChars));
    auto it = profile.find(section + "/" + key);
    if (it == profile.end()) return std::string();
    // As with the Windows function, maxChars includes the terminating null: 5 returns at most 4
    // characters. It must be at least 1.
    return it->second.substr(0, maxChars - 1);
}

// ----- CaptureFramework -----

HResult FakeDesktop::EnumerateVideoInputDevices(std::vector<MonikerRef>& monikers) {
    const HResult hr = Step("EnumerateVideoInputDevices");
    // A failing enumerateResult wins over a scripted failure, and a successful one is ignored. The
    // call has been logged in either case, and no moniker is made on failure.
    if (Failed(enumerateResult)) return enumerateResult;
    if (Failed(hr)) return hr;
    // Each moniker carries the index of its device, and later calls look the device up by it, so
    // the list must not be reordered or shortened while objects are in use.
    for (size_t i = 0; i < devices.size(); ++i) monikers.push_back(MonikerRef{NewObject("moniker", devices[i].name, i)});
    // Like DirectShow, an empty category gives a success code other than kOk, so a check for
    // failure alone does not notice it.
    return devices.empty() ? kFalse : kOk;
}

HResult FakeDesktop::ReadFriendlyName(MonikerRef moniker, std::string& name) {
    const Object& m = Get(moniker.object);
    const HResult hr = Step("ReadFriendlyName", m.label);
    if (Failed(hr)) return hr;
    // Makes the name of this one device unreadable; the caller's string is left as it was.
    if (!devices[m.device].nameReadable) return static_cast<HResult>(0x80070002u);
    name = devices[m.device].name;
    return kOk;
}

bool FakeDesktop::FriendlyNamesEqual(const std::string& a, const std::string& b) {
    // With equal lengths ensured here, the loop can index both strings by the same position.
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        // The casts are needed because tolower is undefined for negative char values, which
        // letters beyond ASCII can have.
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

HResult FakeDesktop::CreateCaptureGraphBuilder(BuilderRef& builder) {
    const HResult hr = Step("CreateCaptureGraphBuilder");
    // On failure the caller's reference is left untouched and nothing is created that would need a
    // release. The other creating calls work the same way.
    if (!Failed(hr)) builder.object = NewObject("builder", "");
    return hr;
}

HResult FakeDesktop::CreateFilterGraph(GraphRef& graph) {
    const HResult hr = Step("CreateFilterGraph");
    if (!Failed(hr)) graph.object = NewObject("graph", "");
    return hr;
}

HResult FakeDesktop::BindCaptureFilter(MonikerRef moniker, FilterRef& filter) {
    const Object& m = Get(moniker.object);
    const HResult hr = Step("BindCaptureFilter", m.label);
    // The filter is an object of its own beside the moniker, so both must be released. It takes
    // over the device index, which ListPins needs.
    if (!Failed(hr)) filter.object = NewObject("filter", m.label, m.device);
    return hr;
}

HResult FakeDesktop::SetFiltergraph(BuilderRef builder, GraphRef graph) {
    // Called only for the check that the object is still live.
    Get(builder.object);
    Get(graph.object);
    return Step("SetFiltergraph");
}

HResult FakeDesktop::AddFilter(GraphRef graph, FilterRef filter, const std::string& name) {
    Get(graph.object);
    Get(filter.object);
    return Step("AddFilter", name);
}

HResult FakeDesktop::FindStreamConfig(BuilderRef builder, PinCategory pin, MediaKind media, FilterRef filter,
                                      StreamConfigRef& config) {
    Get(builder.object);
    const Object& f = Get(filter.object);
    const std::string which = std::string(PinName(pin)) + "/" + MediaName(media);
    const HResult hr = Step("FindStreamConfig", which);
    // The label also names the filter, as in "capture/audio USB Microphone", so that
    // configurations of two devices can be told apart in the log.
    if (!Failed(hr)) config.object = NewObject("streamconfig", which + " " + f.label);
    return hr;
}

void FakeDesktop::StopGraph(GraphRef graph) {
    Get(graph.object);
    calls.push_back("StopGraph");
}

void FakeDesktop::RemoveDownstreamFilters(GraphRef graph, FilterRef filter) {
    Get(graph.object);
    calls.push_back("RemoveDownstream " + Get(filter.object).label);
}

HResult FakeDesktop::ListPins(FilterRef filter, std::vector<PinRef>& pins) {
    const Object& f = Get(filter.object);
    const HResult hr = Step("ListPins", f.label);
    if (Failed(hr)) return hr;
    const size_t device = f.device;
    for (PinCategory category : devices.at(device).pins) {
        // Every pin is a separate live object, so the caller has to release all of them, including
        // those it does not use.
        void* pin = NewObject("pin", PinName(category), device);
        Get(pin).pin = category;
        pins.push_back(PinRef{pin});
    }
    return kOk;
}

PinCategory FakeDesktop::QueryPinCategory(PinRef pin) {
    const Object& p = Get(pin.object);
    calls.push_back(std::string("QueryPinCategory ") + PinName(p.pin));
    return p.pin;
}

HResult FakeDesktop::OpenCrossbarRouting(PinRef pin, CrossbarRef& crossbar) {
    Get(pin.object);
    const HResult hr = Step("OpenCrossbarRouting");
    if (!Failed(hr)) crossbar.object = NewObject("crossbar", "");
    return hr;
}

HResult FakeDesktop::CountCrossbarInputs(CrossbarRef crossbar, int32_t& inputs) {
    Get(crossbar.object);
    const HResult hr = Step("CountCrossbarInputs");
    // A fixed count, written only on success.
    if (!Failed(hr)) inputs = 3;
    return hr;
}

HResult FakeDesktop::GetPropertyPages(FilterRef filter, PropertyPagesRef& pages) {
    const Object& f = Get(filter.object);
    // Asking for the interface and fetching the pages are two steps, each logged and able to fail
    // by itself. The pages object exists only after both succeed.
    HResult hr = Step("QueryInterface ISpecifyPropertyPages", f.label);
    if (Failed(hr)) return hr;
    hr = Step("GetPages", f.label);
    if (Failed(hr)) return hr;
    pages.object = NewObject("pages", f.label);
    return kOk;
}

HResult FakeDesktop::ShowPropertyFrame(FilterRef filter, PropertyPagesRef pages, ScreenPoint position) {
    const Object& f = Get(filter.object);
    Get(pages.object);
    calls.push_back("OleCreatePropertyFrame " + f.label + " at " + std::to_string(position.x) + "," +
                    std::to_string(position.y));
    shownFrames.push_back(f.label);
    ++propertyFramesOpen;
    // The real frame does not return until the user closes it. This hook lets a test act during
    // that time, while propertyFramesOpen still counts the frame; a second frame opened from here
    // would raise it to 2.
    if (whilePropertyFrameOpen) whilePropertyFrameOpen();
    --propertyFramesOpen;
    return kOk;
}

void FakeDesktop::FreePropertyPages(PropertyPagesRef pages) {
    Object& p = Get(pages.object);
    calls.push_back("FreePropertyPages");
    // Pages are given back here and not through Release, so the log shows which of the two calls
    // was used.
    --p.refs;
}

void FakeDesktop::Release(void* object) {
    Object* o = static_cast<Object*>(object);
    // Does not use Get, so an over-release gets its own count and message. It returns before
    // logging or lowering, so this method never takes a count below 0.
    if (o->refs <= 0) {
        ++overReleases;
        ADD_FAILURE() << "over-release of " << o->kind << " " << o->label;
        return;
    }
    calls.push_back("Release " + o->kind + (o->label.empty() ? "" : " " + o->label));
    --o->refs;
}

}  // namespace camperch::test
