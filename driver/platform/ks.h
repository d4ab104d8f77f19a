// Kernel streaming records, constants and identifiers the driver uses: stream states, property
// identifiers and tables, data formats and ranges, the video info header, stream headers, frame
// info and the video-capture property records. Names and x64 layouts as in the driver kit.
#pragma once

#include "driver/platform/kernel.h"

#ifndef ORB_KIT
// ---------------------------------------------------------------- window-system basics used by KS records
typedef int BOOL;
// Counts 100-ns units: a frame time at 30 frames per second is 10000000 / 30, stored as 333333.
typedef LONGLONG REFERENCE_TIME;

// The right and bottom edges are exclusive, so the width is right - left: 0 and 640 describe 640
// columns.
typedef struct tagRECT {
  LONG left;
  LONG top;
  LONG right;
  LONG bottom;
} RECT, *PRECT;
ORB_ASSERT_SIZE(RECT, 16);

typedef struct tagSIZE {
  LONG cx;
  LONG cy;
} SIZE, *PSIZE;
ORB_ASSERT_SIZE(SIZE, 8);

// Variant type of the property values a basic-support query describes.
#define VT_I4 3

// ---------------------------------------------------------------- stream state and pin data flow
// Fixed underlying type: a caller may ask for any value, which must stay representable.
typedef enum : LONG {
  // The values follow the order in which a stream is brought up, so comparing two states tells
  // whether a change goes towards running or towards stopping.
  KSSTATE_STOP = 0,
  KSSTATE_ACQUIRE = 1,
  KSSTATE_PAUSE = 2,
  KSSTATE_RUN = 3,
} KSSTATE, *PKSSTATE;

typedef enum {
  // The direction is seen from the filter: a capture pin, which delivers frames, is OUT.
  KSPIN_DATAFLOW_IN = 1,
  KSPIN_DATAFLOW_OUT = 2,
} KSPIN_DATAFLOW, *PKSPIN_DATAFLOW;

// ---------------------------------------------------------------- identifiers, properties
typedef struct {
  // The LONGLONG member carries no data. It raises the alignment to 8, which the GUID and the two
  // ULONGs alone would not need, while the anonymous struct keeps the fields directly accessible.
  union {
    struct {
      GUID Set;
      ULONG Id;
      ULONG Flags;
    };
    LONGLONG Alignment;
  };
} KSIDENTIFIER, *PKSIDENTIFIER;
ORB_ASSERT_SIZE(KSIDENTIFIER, 24);

// These four names are one type, so the compiler does not catch a property passed where an event
// or method is expected, and overloads cannot tell them apart.
typedef KSIDENTIFIER KSPROPERTY, *PKSPROPERTY;
typedef KSIDENTIFIER KSMETHOD, *PKSMETHOD;
typedef KSIDENTIFIER KSEVENT, *PKSEVENT;
typedef KSIDENTIFIER KSPIN_MEDIUM, *PKSPIN_MEDIUM;

// These bits go into the Flags field of a request and are tested with a mask. GET and SET also
// serve in AccessFlags of KSPROPERTY_DESCRIPTION to report what a property allows.
#define KSPROPERTY_TYPE_GET 0x00000001
#define KSPROPERTY_TYPE_SET 0x00000002
#define KSPROPERTY_TYPE_SETSUPPORT 0x00000100
#define KSPROPERTY_TYPE_BASICSUPPORT 0x00000200
#define KSPROPERTY_TYPE_RELATIONS 0x00000400
#define KSPROPERTY_TYPE_SERIALIZESET 0x00000800
#define KSPROPERTY_TYPE_DEFAULTVALUES 0x00010000
#define KSPROPERTY_TYPE_TOPOLOGY 0x10000000

struct _IRP;
typedef NTSTATUS (*PFNKSHANDLER)(struct _IRP* Irp, PKSIDENTIFIER Request, PVOID Data);

// Describes one list of members: MembersFlags gives the kind of entry, MembersCount how many there
// are. Flags is a separate field with its own bits.
typedef struct {
  ULONG MembersFlags;
  ULONG MembersSize;
  ULONG MembersCount;
  ULONG Flags;
} KSPROPERTY_MEMBERSHEADER, *PKSPROPERTY_MEMBERSHEADER;
ORB_ASSERT_SIZE(KSPROPERTY_MEMBERSHEADER, 16);

#define KSPROPERTY_MEMBER_RANGES 0x00000001
// For a LONG property, entries of this kind are KSPROPERTY_STEPPING_LONG records, while plain
// ranges are KSPROPERTY_BOUNDS_LONG.
#define KSPROPERTY_MEMBER_STEPPEDRANGES 0x00000002
#define KSPROPERTY_MEMBER_VALUES 0x00000003
// Belongs in Flags, not in MembersFlags, where the same value 1 means KSPROPERTY_MEMBER_RANGES. It
// marks the list as holding the default value.
#define KSPROPERTY_MEMBER_FLAG_DEFAULT 0x00000001

