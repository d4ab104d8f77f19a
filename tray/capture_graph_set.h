#pragma once

#include <string>

#include "tray/capture_framework.h"

namespace camperch {

// The capture graph CamPerch builds around the camera's filter only to reach its property pages:
// builder, filter graph, the capture filters and the stream-configuration interfaces found on them.
// Nothing is ever rendered, so the graph never runs.
class CaptureGraphSet {
public:
    explicit CaptureGraphSet(CaptureFramework& framework);
    ~CaptureGraphSet();
    CaptureGraphSet(const CaptureGraphSet&) = delete;
    CaptureGraphSet& operator=(const CaptureGraphSet&) = delete;

    // The set takes ownership of the monikers; a null moniker leaves that device unchosen.
    void SetVideoDevice(MonikerRef moniker, const std::string& friendlyName);
    void SetAudioDevice(MonikerRef moniker);

    // Builds the set around the chosen devices. On failure everything built is released (the
    // monikers stay until TearDown) and the reason is kept in LastError.
    bool Build();
    // Releases everything, monikers included; safe to call at any time.
    void TearDown();

    FilterRef VideoFilter() const { return videoFilter_; }
    bool HasCrossbar() const { return static_cast<bool>(crossbar_); }
    // The error report of the last failed step. It is shown nowhere: a failed launch is quiet.
    const std::string& LastError() const { return lastError_; }

private:
    bool BuildVideo();
    bool CheckAnalogInputs();
    bool BuildAudio();
    void ReleaseBuilt();
    void ReportError(const char* text, HResult hr = kOk);

    CaptureFramework& framework_;
    MonikerRef videoMoniker_;
    MonikerRef audioMoniker_;
    std::string videoName_;
    BuilderRef builder_;
    GraphRef graph_;
    FilterRef videoFilter_;
    FilterRef audioFilter_;
    StreamConfigRef videoConfig_;
    StreamConfigRef previewConfig_;
    StreamConfigRef audioConfig_;
    CrossbarRef crossbar_;
    std::string lastError_;
};

}  // namespace camperch
