#pragma once

// The texts CamPerch shows or looks for, exactly as the program has always used them (the
// misspellings in the two message boxes included: users and support scripts know them so).

namespace camperch::texts {

inline constexpr const char kIconTip[] = "Kestrel Camera Property";
inline constexpr const char kMenuLoadFailed[] = "Unabled to Load menu";
inline constexpr const char kIconAddFailed[] = "Unable to Set Tary Icon";

// Friendly name under which the camera's capture filter is registered.
inline constexpr const char kCameraFriendlyName[] = "Kestrel ORB700LX Webcam";

// Per-user profile: read at every launch, never written.
inline constexpr const char kProfileSection[] = "capsetup";
inline constexpr const char kProfileCaptureFile[] = "CaptureFile";
inline constexpr const char kProfileVideoDevice[] = "VideoDevice2";
inline constexpr const char kProfileAudioDevice[] = "AudioDevice2";
inline constexpr unsigned kCaptureFileChars = 260;
inline constexpr unsigned kDeviceNameChars = 1024;

// Capture-graph error reports (handed to a routine that shows nothing).
inline constexpr const char kNoGraphBuilder[] = "Cannot instantiate graph builder";
inline constexpr const char kNoVideoFilter[] = "Error %x: Cannot create video capture filter";
inline constexpr const char kNoFilterGraph[] = "Cannot instantiate filtergraph";
inline constexpr const char kGraphNotGiven[] = "Cannot give graph to builder";
inline constexpr const char kVideoNotAdded[] = "Error %x: Cannot add vidcap to filtergraph";
inline constexpr const char kNoVideoStreamConfig[] = "Error %x: Cannot find VCapture:IAMStreamConfig";
inline constexpr const char kNoAudioFilter[] = "Cannot create audio capture filter";
inline constexpr const char kAudioNotAdded[] = "Error %x: Cannot add audio capture filter to filtergraph";
inline constexpr const char kNoAudioStreamConfig[] = "Cannot find ACapture:IAMStreamConfig";
inline constexpr const char kAudioFilterName[] = "Audio Capture";

}  // namespace camperch::texts