typedef struct {
  KSPROPERTY_MEMBERSHEADER MembersHeader;
  // Points to the entries instead of holding them, so the array must live as long as the table
  // that refers to it. In a query's answer the entries follow their header directly.
  const VOID* Members;
} KSPROPERTY_MEMBERSLIST, *PKSPROPERTY_MEMBERSLIST;
ORB_ASSERT_SIZE(KSPROPERTY_MEMBERSLIST, 24);

typedef struct {
  // Names the value's type: for a LONG, Set is KSPROPTYPESETID_General and Id is VT_I4.
  KSIDENTIFIER PropTypeSet;
  ULONG MembersListCount;
  const KSPROPERTY_MEMBERSLIST* MembersList;
} KSPROPERTY_VALUES, *PKSPROPERTY_VALUES;
ORB_ASSERT_SIZE(KSPROPERTY_VALUES, 40);

// Answer to a basic-support query; the member lists follow it.
typedef struct {
  ULONG AccessFlags;
  // Counts the whole answer, not just this record. With one list holding one stepped range it is
  // 40 + 16 for the members header + 16 for the KSPROPERTY_STEPPING_LONG = 72. A caller can pass a
  // short buffer first to learn this size.
  ULONG DescriptionSize;
  KSIDENTIFIER PropTypeSet;
  ULONG MembersListCount;
  ULONG Reserved;
} KSPROPERTY_DESCRIPTION, *PKSPROPERTY_DESCRIPTION;
ORB_ASSERT_SIZE(KSPROPERTY_DESCRIPTION, 40);

// Both views share the same 8 bytes, so the property's type decides which one to read: a
// SignedMinimum of -1 reads as 0xFFFFFFFF through UnsignedMinimum.
typedef struct {
  union {
    struct {
      LONG SignedMinimum;
      LONG SignedMaximum;
    };
    struct {
      ULONG UnsignedMinimum;
      ULONG UnsignedMaximum;
    };
  };
} KSPROPERTY_BOUNDS_LONG, *PKSPROPERTY_BOUNDS_LONG;
ORB_ASSERT_SIZE(KSPROPERTY_BOUNDS_LONG, 8);

typedef struct {
  // Distance between neighbouring legal values, counted from the minimum: bounds 0 to 100 with a
  // delta of 10 allow 0, 10, 20 and so on up to 100.
  ULONG SteppingDelta;
  ULONG Reserved;
  KSPROPERTY_BOUNDS_LONG Bounds;
} KSPROPERTY_STEPPING_LONG, *PKSPROPERTY_STEPPING_LONG;
ORB_ASSERT_SIZE(KSPROPERTY_STEPPING_LONG, 16);

// One entry of a property table. Stream-class minidrivers set GetSupported/SetSupported rather than
// handlers: the class checks the sizes and hands the request to the minidriver.
typedef struct {
  ULONG PropertyId;
  union {
    PFNKSHANDLER GetPropertyHandler;
    // Shares its storage with the handler pointer and covers just the first byte of it. An entry
    // must therefore be read in the form it was written: a TRUE here is not a callable address.
    BOOLEAN GetSupported;
  };
  // Smallest property record a request may pass, counted with its leading 24-byte KSPROPERTY;
  // MinData is the same limit for the data buffer.
  ULONG MinProperty;
  ULONG MinData;
  union {
    PFNKSHANDLER SetPropertyHandler;
    BOOLEAN SetSupported;
  };
  // Null when the entry offers no description of its value range and default.
  const KSPROPERTY_VALUES* Values;
  ULONG RelationsCount;
  const KSPROPERTY* Relations;
  PFNKSHANDLER SupportHandler;
  ULONG SerializedSize;
} KSPROPERTY_ITEM, *PKSPROPERTY_ITEM;
ORB_ASSERT_SIZE(KSPROPERTY_ITEM, 72);

#endif  // ORB_KIT

// Builds a table entry in a constant expression (the kit's DEFINE_KSPROPERTY_ITEM with TRUE/FALSE
// for the handlers).
constexpr KSPROPERTY_ITEM OrbPropertyItem(ULONG id, bool get, ULONG minProperty, ULONG minData, bool set,
                                          const KSPROPERTY_VALUES* values = nullptr) {
  // Value initialization zeroes the fields not set below, so the entry has no relations, no
  // support handler and a serialized size of 0.
  KSPROPERTY_ITEM item{};
  item.PropertyId = id;
  // This assignment makes GetSupported the union's active member in place of the null handler;
  // language rules permit that switch in a constant expression from C++20 on.
  item.GetSupported = get ? TRUE : FALSE;
  item.MinProperty = minProperty;
  item.MinData = minData;
  item.SetSupported = set ? TRUE : FALSE;
  // Just the pointer is stored, so the values must outlive the entry; for a constexpr table they
  // need static storage.
  item.Values = values;
  return item;
}

