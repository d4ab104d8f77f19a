/*
 * Declares the capture steps as calls that pass opaque references along and return an HResult
 * wherever failure must be told apart. A moniker from the enumeration is bound to a filter, which
 * joins a graph that is tied to a builder; the filter then leads to stream settings, pins and
 * property pages. A crossbar is reached from a pin, and its inputs are counted through the
 * reference that gives.
 */
#pragma once

#include <windows.h>

#include "tray/capture_framework.h"

namespace camperch {

// The capture-framework operations over COM and DirectShow. References handed to the logic are
// the interfaces' own pointers, each holding one reference.
class DirectShowCapture : public CaptureFramework {
public:
    // The property frame's owner, known from the main dialog's WM_INITDIALOG on.
    void SetOwner(HWND owner) { owner_ = owner; }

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
    // Stays null until main.cpp calls SetOwner, which it does before OnInitDialog so that the
    // dialog logic starts with the owner in place.
    HWND owner_ = nullptr;
};

}  // namespace camperch
