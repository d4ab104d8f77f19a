// The handlers the worker dispatches to. Each takes the adapter, serves currentRequest and completes
// it exactly once before returning (UNINITIALIZE_DEVICE excepted: ReceivePacket completes it after
// the worker has exited). Each returns the status it completed with.
#pragma once

#include "driver/core/camera_adapter.h"

typedef NTSTATUS (*RequestHandler)(CameraAdapter* adapter);

// Dispatch tables: stream codes 0 to 16, device codes 0x100 to 0x10E.
constexpr ULONG kStreamCommandCount = SRB_END_FLUSH + 1;
constexpr ULONG kFirstDeviceCommand = SRB_GET_STREAM_INFO;
constexpr ULONG kLastDeviceCommand = SRB_SURPRISE_REMOVAL;
constexpr ULONG kDeviceCommandCount = kLastDeviceCommand - kFirstDeviceCommand + 1;
// Codes up to this one belong to the stream; the class defines none between 17 and it.
constexpr ULONG kLastStreamCommandRange = 0xFF;

extern const RequestHandler kStreamHandlers[kStreamCommandCount];
extern const RequestHandler kDeviceHandlers[kDeviceCommandCount];

// Requests the tables answer directly (dispatch_tables.cpp).
NTSTATUS CompleteStreamSuccess(CameraAdapter* adapter);
NTSTATUS CompleteStreamNotImplemented(CameraAdapter* adapter);
NTSTATUS CompleteDeviceSuccess(CameraAdapter* adapter);
NTSTATUS CompleteDeviceNotImplemented(CameraAdapter* adapter);
NTSTATUS HandleCloseMasterClock(CameraAdapter* adapter);

// Device lifecycle (device_lifecycle.cpp).
NTSTATUS HandleInitializeDevice(CameraAdapter* adapter);
NTSTATUS HandleInitializationComplete(CameraAdapter* adapter);
NTSTATUS HandleChangePowerState(CameraAdapter* adapter);
NTSTATUS HandleSurpriseRemoval(CameraAdapter* adapter);
NTSTATUS HandleUninitializeDevice(CameraAdapter* adapter);

// Stream catalogue and format negotiation (stream_catalogue.cpp).
NTSTATUS HandleGetStreamInfo(CameraAdapter* adapter);
NTSTATUS HandleGetDataIntersection(CameraAdapter* adapter);

// Video stream requests (stream_requests.cpp).
NTSTATUS HandleOpenStream(CameraAdapter* adapter);
NTSTATUS HandleCloseStream(CameraAdapter* adapter);
NTSTATUS HandleReadData(CameraAdapter* adapter);
NTSTATUS HandleGetStreamState(CameraAdapter* adapter);
NTSTATUS HandleSetStreamState(CameraAdapter* adapter);
NTSTATUS HandleGetStreamProperty(CameraAdapter* adapter);
NTSTATUS HandleMasterClock(CameraAdapter* adapter);
NTSTATUS HandleSetDataFormat(CameraAdapter* adapter);

// Property sets (property_sets.cpp).
NTSTATUS HandleGetDeviceProperty(CameraAdapter* adapter);
NTSTATUS HandleSetDeviceProperty(CameraAdapter* adapter);
