// Stream class: the registration block, the stream request block (SRB) and its command codes, the
// stream object and descriptor, the port configuration, property and intersection descriptors, the
// clock records, and the class's calls. Names and x64 layouts as in the driver kit.
#pragma once

#include "driver/platform/io.h"
#include "driver/platform/ks.h"

#ifndef ORB_KIT

// Calling convention of the class's callbacks (none on x64).
#define STREAMAPI

// ---------------------------------------------------------------- device power states
typedef enum _DEVICE_POWER_STATE : LONG {
  PowerDeviceUnspecified = 0,
  PowerDeviceD0 = 1,
  PowerDeviceD1 = 2,
  PowerDeviceD2 = 3,
  PowerDeviceD3 = 4,
  PowerDeviceMaximum = 5,
} DEVICE_POWER_STATE, *PDEVICE_POWER_STATE;

// Bus and interrupt descriptions of the port configuration; a USB minidriver sees them zero.
typedef enum _INTERFACE_TYPE { InterfaceTypeUndefined = -1, Internal = 0, PNPBus = 15 } INTERFACE_TYPE;
typedef enum _KINTERRUPT_MODE { LevelSensitive = 0, Latched = 1 } KINTERRUPT_MODE;
typedef struct _ACCESS_RANGE* PACCESS_RANGE;
typedef struct _KINTERRUPT* PKINTERRUPT;
typedef struct _DMA_ADAPTER* PADAPTER_OBJECT;
typedef struct KSSCATTER_GATHER_ KSSCATTER_GATHER, *PKSSCATTER_GATHER;

// ---------------------------------------------------------------- request codes
// A fixed underlying type: a request may carry any 32-bit code, and codes the class does not define
// must still be representable.
typedef enum _SRB_COMMAND : ULONG {
  // stream requests
  SRB_READ_DATA = 0,
  SRB_WRITE_DATA = 1,
  SRB_GET_STREAM_STATE = 2,
  SRB_SET_STREAM_STATE = 3,
  SRB_SET_STREAM_PROPERTY = 4,
  SRB_GET_STREAM_PROPERTY = 5,
  SRB_OPEN_MASTER_CLOCK = 6,
  SRB_INDICATE_MASTER_CLOCK = 7,
  SRB_UNKNOWN_STREAM_COMMAND = 8,
  SRB_SET_STREAM_RATE = 9,
  SRB_PROPOSE_DATA_FORMAT = 10,
  SRB_CLOSE_MASTER_CLOCK = 11,
  SRB_PROPOSE_STREAM_RATE = 12,
  SRB_SET_DATA_FORMAT = 13,
  SRB_GET_DATA_FORMAT = 14,
  SRB_BEGIN_FLUSH = 15,
  SRB_END_FLUSH = 16,

  // device requests
  SRB_GET_STREAM_INFO = 0x100,
  SRB_OPEN_STREAM = 0x101,
  SRB_CLOSE_STREAM = 0x102,
  SRB_OPEN_DEVICE_INSTANCE = 0x103,
  SRB_CLOSE_DEVICE_INSTANCE = 0x104,
  SRB_GET_DEVICE_PROPERTY = 0x105,
  SRB_SET_DEVICE_PROPERTY = 0x106,
  SRB_INITIALIZE_DEVICE = 0x107,
  SRB_CHANGE_POWER_STATE = 0x108,
  SRB_UNINITIALIZE_DEVICE = 0x109,
  SRB_UNKNOWN_DEVICE_COMMAND = 0x10A,
  SRB_PAGING_OUT_DRIVER = 0x10B,
  SRB_GET_DATA_INTERSECTION = 0x10C,
  SRB_INITIALIZATION_COMPLETE = 0x10D,
  SRB_SURPRISE_REMOVAL = 0x10E,
} SRB_COMMAND;

// SRB Flags
#define SRB_HW_FLAGS_DATA_TRANSFER 0x00000001
#define SRB_HW_FLAGS_STREAM_REQUEST 0x00000002

struct _HW_STREAM_REQUEST_BLOCK;
struct _HW_STREAM_OBJECT;
struct _HW_TIME_CONTEXT;

