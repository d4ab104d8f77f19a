/*
 * Builds a capture graph in up to three stages, each run only if the one before succeeded: the
 * camera with its builder and graph, a check of its analog inputs, then the optional audio filter.
 * The later stages use the builder, graph and camera filter that the first one leaves in the
 * members, so their order is fixed. A stage that fails cleans up nothing itself; Build then
 * releases whatever the members hold. Monikers are chosen beforehand and outlive a failed or
 * repeated build, until they are replaced or torn down.
 */
#include "tray/capture_graph_set.h"

#include <cstdio>
#include <vector>

#include "tray/texts.h"

namespace camperch {

namespace {

// Fills the "%x" of a report with the failing HRESULT, the way the reports have always read.
std::string FormatReport(const char* text, HResult hr) {
    // The text is searched, not used as a format string, so a report without "%x" comes back
    // unchanged and hr is ignored. The cast to unsigned prints a negative code as its eight hex
    // digits: kFail turns "Error %x: ..." into "Error 80004005: ...".
    std::string report(text);
    const std::string::size_type at = report.find("%x");
    if (at != std::string::npos) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "%x", static_cast<unsigned>(hr));
        report.replace(at, 2, hex);
    }
    return report;
}

}  // namespace

CaptureGraphSet::CaptureGraphSet(CaptureFramework& framework) : framework_(framework) {}

CaptureGraphSet::~CaptureGraphSet() { TearDown(); }

// A graph that is already built keeps its old filter; the new camera counts from the next Build.
void CaptureGraphSet::SetVideoDevice(MonikerRef moniker, const std::string& friendlyName) {
    ReleaseRef(framework_, videoMoniker_);
    videoMoniker_ = moniker;
    videoName_ = friendlyName;
}

void CaptureGraphSet::SetAudioDevice(MonikerRef moniker) {
    ReleaseRef(framework_, audioMoniker_);
    audioMoniker_ = moniker;
}

bool CaptureGraphSet::Build() {
    // Clearing the previous build first keeps its references from being overwritten unreleased,
    // and leaves crossbar_ null, which CheckAnalogInputs relies on.
    ReleaseBuilt();
    lastError_.clear();
    if (BuildVideo() && CheckAnalogInputs() && BuildAudio()) return true;
    ReleaseBuilt();
    return false;
}

bool CaptureGraphSet::BuildVideo() {
    HResult hr = framework_.CreateCaptureGraphBuilder(builder_);
    if (Failed(hr) || !builder_) {
        ReportError(texts::kNoGraphBuilder);
        return false;
    }
    // Without a chosen camera there is nothing to bind, and the build fails here.
    hr = videoMoniker_ ? framework_.BindCaptureFilter(videoMoniker_, videoFilter_) : kFail;
    if (Failed(hr) || !videoFilter_) {
        // A call that succeeds but yields no filter has no error code to show, so the report uses
        // kFail.
        ReportError(texts::kNoVideoFilter, Failed(hr) ? hr : kFail);
        return false;
    }
    hr = framework_.CreateFilterGraph(graph_);
    if (Failed(hr) || !graph_) {
        ReportError(texts::kNoFilterGraph);
        return false;
    }
    hr = framework_.SetFiltergraph(builder_, graph_);
    if (Failed(hr)) {
        ReportError(texts::kGraphNotGiven);
        return false;
    }
    hr = framework_.AddFilter(graph_, videoFilter_, videoName_);
    if (Failed(hr)) {
        ReportError(texts::kVideoNotAdded, hr);
        return false;
    }
    // A DV-style camera offers interleaved streams; a plain webcam only video.
    hr = framework_.FindStreamConfig(builder_, PinCategory::Capture, MediaKind::Interleaved, videoFilter_, videoConfig_);
    if (Failed(hr)) {
        hr = framework_.FindStreamConfig(builder_, PinCategory::Capture, MediaKind::Video, videoFilter_, videoConfig_);
    }
    if (Failed(hr) || !videoConfig_) {
        ReportError(texts::kNoVideoStreamConfig, Failed(hr) ? hr : kFail);
        return false;
    }
    // The camera has no preview pin of its own; a missing preview configuration is no failure.
    hr = framework_.FindStreamConfig(builder_, PinCategory::Preview, MediaKind::Interleaved, videoFilter_,
                                     previewConfig_);
    if (Failed(hr)) {
        // The result is ignored on purpose: previewConfig_ may stay null after a successful build.
        framework_.FindStreamConfig(builder_, PinCategory::Preview, MediaKind::Video, videoFilter_, previewConfig_);
    }
    return true;
}

