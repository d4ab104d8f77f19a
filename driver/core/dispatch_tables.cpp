// The worker's two dispatch tables and the requests they answer without a handler of their own.
#include "driver/core/request_handlers.h"
#include "driver/core/request_queue.h"

NTSTATUS CompleteStreamSuccess(CameraAdapter* adapter) { return CompleteStreamRequest(adapter, STATUS_SUCCESS); }

NTSTATUS CompleteStreamNotImplemented(CameraAdapter* adapter) {
  return CompleteStreamRequest(adapter, STATUS_NOT_IMPLEMENTED);
}

NTSTATUS CompleteDeviceSuccess(CameraAdapter* adapter) { return CompleteDeviceRequest(adapter, STATUS_SUCCESS); }

NTSTATUS CompleteDeviceNotImplemented(CameraAdapter* adapter) {
  return CompleteDeviceRequest(adapter, STATUS_NOT_IMPLEMENTED);
}

NTSTATUS HandleCloseMasterClock(CameraAdapter* adapter) {
  adapter->masterClock = nullptr;
  return CompleteStreamRequest(adapter, STATUS_SUCCESS);
}

// Indexed by the stream code.
const RequestHandler kStreamHandlers[kStreamCommandCount] = {
    HandleReadData,                // 0  SRB_READ_DATA
    CompleteStreamSuccess,         // 1  SRB_WRITE_DATA
    HandleGetStreamState,          // 2  SRB_GET_STREAM_STATE
    HandleSetStreamState,          // 3  SRB_SET_STREAM_STATE
    CompleteStreamSuccess,         // 4  SRB_SET_STREAM_PROPERTY
    HandleGetStreamProperty,       // 5  SRB_GET_STREAM_PROPERTY
    HandleMasterClock,             // 6  SRB_OPEN_MASTER_CLOCK
    HandleMasterClock,             // 7  SRB_INDICATE_MASTER_CLOCK
    CompleteStreamSuccess,         // 8  SRB_UNKNOWN_STREAM_COMMAND
    CompleteStreamSuccess,         // 9  SRB_SET_STREAM_RATE
    CompleteStreamSuccess,         // 10 SRB_PROPOSE_DATA_FORMAT
    HandleCloseMasterClock,        // 11 SRB_CLOSE_MASTER_CLOCK
    CompleteStreamSuccess,         // 12 SRB_PROPOSE_STREAM_RATE
    HandleSetDataFormat,           // 13 SRB_SET_DATA_FORMAT
    CompleteStreamNotImplemented,  // 14 SRB_GET_DATA_FORMAT
    CompleteStreamSuccess,         // 15 SRB_BEGIN_FLUSH
    CompleteStreamSuccess,         // 16 SRB_END_FLUSH
};

// Indexed by the device code less 0x100.
const RequestHandler kDeviceHandlers[kDeviceCommandCount] = {
    HandleGetStreamInfo,           // 0x100 SRB_GET_STREAM_INFO
    HandleOpenStream,              // 0x101 SRB_OPEN_STREAM
    HandleCloseStream,             // 0x102 SRB_CLOSE_STREAM
    CompleteDeviceSuccess,         // 0x103 SRB_OPEN_DEVICE_INSTANCE
    CompleteDeviceSuccess,         // 0x104 SRB_CLOSE_DEVICE_INSTANCE
    HandleGetDeviceProperty,       // 0x105 SRB_GET_DEVICE_PROPERTY
    HandleSetDeviceProperty,       // 0x106 SRB_SET_DEVICE_PROPERTY
    HandleInitializeDevice,        // 0x107 SRB_INITIALIZE_DEVICE
    HandleChangePowerState,        // 0x108 SRB_CHANGE_POWER_STATE
    HandleUninitializeDevice,      // 0x109 SRB_UNINITIALIZE_DEVICE (completed by ReceivePacket)
    CompleteDeviceNotImplemented,  // 0x10A SRB_UNKNOWN_DEVICE_COMMAND
    CompleteDeviceSuccess,         // 0x10B SRB_PAGING_OUT_DRIVER
    HandleGetDataIntersection,     // 0x10C SRB_GET_DATA_INTERSECTION
    HandleInitializationComplete,  // 0x10D SRB_INITIALIZATION_COMPLETE
    HandleSurpriseRemoval,         // 0x10E SRB_SURPRISE_REMOVAL
};