#ifndef ORB_KIT
// The fast path carries no IRP, so the lengths and the status block come as arguments. A FALSE
// return means the request was not handled here and has to take the ordinary IRP path.
typedef BOOLEAN (*PFNKSFASTHANDLER)(struct _FILE_OBJECT* FileObject, PKSIDENTIFIER Request, ULONG RequestLength,
                                    PVOID Data, ULONG DataLength, PIO_STATUS_BLOCK IoStatus);

typedef struct {
  ULONG PropertyId;
  union {
    PFNKSFASTHANDLER GetPropertyHandler;
    BOOLEAN GetSupported;
  };
  union {
    PFNKSFASTHANDLER SetPropertyHandler;
    BOOLEAN SetSupported;
  };
  ULONG Reserved;
} KSFASTPROPERTY_ITEM, *PKSFASTPROPERTY_ITEM;

// Ties a property set's GUID to its table of entries. Both are held by pointer and must stay in
// place while the set is in use.
typedef struct {
  const GUID* Set;
  // The table has no end marker, so this must equal the number of entries behind PropertyItem.
  ULONG PropertiesCount;
  const KSPROPERTY_ITEM* PropertyItem;
  ULONG FastIoCount;
  const KSFASTPROPERTY_ITEM* FastIoTable;
} KSPROPERTY_SET, *PKSPROPERTY_SET;
ORB_ASSERT_SIZE(KSPROPERTY_SET, 40);

// Event and method tables are never offered by this driver; only pointers to them appear.
typedef struct KSEVENT_SET_ KSEVENT_SET, *PKSEVENT_SET;
typedef struct KSMETHOD_SET_ KSMETHOD_SET, *PKSMETHOD_SET;
typedef struct KSEVENT_ENTRY_ KSEVENT_ENTRY, *PKSEVENT_ENTRY;

typedef struct {
  ULONG FromNode;
  ULONG FromNodePin;
  ULONG ToNode;
  ULONG ToNodePin;
} KSTOPOLOGY_CONNECTION, *PKSTOPOLOGY_CONNECTION;

typedef struct {
  ULONG CategoriesCount;
  const GUID* Categories;
  ULONG TopologyNodesCount;
  const GUID* TopologyNodes;
  ULONG TopologyConnectionsCount;
  const KSTOPOLOGY_CONNECTION* TopologyConnections;
  // Runs parallel to TopologyNodes: entry i names node i, and TopologyNodesCount covers both
  // arrays.
  const GUID* TopologyNodesNames;
  ULONG Reserved;
} KSTOPOLOGY, *PKSTOPOLOGY;
ORB_ASSERT_SIZE(KSTOPOLOGY, 64);

typedef struct {
  // Total bytes, this 8-byte header included. A list of two KS_DATARANGE_VIDEO records gives 8 + 2
  // * 296 = 600, with Count = 2.
  ULONG Size;
  ULONG Count;
} KSMULTIPLE_ITEM, *PKSMULTIPLE_ITEM;
ORB_ASSERT_SIZE(KSMULTIPLE_ITEM, 8);

// ---------------------------------------------------------------- data formats and ranges
typedef struct {
  union {
    struct {
      // Bytes of the whole format, including what follows these 64: 152 for a
      // KS_DATAFORMAT_VIDEOINFOHEADER, 296 for a KS_DATARANGE_VIDEO. Code that reads past the
      // common part has to check it first.
      ULONG FormatSize;
      ULONG Flags;
      ULONG SampleSize;
      ULONG Reserved;
      GUID MajorFormat;
      GUID SubFormat;
      // Says which record follows the common part. Casting to a video format is valid when this is
      // KSDATAFORMAT_SPECIFIER_VIDEOINFO and FormatSize is large enough.
      GUID Specifier;
    };
    LONGLONG Alignment;
  };
} KSDATAFORMAT, *PKSDATAFORMAT, KSDATARANGE, *PKSDATARANGE;
ORB_ASSERT_SIZE(KSDATAFORMAT, 64);

#define KS_BI_RGB 0L

typedef struct tagKS_BITMAPINFOHEADER {
  DWORD biSize;
  LONG biWidth;
  // The sign matters for RGB: a positive height means the bottom row comes first in memory, a
  // negative one the top row. Size calculations need the absolute value.
  LONG biHeight;
  WORD biPlanes;
  WORD biBitCount;
  DWORD biCompression;
  // Bytes of one image. RGB rows are padded to a multiple of 4: 640x480 at 24 bits has rows of
  // 1920 bytes and takes 921600, while I420 at that size takes 640 * 480 * 3 / 2 = 460800.
  DWORD biSizeImage;
  LONG biXPelsPerMeter;
  LONG biYPelsPerMeter;
  DWORD biClrUsed;
  DWORD biClrImportant;
} KS_BITMAPINFOHEADER, *PKS_BITMAPINFOHEADER;
ORB_ASSERT_SIZE(KS_BITMAPINFOHEADER, 40);

