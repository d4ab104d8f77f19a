#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tray/desktop_services.h"

// The capture-framework (COM and DirectShow) operations CamPerch uses to find the camera's capture
// filter and open its property pages. Objects cross this interface as opaque references that the
// caller owns and gives back with Release (or FreePropertyPages for a page list).

namespace camperch {

using HResult = int32_t;
inline constexpr HResult kOk = 0;
inline constexpr HResult kFalse = 1;                                  // S_FALSE: success, nothing there
inline constexpr HResult kFail = static_cast<HResult>(0x80004005u);  // E_FAIL
inline constexpr bool Failed(HResult hr) { return hr < 0; }

template <typename Tag>
struct ComRef {
    void* object = nullptr;
    explicit operator bool() const { return object != nullptr; }
};
using MonikerRef = ComRef<struct MonikerTag>;
using FilterRef = ComRef<struct FilterTag>;
using GraphRef = ComRef<struct GraphTag>;
using BuilderRef = ComRef<struct BuilderTag>;
using StreamConfigRef = ComRef<struct StreamConfigTag>;
using PinRef = ComRef<struct PinTag>;
using CrossbarRef = ComRef<struct CrossbarTag>;
using PropertyPagesRef = ComRef<struct PropertyPagesTag>;

// Pin categories as a filter's pins report them through their property set.
enum class PinCategory { Capture, Preview, AnalogVideoIn, Other };
// Media types asked for when looking for a stream-configuration interface.
enum class MediaKind { Interleaved, Video, Audio };

class CaptureFramework {
public:
    virtual ~CaptureFramework() = default;

    // Video input device category. kFalse with no monikers when the category is empty.
    virtual HResult EnumerateVideoInputDevices(std::vector<MonikerRef>& monikers) = 0;
    virtual HResult ReadFriendlyName(MonikerRef moniker, std::string& name) = 0;
    // Case-insensitive comparison under the system locale, as the framework compares names.
    virtual bool FriendlyNamesEqual(const std::string& a, const std::string& b) = 0;

    // Capture graph
    virtual HResult CreateCaptureGraphBuilder(BuilderRef& builder) = 0;
    virtual HResult CreateFilterGraph(GraphRef& graph) = 0;
    virtual HResult BindCaptureFilter(MonikerRef moniker, FilterRef& filter) = 0;
    virtual HResult SetFiltergraph(BuilderRef builder, GraphRef graph) = 0;
    virtual HResult AddFilter(GraphRef graph, FilterRef filter, const std::string& name) = 0;
    virtual HResult FindStreamConfig(BuilderRef builder, PinCategory pin, MediaKind media, FilterRef filter,
                                     StreamConfigRef& config) = 0;
    virtual void StopGraph(GraphRef graph) = 0;
    virtual void RemoveDownstreamFilters(GraphRef graph, FilterRef filter) = 0;

    // Pins and the crossbar routing upstream of an analog video input pin
    virtual HResult ListPins(FilterRef filter, std::vector<PinRef>& pins) = 0;
    virtual PinCategory QueryPinCategory(PinRef pin) = 0;
    virtual HResult OpenCrossbarRouting(PinRef pin, CrossbarRef& crossbar) = 0;
    virtual HResult CountCrossbarInputs(CrossbarRef crossbar, int32_t& inputs) = 0;

    // Property pages: QueryInterface for the page-specifying interface, then GetPages.
    virtual HResult GetPropertyPages(FilterRef filter, PropertyPagesRef& pages) = 0;
    // Modal frame owned by the main dialog, no caption, one object; returns when the user closes it.
    virtual HResult ShowPropertyFrame(FilterRef filter, PropertyPagesRef pages, ScreenPoint position) = 0;
    virtual void FreePropertyPages(PropertyPagesRef pages) = 0;

    virtual void Release(void* object) = 0;
};

// Gives a reference back and forgets it; a null reference is left alone.
template <typename Tag>
void ReleaseRef(CaptureFramework& framework, ComRef<Tag>& ref) {
    if (ref) {
        framework.Release(ref.object);
        ref.object = nullptr;
    }
}

}  // namespace camperch