// Opens the crossbar behind the first analog video input. A camera without such a pin passes, and
// so does one whose pins cannot be listed. The input count is only a probe: the call must succeed,
// but zero inputs are accepted.
bool CaptureGraphSet::CheckAnalogInputs() {
    std::vector<PinRef> pins;
    if (Failed(framework_.ListPins(videoFilter_, pins))) pins.clear();
    bool ok = true;
    for (PinRef& pin : pins) {
        if (ok && !crossbar_ && framework_.QueryPinCategory(pin) == PinCategory::AnalogVideoIn) {
            int32_t inputs = 0;
            if (Failed(framework_.OpenCrossbarRouting(pin, crossbar_)) || !crossbar_ ||
                Failed(framework_.CountCrossbarInputs(crossbar_, inputs))) {
                ok = false;
            }
        }
        // The loop runs on after a failure because each listed pin still has to be given back.
        ReleaseRef(framework_, pin);
    }
    return ok;
}

bool CaptureGraphSet::BuildAudio() {
    // Audio is optional only while no device is chosen; once one is, a failure here fails the
    // whole build.
    if (!audioMoniker_) return true;
    HResult hr = framework_.BindCaptureFilter(audioMoniker_, audioFilter_);
    if (Failed(hr) || !audioFilter_) {
        ReportError(texts::kNoAudioFilter);
        return false;
    }
    hr = framework_.AddFilter(graph_, audioFilter_, texts::kAudioFilterName);
    if (Failed(hr)) {
        ReportError(texts::kAudioNotAdded, hr);
        return false;
    }
    hr = framework_.FindStreamConfig(builder_, PinCategory::Capture, MediaKind::Audio, audioFilter_, audioConfig_);
    if (Failed(hr) || !audioConfig_) {
        ReportError(texts::kNoAudioStreamConfig);
        return false;
    }
    return true;
}

void CaptureGraphSet::ReleaseBuilt() {
    ReleaseRef(framework_, videoConfig_);
    ReleaseRef(framework_, previewConfig_);
    ReleaseRef(framework_, audioConfig_);
    ReleaseRef(framework_, builder_);
    // The filters must still be held here, since the downstream walk starts from their pins. A
    // camera filter can exist without a graph, when creating the graph failed, and is then just
    // released.
    if (graph_) {
        framework_.StopGraph(graph_);
        if (videoFilter_) framework_.RemoveDownstreamFilters(graph_, videoFilter_);
        if (audioFilter_) framework_.RemoveDownstreamFilters(graph_, audioFilter_);
    }
    ReleaseRef(framework_, crossbar_);
    ReleaseRef(framework_, graph_);
    ReleaseRef(framework_, videoFilter_);
    ReleaseRef(framework_, audioFilter_);
}

// References become null as they are released, so a second call, such as the destructor's, does
// nothing. lastError_ is kept.
void CaptureGraphSet::TearDown() {
    ReleaseBuilt();
    ReleaseRef(framework_, videoMoniker_);
    ReleaseRef(framework_, audioMoniker_);
    videoName_.clear();
}

void CaptureGraphSet::ReportError(const char* text, HResult hr) { lastError_ = FormatReport(text, hr); }

}  // namespace camperch