typedef struct tagKS_VIDEOINFOHEADER {
  RECT rcSource;
  RECT rcTarget;
  // Bits per second, so 640x480 RGB24 at 30 frames per second gives 921600 * 8 * 30 = 221184000.
  DWORD dwBitRate;
  DWORD dwBitErrorRate;
  // Frame duration in 100-ns units, hence a smaller number means a faster stream.
  REFERENCE_TIME AvgTimePerFrame;
  KS_BITMAPINFOHEADER bmiHeader;
} KS_VIDEOINFOHEADER, *PKS_VIDEOINFOHEADER;
ORB_ASSERT_SIZE(KS_VIDEOINFOHEADER, 88);
static_assert(offsetof(KS_VIDEOINFOHEADER, bmiHeader) == 48, "the bitmap header follows 48 bytes of rectangles and rates");

// The fields up to ShrinkTapsY end at byte 100; 4 bytes of padding then align MinFrameInterval to
// 104.
typedef struct _KS_VIDEO_STREAM_CONFIG_CAPS {
  GUID guid;
  ULONG VideoStandard;
  SIZE InputSize;
  SIZE MinCroppingSize;
  SIZE MaxCroppingSize;
  int CropGranularityX;
  int CropGranularityY;
  int CropAlignX;
  int CropAlignY;
  SIZE MinOutputSize;
  SIZE MaxOutputSize;
  // Step between output widths from the minimum to the maximum: 160 to 640 with a step of 16 gives
  // 160, 176, 192 and so on.
  int OutputGranularityX;
  int OutputGranularityY;
  int StretchTapsX;
  int StretchTapsY;
  int ShrinkTapsX;
  int ShrinkTapsY;
  // The shortest interval is the highest rate: limits of 333333 and 2000000 mean 30 down to 5
  // frames per second.
  LONGLONG MinFrameInterval;
  LONGLONG MaxFrameInterval;
  LONG MinBitsPerSecond;
  // A signed 32-bit value holds at most 2147483647. RGB24 at 1920x1080 needs 1492992000 at 30
  // frames per second and fits, but the 2985984000 of 60 frames does not.
  LONG MaxBitsPerSecond;
} KS_VIDEO_STREAM_CONFIG_CAPS, *PKS_VIDEO_STREAM_CONFIG_CAPS;
ORB_ASSERT_SIZE(KS_VIDEO_STREAM_CONFIG_CAPS, 128);

// An offer of possible formats: ConfigCaps gives the limits and VideoInfoHeader a default format
// within them. KS_DATAFORMAT_VIDEOINFOHEADER is the single format finally chosen.
typedef struct tagKS_DATARANGE_VIDEO {
  KSDATARANGE DataRange;
  // BOOL is a 4-byte int, not the 1-byte BOOLEAN used in the property tables; the offset checked
  // below depends on that.
  BOOL bFixedSizeSamples;
  BOOL bTemporalCompression;
  DWORD StreamDescriptionFlags;
  DWORD MemoryAllocationFlags;
  KS_VIDEO_STREAM_CONFIG_CAPS ConfigCaps;
  KS_VIDEOINFOHEADER VideoInfoHeader;
} KS_DATARANGE_VIDEO, *PKS_DATARANGE_VIDEO;
ORB_ASSERT_SIZE(KS_DATARANGE_VIDEO, 296);
static_assert(offsetof(KS_DATARANGE_VIDEO, ConfigCaps) == 80, "ConfigCaps follows the 64-byte range and four flags");

typedef struct tagKS_DATAFORMAT_VIDEOINFOHEADER {
  KSDATAFORMAT DataFormat;
  KS_VIDEOINFOHEADER VideoInfoHeader;
} KS_DATAFORMAT_VIDEOINFOHEADER, *PKS_DATAFORMAT_VIDEOINFOHEADER;
ORB_ASSERT_SIZE(KS_DATAFORMAT_VIDEOINFOHEADER, 152);

// ---------------------------------------------------------------- stream headers and frame info
typedef struct {
  // The time in 100-ns units is Time * Numerator / Denominator, so 1 / 1 means Time already has
  // that unit. A 90 kHz count of 90000 with 1000 / 9 gives 10000000, one second. A zero
  // Denominator has no meaning.
  LONGLONG Time;
  ULONG Numerator;
  ULONG Denominator;
} KSTIME, *PKSTIME;
ORB_ASSERT_SIZE(KSTIME, 16);