typedef VOID(STREAMAPI* PHW_RECEIVE_DEVICE_SRB)(struct _HW_STREAM_REQUEST_BLOCK* SRB);
typedef VOID(STREAMAPI* PHW_RECEIVE_STREAM_DATA_SRB)(struct _HW_STREAM_REQUEST_BLOCK* SRB);
typedef VOID(STREAMAPI* PHW_RECEIVE_STREAM_CONTROL_SRB)(struct _HW_STREAM_REQUEST_BLOCK* SRB);
typedef VOID(STREAMAPI* PHW_CANCEL_SRB)(struct _HW_STREAM_REQUEST_BLOCK* SRB);
typedef VOID(STREAMAPI* PHW_REQUEST_TIMEOUT_HANDLER)(struct _HW_STREAM_REQUEST_BLOCK* SRB);
typedef BOOLEAN(STREAMAPI* PHW_INTERRUPT)(PVOID DeviceExtension);
typedef VOID(STREAMAPI* PHW_CLOCK_FUNCTION)(struct _HW_TIME_CONTEXT* HwTimeContext);
typedef struct _HW_EVENT_DESCRIPTOR* PHW_EVENT_DESCRIPTOR;
typedef NTSTATUS(STREAMAPI* PHW_EVENT_ROUTINE)(PHW_EVENT_DESCRIPTOR EventDescriptor);

// ---------------------------------------------------------------- clocks
typedef enum {
  TIME_GET_STREAM_TIME = 0,
  TIME_READ_ONBOARD_CLOCK = 1,
  TIME_SET_ONBOARD_CLOCK = 2,
} TIME_FUNCTION;

typedef struct _HW_TIME_CONTEXT {
  struct _HW_DEVICE_EXTENSION* HwDeviceExtension;
  struct _HW_STREAM_OBJECT* HwStreamObject;
  TIME_FUNCTION Function;
  ULONGLONG Time;
  ULONGLONG SystemTime;
} HW_TIME_CONTEXT, *PHW_TIME_CONTEXT;
ORB_ASSERT_SIZE(HW_TIME_CONTEXT, 40);

typedef struct _HW_CLOCK_OBJECT {
  PHW_CLOCK_FUNCTION HwClockFunction;
  ULONG ClockSupportFlags;
  ULONG Reserved[2];
} HW_CLOCK_OBJECT, *PHW_CLOCK_OBJECT;
ORB_ASSERT_SIZE(HW_CLOCK_OBJECT, 24);

#define CLOCK_SUPPORT_CAN_SET_ONBOARD_CLOCK 0x1
#define CLOCK_SUPPORT_CAN_READ_ONBOARD_CLOCK 0x2
#define CLOCK_SUPPORT_CAN_RETURN_STREAM_TIME 0x4

typedef ULONGLONG STREAM_TIMESTAMP, *PSTREAM_TIMESTAMP;

typedef struct _STREAM_TIME_REFERENCE {
  STREAM_TIMESTAMP CurrentOnboardClockValue;
  LARGE_INTEGER OnboardClockFrequency;
  LARGE_INTEGER CurrentSystemTime;
  ULONG Reserved[2];
} STREAM_TIME_REFERENCE, *PSTREAM_TIME_REFERENCE;

// ---------------------------------------------------------------- stream object
typedef struct _HW_STREAM_OBJECT {
  ULONG SizeOfThisPacket;
  ULONG StreamNumber;
  PVOID HwStreamExtension;
  PHW_RECEIVE_STREAM_DATA_SRB ReceiveDataPacket;
  PHW_RECEIVE_STREAM_CONTROL_SRB ReceiveControlPacket;
  HW_CLOCK_OBJECT HwClockObject;
  BOOLEAN Dma;
  BOOLEAN Pio;
  PVOID HwDeviceExtension;
  ULONG StreamHeaderMediaSpecific;
  ULONG StreamHeaderWorkspace;
  BOOLEAN Allocator;
  PHW_EVENT_ROUTINE HwEventRoutine;
  ULONG Reserved[2];
} HW_STREAM_OBJECT, *PHW_STREAM_OBJECT;
ORB_ASSERT_SIZE(HW_STREAM_OBJECT, 104);

// ---------------------------------------------------------------- stream descriptor
typedef struct _HW_STREAM_HEADER {
  ULONG NumberOfStreams;
  ULONG SizeOfHwStreamInformation;
  ULONG NumDevPropArrayEntries;
  PKSPROPERTY_SET DevicePropertiesArray;
  ULONG NumDevEventArrayEntries;
  PKSEVENT_SET DeviceEventsArray;
  PKSTOPOLOGY Topology;
  PHW_EVENT_ROUTINE DeviceEventRoutine;
  LONG NumDevMethodArrayEntries;
  PKSMETHOD_SET DeviceMethodsArray;
} HW_STREAM_HEADER, *PHW_STREAM_HEADER;
ORB_ASSERT_SIZE(HW_STREAM_HEADER, 72);