typedef struct {
  // Bytes of this header plus any extension behind it: with a KS_FRAME_INFO attached it is 56 + 72
  // = 128. Check it before touching the extension.
  ULONG Size;
  ULONG TypeSpecificFlags;
  KSTIME PresentationTime;
  LONGLONG Duration;
  // Capacity of the buffer at Data, whereas DataUsed is the part that holds valid bytes and must
  // not exceed it.
  ULONG FrameExtent;
  ULONG DataUsed;
  PVOID Data;
  // Holds the OPTIONSF bits below. PresentationTime and Duration count only when TIMEVALID and
  // DURATIONVALID are set.
  ULONG OptionsFlags;
  ULONG Reserved;
} KSSTREAM_HEADER, *PKSSTREAM_HEADER;
ORB_ASSERT_SIZE(KSSTREAM_HEADER, 56);

#define KSSTREAM_HEADER_OPTIONSF_SPLICEPOINT 0x00000001
#define KSSTREAM_HEADER_OPTIONSF_PREROLL 0x00000002
// Tells the reader that data is missing before this sample, as after dropped frames.
#define KSSTREAM_HEADER_OPTIONSF_DATADISCONTINUITY 0x00000004
#define KSSTREAM_HEADER_OPTIONSF_TYPECHANGED 0x00000008
#define KSSTREAM_HEADER_OPTIONSF_TIMEVALID 0x00000010
#define KSSTREAM_HEADER_OPTIONSF_TIMEDISCONTINUITY 0x00000040
#define KSSTREAM_HEADER_OPTIONSF_FLUSHONPAUSE 0x00000080
#define KSSTREAM_HEADER_OPTIONSF_DURATIONVALID 0x00000100
#define KSSTREAM_HEADER_OPTIONSF_ENDOFSTREAM 0x00000200
#define KSSTREAM_HEADER_OPTIONSF_LOOPEDDATA 0x80000000

typedef struct tagKS_FRAME_INFO {
  // Size of this extension itself, 72, which lets a reader recognize the layout that follows the
  // stream header.
  ULONG ExtendedHeaderSize;
  DWORD dwFrameFlags;
  LONGLONG PictureNumber;
  LONGLONG DropCount;
  HANDLE hDirectDraw;
  HANDLE hSurfaceHandle;
  RECT DirectDrawRect;
  DWORD Reserved1;
  DWORD Reserved2;
  DWORD Reserved3;
  DWORD Reserved4;
} KS_FRAME_INFO, *PKS_FRAME_INFO;
ORB_ASSERT_SIZE(KS_FRAME_INFO, 72);

// ---------------------------------------------------------------- allocator framing
typedef struct {
  union {
    // One field under two names: requirements when a pin states what it needs, options when an
    // allocator is created.
    ULONG OptionsFlags;
    ULONG RequirementsFlags;
  };
  POOL_TYPE PoolType;
  ULONG Frames;
  ULONG FrameSize;
  // A mask one below the boundary, not the boundary itself: 3 asks for 4-byte alignment, 0 for
  // none.
  ULONG FileAlignment;
  ULONG Reserved;
} KSALLOCATOR_FRAMING, *PKSALLOCATOR_FRAMING;
ORB_ASSERT_SIZE(KSALLOCATOR_FRAMING, 24);

#define KSALLOCATOR_REQUIREMENTF_INPLACE_MODIFIER 0x00000001
#define KSALLOCATOR_REQUIREMENTF_SYSTEM_MEMORY 0x00000002
#define KSALLOCATOR_REQUIREMENTF_FRAME_INTEGRITY 0x00000004
#define KSALLOCATOR_REQUIREMENTF_MUST_ALLOCATE 0x00000008
#define KSALLOCATOR_REQUIREMENTF_PREFERENCES_ONLY 0x80000000

// ---------------------------------------------------------------- property ids of the sets the driver serves
// KSPROPSETID_Connection
#define KSPROPERTY_CONNECTION_STATE 0
// An id has meaning only together with its set: 3 is allocator framing here, saturation in the
// image controls and zoom in the camera controls.
#define KSPROPERTY_CONNECTION_PRIORITY 1
#define KSPROPERTY_CONNECTION_DATAFORMAT 2
#define KSPROPERTY_CONNECTION_ALLOCATORFRAMING 3
// Asks whether a format would be accepted, without switching the stream to it as setting
// DATAFORMAT does.
#define KSPROPERTY_CONNECTION_PROPOSEDATAFORMAT 4
#define KSPROPERTY_CONNECTION_ACQUIREORDERING 5
#define KSPROPERTY_CONNECTION_ALLOCATORFRAMING_EX 6
#define KSPROPERTY_CONNECTION_STARTAT 7