typedef struct _HW_STREAM_INFORMATION {
  ULONG NumberOfPossibleInstances;
  KSPIN_DATAFLOW DataFlow;
  BOOLEAN DataAccessible;
  ULONG NumberOfFormatArrayEntries;
  PKSDATAFORMAT* StreamFormatsArray;
  PVOID ClassReserved[4];
  ULONG NumStreamPropArrayEntries;
  PKSPROPERTY_SET StreamPropertiesArray;
  ULONG NumStreamEventArrayEntries;
  PKSEVENT_SET StreamEventsArray;
  GUID* Category;
  GUID* Name;
  ULONG MediumsCount;
  const KSPIN_MEDIUM* Mediums;
  BOOLEAN BridgeStream;
  ULONG Reserved[2];
} HW_STREAM_INFORMATION, *PHW_STREAM_INFORMATION;
ORB_ASSERT_SIZE(HW_STREAM_INFORMATION, 136);

// The header followed by one information record per stream.
typedef struct _HW_STREAM_DESCRIPTOR {
  HW_STREAM_HEADER StreamHeader;
  HW_STREAM_INFORMATION StreamInfo;
} HW_STREAM_DESCRIPTOR, *PHW_STREAM_DESCRIPTOR;
ORB_ASSERT_SIZE(HW_STREAM_DESCRIPTOR, 208);

// ---------------------------------------------------------------- request descriptors
typedef struct _STREAM_PROPERTY_DESCRIPTOR {
  PKSPROPERTY Property;
  ULONG PropertySetID;  // index of the set in the table the minidriver gave
  PVOID PropertyInfo;   // the property data
  ULONG PropertyInputSize;
  ULONG PropertyOutputSize;
} STREAM_PROPERTY_DESCRIPTOR, *PSTREAM_PROPERTY_DESCRIPTOR;
ORB_ASSERT_SIZE(STREAM_PROPERTY_DESCRIPTOR, 32);

typedef struct _STREAM_DATA_INTERSECT_INFO {
  ULONG StreamNumber;
  PKSDATARANGE DataRange;
  PVOID DataFormatBuffer;
  ULONG SizeOfDataFormatBuffer;
} STREAM_DATA_INTERSECT_INFO, *PSTREAM_DATA_INTERSECT_INFO;
ORB_ASSERT_SIZE(STREAM_DATA_INTERSECT_INFO, 32);

typedef struct _PORT_CONFIGURATION_INFORMATION {
  ULONG SizeOfThisPacket;
  PVOID HwDeviceExtension;
  PDEVICE_OBJECT ClassDeviceObject;
  PDEVICE_OBJECT PhysicalDeviceObject;  // the device the class attached to: where requests go down
  ULONG SystemIoBusNumber;
  INTERFACE_TYPE AdapterInterfaceType;
  ULONG BusInterruptLevel;
  ULONG BusInterruptVector;
  KINTERRUPT_MODE InterruptMode;
  ULONG DmaChannel;
  ULONG NumberOfAccessRanges;
  PACCESS_RANGE AccessRanges;
  ULONG StreamDescriptorSize;  // set by the minidriver at initialization
  PIRP Irp;
  PKINTERRUPT InterruptObject;
  PADAPTER_OBJECT DmaAdapterObject;
  PDEVICE_OBJECT RealPhysicalDeviceObject;  // the bus's own device object
  ULONG Reserved[1];
} PORT_CONFIGURATION_INFORMATION, *PPORT_CONFIGURATION_INFORMATION;
ORB_ASSERT_SIZE(PORT_CONFIGURATION_INFORMATION, 120);

// ---------------------------------------------------------------- the request block
typedef struct _HW_STREAM_REQUEST_BLOCK {
  ULONG SizeOfThisPacket;
  SRB_COMMAND Command;
  NTSTATUS Status;
  PHW_STREAM_OBJECT StreamObject;
  PVOID HwDeviceExtension;
  PVOID SRBExtension;  // per-request workspace of PerRequestExtensionSize bytes
  union _CommandData {
    PKSSTREAM_HEADER DataBufferArray;
    PHW_STREAM_DESCRIPTOR StreamBuffer;
    KSSTATE StreamState;
    PSTREAM_TIME_REFERENCE TimeReference;
    PSTREAM_PROPERTY_DESCRIPTOR PropertyInfo;
    PKSDATAFORMAT OpenFormat;
    PPORT_CONFIGURATION_INFORMATION ConfigInfo;
    HANDLE MasterClockHandle;
    DEVICE_POWER_STATE DeviceState;
    PSTREAM_DATA_INTERSECT_INFO IntersectInfo;
    LONG FilterTypeIndex;
  } CommandData;
  ULONG NumberOfBuffers;
  ULONG TimeoutCounter;   // seconds left; the class counts it down and calls the time-out handler at 0
  ULONG TimeoutOriginal;  // seconds the request was given
  struct _HW_STREAM_REQUEST_BLOCK* NextSRB;
  PIRP Irp;
  ULONG Flags;
  PVOID HwInstanceExtension;
  union {
    ULONG NumberOfBytesToTransfer;
    ULONG ActualBytesTransferred;
  };
  PKSSCATTER_GATHER ScatterGatherBuffer;
  ULONG NumberOfPhysicalPages;
  ULONG NumberOfScatterGatherElements;
  ULONG Reserved[1];
} HW_STREAM_REQUEST_BLOCK, *PHW_STREAM_REQUEST_BLOCK;
ORB_ASSERT_SIZE(HW_STREAM_REQUEST_BLOCK, 128);

// ---------------------------------------------------------------- registration
typedef struct _HW_INITIALIZATION_DATA {
  ULONG HwInitializationDataSize;
  PHW_INTERRUPT HwInterrupt;
  PHW_RECEIVE_DEVICE_SRB HwReceivePacket;
  PHW_CANCEL_SRB HwCancelPacket;
  PHW_REQUEST_TIMEOUT_HANDLER HwRequestTimeoutHandler;
  ULONG DeviceExtensionSize;
  ULONG PerRequestExtensionSize;
  ULONG PerStreamExtensionSize;
  ULONG FilterInstanceExtensionSize;
  BOOLEAN BusMasterDMA;
  BOOLEAN Dma24BitAddresses;
  ULONG BufferAlignment;
  BOOLEAN TurnOffSynchronization;
  ULONG DmaBufferSize;
  ULONG NumNameExtensions;
  PWCHAR* NameExtensionArray;
} HW_INITIALIZATION_DATA, *PHW_INITIALIZATION_DATA;
ORB_ASSERT_SIZE(HW_INITIALIZATION_DATA, 88);

// ---------------------------------------------------------------- notifications
typedef enum _STREAM_MINIDRIVER_STREAM_NOTIFICATION_TYPE {
  ReadyForNextStreamDataRequest = 0,
  ReadyForNextStreamControlRequest = 1,
  HardwareStarved = 2,
  StreamRequestComplete = 3,
  SignalMultipleStreamEvents = 4,
  SignalStreamEvent = 5,
  DeleteStreamEvent = 6,
  StreamNotificationMaximum = 7,
} STREAM_MINIDRIVER_STREAM_NOTIFICATION_TYPE;

typedef enum _STREAM_MINIDRIVER_DEVICE_NOTIFICATION_TYPE {
  ReadyForNextDeviceRequest = 0,
  DeviceRequestComplete = 1,
  SignalMultipleDeviceEvents = 2,
  SignalDeviceEvent = 3,
  DeleteDeviceEvent = 4,
  SignalMultipleDeviceInstanceEvents = 5,
  DeviceNotificationMaximum = 6,
} STREAM_MINIDRIVER_DEVICE_NOTIFICATION_TYPE;

// ---------------------------------------------------------------- class calls
// Argument1 and Argument2 are the driver object and registry path given to driver entry. The class
// keeps a copy of the block.
extern "C" NTSTATUS StreamClassRegisterAdapter(PVOID Argument1, PVOID Argument2,
                                               PHW_INITIALIZATION_DATA HwInitializationData);
// DeviceRequestComplete passes the completed SRB; the event arguments serve the event notifications.
extern "C" VOID StreamClassDeviceNotification(STREAM_MINIDRIVER_DEVICE_NOTIFICATION_TYPE NotificationType,
                                              PVOID HwDeviceExtension, PHW_STREAM_REQUEST_BLOCK pSrb,
                                              PKSEVENT_ENTRY EventEntry, GUID* EventSet, ULONG EventId);
// StreamRequestComplete takes the completed SRB as the third argument.
extern "C" VOID StreamClassStreamNotification(STREAM_MINIDRIVER_STREAM_NOTIFICATION_TYPE NotificationType,
                                              PHW_STREAM_OBJECT StreamObject, ...);
// Fills TimeContext->Time (for TIME_GET_STREAM_TIME, the stream time of the clock) and SystemTime.
extern "C" VOID StreamClassQueryMasterClockSync(HANDLE MasterClockHandle, PHW_TIME_CONTEXT TimeContext);

#endif  // ORB_KIT