// PROPSETID_VIDCAP_VIDEOPROCAMP
#define KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS 0
#define KSPROPERTY_VIDEOPROCAMP_CONTRAST 1
#define KSPROPERTY_VIDEOPROCAMP_HUE 2
#define KSPROPERTY_VIDEOPROCAMP_SATURATION 3
#define KSPROPERTY_VIDEOPROCAMP_SHARPNESS 4
#define KSPROPERTY_VIDEOPROCAMP_GAMMA 5
#define KSPROPERTY_VIDEOPROCAMP_COLORENABLE 6
#define KSPROPERTY_VIDEOPROCAMP_WHITEBALANCE 7
#define KSPROPERTY_VIDEOPROCAMP_BACKLIGHT_COMPENSATION 8
#define KSPROPERTY_VIDEOPROCAMP_GAIN 9
// In a record's Flags this tells the mode in force; in Capabilities both bits may be set, 0x3, for
// a control that supports either mode.
#define KSPROPERTY_VIDEOPROCAMP_FLAGS_AUTO 0x0001L
#define KSPROPERTY_VIDEOPROCAMP_FLAGS_MANUAL 0x0002L

// PROPSETID_VIDCAP_CAMERACONTROL
#define KSPROPERTY_CAMERACONTROL_PAN 0
#define KSPROPERTY_CAMERACONTROL_TILT 1
#define KSPROPERTY_CAMERACONTROL_ROLL 2
#define KSPROPERTY_CAMERACONTROL_ZOOM 3
// The value is a base-2 logarithm of seconds: -5 means 1/32 s, 0 means 1 s, and one step doubles
// or halves the exposure.
#define KSPROPERTY_CAMERACONTROL_EXPOSURE 4
#define KSPROPERTY_CAMERACONTROL_IRIS 5
#define KSPROPERTY_CAMERACONTROL_FOCUS 6
#define KSPROPERTY_CAMERACONTROL_FLAGS_AUTO 0x0001L
#define KSPROPERTY_CAMERACONTROL_FLAGS_MANUAL 0x0002L

// PROPSETID_VIDCAP_VIDEOCONTROL
#define KSPROPERTY_VIDEOCONTROL_CAPS 0
#define KSPROPERTY_VIDEOCONTROL_ACTUAL_FRAME_RATE 1
#define KSPROPERTY_VIDEOCONTROL_FRAME_RATES 2
#define KSPROPERTY_VIDEOCONTROL_MODE 3

// PROPSETID_VIDCAP_DROPPEDFRAMES
#define KSPROPERTY_DROPPEDFRAMES_CURRENT 0

// ---------------------------------------------------------------- video-capture property records
typedef struct {
  // The request and the returned data use this same record, so the value sits at offset 24 in
  // both.
  KSPROPERTY Property;
  LONG Value;
  ULONG Flags;
  ULONG Capabilities;
} KSPROPERTY_VIDEOPROCAMP_S, *PKSPROPERTY_VIDEOPROCAMP_S;
ORB_ASSERT_SIZE(KSPROPERTY_VIDEOPROCAMP_S, 40);
static_assert(offsetof(KSPROPERTY_VIDEOPROCAMP_S, Value) == 24, "the value follows the 24-byte property");

typedef struct {
  KSPROPERTY Property;
  LONG Value;
  ULONG Flags;
  ULONG Capabilities;
} KSPROPERTY_CAMERACONTROL_S, *PKSPROPERTY_CAMERACONTROL_S;
ORB_ASSERT_SIZE(KSPROPERTY_CAMERACONTROL_S, 40);

typedef struct {
  KSPROPERTY Property;
  // Index of the pin the question is about, as the property is addressed to the filter rather than
  // to an open stream.
  ULONG StreamIndex;
  ULONG VideoControlCaps;
} KSPROPERTY_VIDEOCONTROL_CAPS_S, *PKSPROPERTY_VIDEOCONTROL_CAPS_S;
ORB_ASSERT_SIZE(KSPROPERTY_VIDEOCONTROL_CAPS_S, 32);

typedef struct {
  KSPROPERTY Property;
  ULONG StreamIndex;
  LONG Mode;
} KSPROPERTY_VIDEOCONTROL_MODE_S, *PKSPROPERTY_VIDEOCONTROL_MODE_S;
ORB_ASSERT_SIZE(KSPROPERTY_VIDEOCONTROL_MODE_S, 32);

typedef struct {
  KSPROPERTY Property;
  ULONG StreamIndex;
  ULONG RangeIndex;
  SIZE Dimensions;
  // Despite its name this is a frame duration in 100-ns units: 333333 stands for 30 frames per
  // second.
  LONGLONG CurrentActualFrameRate;
  LONGLONG CurrentMaxAvailableFrameRate;
} KSPROPERTY_VIDEOCONTROL_ACTUAL_FRAME_RATE_S, *PKSPROPERTY_VIDEOCONTROL_ACTUAL_FRAME_RATE_S;
ORB_ASSERT_SIZE(KSPROPERTY_VIDEOCONTROL_ACTUAL_FRAME_RATE_S, 56);

// The input half of the query: RangeIndex picks a data range and Dimensions a frame size. The
// answer is a KSMULTIPLE_ITEM followed by one LONGLONG frame duration per rate.
typedef struct {
  KSPROPERTY Property;
  ULONG StreamIndex;
  ULONG RangeIndex;
  SIZE Dimensions;
} KSPROPERTY_VIDEOCONTROL_FRAME_RATES_S, *PKSPROPERTY_VIDEOCONTROL_FRAME_RATES_S;
ORB_ASSERT_SIZE(KSPROPERTY_VIDEOCONTROL_FRAME_RATES_S, 40);

typedef struct {
  KSPROPERTY Property;
  LONGLONG PictureNumber;
  LONGLONG DropCount;
  // Counted in bytes. The fields end at 44, and the LONGLONG members pad the record to 48.
  ULONG AverageFrameSize;
} KSPROPERTY_DROPPEDFRAMES_CURRENT_S, *PKSPROPERTY_DROPPEDFRAMES_CURRENT_S;
ORB_ASSERT_SIZE(KSPROPERTY_DROPPEDFRAMES_CURRENT_S, 48);

#endif  // ORB_KIT

#ifdef ORB_KIT
// ---------------------------------------------------------------- identifiers
// The kit declares these as external constants, which constant tables cannot copy without start-up
// code; here they are constant expressions with the kit's values (its STATIC_ forms).
#define ORB_KIT_GUID(name) inline constexpr GUID Orb_##name = {STATIC_##name};
// The operands of ## are not macro-expanded, so the macro receives the bare name even where the
// kit defines that name as a macro. The copy gets the Orb_ prefix to avoid clashing with the kit's
// external constant; the defines below then redirect the usual name to it.
ORB_KIT_GUID(KSDATAFORMAT_TYPE_VIDEO)
ORB_KIT_GUID(KSDATAFORMAT_SPECIFIER_VIDEOINFO)
ORB_KIT_GUID(KSCATEGORY_VIDEO)
ORB_KIT_GUID(KSCATEGORY_CAPTURE)
ORB_KIT_GUID(PINNAME_VIDEO_CAPTURE)
ORB_KIT_GUID(KSMEDIUMSETID_Standard)
ORB_KIT_GUID(KSPROPTYPESETID_General)
ORB_KIT_GUID(KSPROPSETID_Connection)
ORB_KIT_GUID(PROPSETID_VIDCAP_VIDEOPROCAMP)
ORB_KIT_GUID(PROPSETID_VIDCAP_CAMERACONTROL)
ORB_KIT_GUID(PROPSETID_VIDCAP_VIDEOCONTROL)
ORB_KIT_GUID(PROPSETID_VIDCAP_DROPPEDFRAMES)
#undef KSDATAFORMAT_TYPE_VIDEO
#define KSDATAFORMAT_TYPE_VIDEO Orb_KSDATAFORMAT_TYPE_VIDEO
#undef KSDATAFORMAT_SPECIFIER_VIDEOINFO
#define KSDATAFORMAT_SPECIFIER_VIDEOINFO Orb_KSDATAFORMAT_SPECIFIER_VIDEOINFO
#undef KSCATEGORY_VIDEO
#define KSCATEGORY_VIDEO Orb_KSCATEGORY_VIDEO
#undef KSCATEGORY_CAPTURE
#define KSCATEGORY_CAPTURE Orb_KSCATEGORY_CAPTURE
#undef PINNAME_VIDEO_CAPTURE
#define PINNAME_VIDEO_CAPTURE Orb_PINNAME_VIDEO_CAPTURE
#undef KSMEDIUMSETID_Standard
#define KSMEDIUMSETID_Standard Orb_KSMEDIUMSETID_Standard
#undef KSPROPTYPESETID_General
#define KSPROPTYPESETID_General Orb_KSPROPTYPESETID_General
#undef KSPROPSETID_Connection
#define KSPROPSETID_Connection Orb_KSPROPSETID_Connection
#undef PROPSETID_VIDCAP_VIDEOPROCAMP
#define PROPSETID_VIDCAP_VIDEOPROCAMP Orb_PROPSETID_VIDCAP_VIDEOPROCAMP
#undef PROPSETID_VIDCAP_CAMERACONTROL
#define PROPSETID_VIDCAP_CAMERACONTROL Orb_PROPSETID_VIDCAP_CAMERACONTROL
#undef PROPSETID_VIDCAP_VIDEOCONTROL
#define PROPSETID_VIDCAP_VIDEOCONTROL Orb_PROPSETID_VIDCAP_VIDEOCONTROL
#undef PROPSETID_VIDCAP_DROPPEDFRAMES
#define PROPSETID_VIDCAP_DROPPEDFRAMES Orb_PROPSETID_VIDCAP_DROPPEDFRAMES
// The video subtypes come from the user-mode media headers, which the kit's kernel headers lack.
// {E436EB7D-524F-11CE-9F53-0020AF0BA770}
inline constexpr GUID KSDATAFORMAT_SUBTYPE_RGB24 = {
    0xE436EB7D, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
// {30323449-0000-0010-8000-00AA00389B71}: 'I420'
inline constexpr GUID KSDATAFORMAT_SUBTYPE_I420 = {
    0x30323449, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
// A reference, not a second constant, so both names have the same address as well as the same
// value.
inline constexpr const GUID& MEDIASUBTYPE_RGB24 = KSDATAFORMAT_SUBTYPE_RGB24;
inline constexpr const GUID& MEDIASUBTYPE_I420 = KSDATAFORMAT_SUBTYPE_I420;
#else
// ---------------------------------------------------------------- identifiers
// {73646976-0000-0010-8000-00AA00389B71}: 'vids'
inline constexpr GUID KSDATAFORMAT_TYPE_VIDEO = {
    0x73646976, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
// {E436EB7D-524F-11CE-9F53-0020AF0BA770}
inline constexpr GUID KSDATAFORMAT_SUBTYPE_RGB24 = {
    0xE436EB7D, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
// {30323449-0000-0010-8000-00AA00389B71}: 'I420'
inline constexpr GUID KSDATAFORMAT_SUBTYPE_I420 = {
    0x30323449, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
// This branch offers the same names as the kit branch above, so code using either name compiles in
// both builds.
inline constexpr const GUID& MEDIASUBTYPE_RGB24 = KSDATAFORMAT_SUBTYPE_RGB24;
inline constexpr const GUID& MEDIASUBTYPE_I420 = KSDATAFORMAT_SUBTYPE_I420;
// {05589F80-C356-11CE-BF01-00AA0055595A}
inline constexpr GUID KSDATAFORMAT_SPECIFIER_VIDEOINFO = {
    0x05589F80, 0xC356, 0x11CE, {0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A}};
// {6994AD05-93EF-11D0-A3CC-00A0C9223196}
inline constexpr GUID KSCATEGORY_VIDEO = {
    0x6994AD05, 0x93EF, 0x11D0, {0xA3, 0xCC, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};
// {65E8773D-8F56-11D0-A3B9-00A0C9223196}
inline constexpr GUID KSCATEGORY_CAPTURE = {
    0x65E8773D, 0x8F56, 0x11D0, {0xA3, 0xB9, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};
// {FB6C4281-0353-11D1-905F-0000C0CC16BA}
inline constexpr GUID PINNAME_VIDEO_CAPTURE = {
    0xFB6C4281, 0x0353, 0x11D1, {0x90, 0x5F, 0x00, 0x00, 0xC0, 0xCC, 0x16, 0xBA}};
// {4747B320-62CE-11CF-A5D6-28DB04C10000}
inline constexpr GUID KSMEDIUMSETID_Standard = {
    0x4747B320, 0x62CE, 0x11CF, {0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00}};
// {97E99BA0-BDEA-11CF-A5D6-28DB04C10000}
inline constexpr GUID KSPROPTYPESETID_General = {
    0x97E99BA0, 0xBDEA, 0x11CF, {0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00}};
// {1D58C920-AC9B-11CF-A5D6-28DB04C10000}
inline constexpr GUID KSPROPSETID_Connection = {
    0x1D58C920, 0xAC9B, 0x11CF, {0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00}};
// {C6E13360-30AC-11D0-A18C-00A0C9118956}
inline constexpr GUID PROPSETID_VIDCAP_VIDEOPROCAMP = {
    0xC6E13360, 0x30AC, 0x11D0, {0xA1, 0x8C, 0x00, 0xA0, 0xC9, 0x11, 0x89, 0x56}};
// {C6E13370-30AC-11D0-A18C-00A0C9118956}
inline constexpr GUID PROPSETID_VIDCAP_CAMERACONTROL = {
    0xC6E13370, 0x30AC, 0x11D0, {0xA1, 0x8C, 0x00, 0xA0, 0xC9, 0x11, 0x89, 0x56}};
// {6A2E0670-28E4-11D0-A18C-00A0C9118956}
inline constexpr GUID PROPSETID_VIDCAP_VIDEOCONTROL = {
    0x6A2E0670, 0x28E4, 0x11D0, {0xA1, 0x8C, 0x00, 0xA0, 0xC9, 0x11, 0x89, 0x56}};
// {C6E13344-30AC-11D0-A18C-00A0C9118956}
inline constexpr GUID PROPSETID_VIDCAP_DROPPEDFRAMES = {
    0xC6E13344, 0x30AC, 0x11D0, {0xA1, 0x8C, 0x00, 0xA0, 0xC9, 0x11, 0x89, 0x56}};
#endif  // ORB_KIT
