// I/O manager records and calls: driver and device objects, request packets (IRPs) with their
// stack locations and completion routines, device properties and files.
#pragma once

#include "driver/platform/kernel.h"

#ifndef ORB_KIT

// Declares the kernel I/O structures and calls the driver uses when ORB_KIT is not defined. A
// request travels down the device stack as one IRP: each driver reads its current stack location,
// prepares the next one, and passes the packet on with IoCallDriver. Completion then runs back up
// through the registered completion routines. The structures are shared with the kernel in their
// x64 layout, so field order, widths and padding must stay as they are; the size checks catch many
// such slips, but not two swapped fields of equal size.
typedef CHAR CCHAR;
struct _IRP;
struct _DEVICE_OBJECT;
struct _DRIVER_OBJECT;

typedef NTSTATUS (*PDRIVER_DISPATCH)(struct _DEVICE_OBJECT* DeviceObject, struct _IRP* Irp);
// Returning STATUS_MORE_PROCESSING_REQUIRED stops the completion and leaves the packet with the
// driver. The routine can run at DISPATCH_LEVEL, so it must not block or touch paged memory.
typedef NTSTATUS (*PIO_COMPLETION_ROUTINE)(struct _DEVICE_OBJECT* DeviceObject, struct _IRP* Irp, PVOID Context);
// Entered with the cancel spin lock held; the routine must release it with the level saved in
// Irp->CancelIrql.
typedef VOID (*PDRIVER_CANCEL)(struct _DEVICE_OBJECT* DeviceObject, struct _IRP* Irp);
typedef VOID (*PDRIVER_UNLOAD)(struct _DRIVER_OBJECT* DriverObject);
typedef VOID (*PIO_APC_ROUTINE)(PVOID ApcContext, PIO_STATUS_BLOCK IoStatusBlock, ULONG Reserved);

#define IRP_MJ_CREATE 0x00
#define IRP_MJ_CLOSE 0x02
#define IRP_MJ_DEVICE_CONTROL 0x0e
#define IRP_MJ_INTERNAL_DEVICE_CONTROL 0x0f
#define IRP_MJ_POWER 0x16
#define IRP_MJ_PNP 0x1b
// Equal to the highest major code, so a table indexed by code needs one entry more.
#define IRP_MJ_MAXIMUM_FUNCTION 0x1b

#define SL_INVOKE_ON_CANCEL 0x20
#define SL_INVOKE_ON_SUCCESS 0x40
#define SL_INVOKE_ON_ERROR 0x80

#define IO_NO_INCREMENT 0

typedef struct _MDL* PMDL;
typedef struct _FILE_OBJECT* PFILE_OBJECT;
typedef struct _DRIVER_EXTENSION* PDRIVER_EXTENSION;
typedef struct _FAST_IO_DISPATCH* PFAST_IO_DISPATCH;
typedef struct _IO_TIMER* PIO_TIMER;
typedef struct _VPB* PVPB;
typedef struct _DEVOBJ_EXTENSION* PDEVOBJ_EXTENSION;
typedef struct _ETHREAD* PETHREAD;
typedef PVOID PSECURITY_DESCRIPTOR;
typedef NTSTATUS (*PDRIVER_INITIALIZE)(struct _DRIVER_OBJECT* DriverObject, PUNICODE_STRING RegistryPath);
typedef VOID (*PDRIVER_STARTIO)(struct _DEVICE_OBJECT* DeviceObject, struct _IRP* Irp);

typedef enum _IO_ALLOCATION_ACTION {
  KeepObject = 1,
  DeallocateObject = 2,
  DeallocateObjectKeepRegisters = 3,
} IO_ALLOCATION_ACTION;
typedef IO_ALLOCATION_ACTION (*PDRIVER_CONTROL)(struct _DEVICE_OBJECT* DeviceObject, struct _IRP* Irp,
                                                PVOID MapRegisterBase, PVOID Context);

typedef struct _DRIVER_OBJECT {
  SHORT Type;
  SHORT Size;
  struct _DEVICE_OBJECT* DeviceObject;
  ULONG Flags;
  PVOID DriverStart;
  ULONG DriverSize;
  PVOID DriverSection;
  PDRIVER_EXTENSION DriverExtension;
  UNICODE_STRING DriverName;
  PUNICODE_STRING HardwareDatabase;
  PFAST_IO_DISPATCH FastIoDispatch;
  PDRIVER_INITIALIZE DriverInit;
  PDRIVER_STARTIO DriverStartIo;
  PDRIVER_UNLOAD DriverUnload;
  // Indexed by the major function code: 0x1b + 1 gives 28 pointers, 224 of the structure's 336
  // bytes.
  PDRIVER_DISPATCH MajorFunction[IRP_MJ_MAXIMUM_FUNCTION + 1];
} DRIVER_OBJECT, *PDRIVER_OBJECT;
ORB_ASSERT_SIZE(DRIVER_OBJECT, 336);

// An entry of a device queue, and the block a device waits in for an adapter channel.
typedef struct _KDEVICE_QUEUE_ENTRY {
  LIST_ENTRY DeviceListEntry;
  ULONG SortKey;
  BOOLEAN Inserted;
} KDEVICE_QUEUE_ENTRY, *PKDEVICE_QUEUE_ENTRY;
ORB_ASSERT_SIZE(KDEVICE_QUEUE_ENTRY, 24);

typedef struct _WAIT_CONTEXT_BLOCK {
  KDEVICE_QUEUE_ENTRY WaitQueueEntry;
  PDRIVER_CONTROL DeviceRoutine;
  PVOID DeviceContext;
  ULONG NumberOfMapRegisters;
  PVOID DeviceObject;
  PVOID CurrentIrp;
  PKDPC BufferChainingDpc;
} WAIT_CONTEXT_BLOCK, *PWAIT_CONTEXT_BLOCK;
ORB_ASSERT_SIZE(WAIT_CONTEXT_BLOCK, 72);

typedef struct _KDEVICE_QUEUE {
  SHORT Type;
  SHORT Size;
  LIST_ENTRY DeviceListHead;
  KSPIN_LOCK Lock;
  // Busy shares its byte with the low 8 bits of the 64-bit word, and Hint takes the other 56.
  union {
    BOOLEAN Busy;
    struct {
      LONG64 Reserved : 8;
      LONG64 Hint : 56;
    };
  };
} KDEVICE_QUEUE, *PKDEVICE_QUEUE;
ORB_ASSERT_SIZE(KDEVICE_QUEUE, 40);

typedef struct _DEVICE_OBJECT {
  SHORT Type;
  USHORT Size;
  LONG ReferenceCount;
  PDRIVER_OBJECT DriverObject;
  struct _DEVICE_OBJECT* NextDevice;
  // The device layered directly above this one, or null at the top of the stack.
  struct _DEVICE_OBJECT* AttachedDevice;
  struct _IRP* CurrentIrp;
  PIO_TIMER Timer;
  ULONG Flags;
  ULONG Characteristics;
  volatile PVPB Vpb;
  // The driver's own per-device storage, allocated together with the device object.
  PVOID DeviceExtension;
  DEVICE_TYPE DeviceType;
  // Stack locations a packet sent to this device needs; a driver allocating its own IRP takes the
  // count from the target device.
  CCHAR StackSize;
  union {
    LIST_ENTRY ListEntry;
    WAIT_CONTEXT_BLOCK Wcb;
  } Queue;
  ULONG AlignmentRequirement;
  KDEVICE_QUEUE DeviceQueue;
  KDPC Dpc;
  ULONG ActiveThreadCount;
  PSECURITY_DESCRIPTOR SecurityDescriptor;
  KEVENT DeviceLock;
  USHORT SectorSize;
  USHORT Spare1;
  PDEVOBJ_EXTENSION DeviceObjectExtension;
  PVOID Reserved;
} DEVICE_OBJECT, *PDEVICE_OBJECT;
ORB_ASSERT_SIZE(DEVICE_OBJECT, 328);

// Parameters of the stack location: 32-bit values sit in pointer-aligned slots on x64.
#define POINTER_ALIGNMENT __attribute__((aligned(8)))

typedef struct _IO_STACK_LOCATION {
  UCHAR MajorFunction;
  UCHAR MinorFunction;
  UCHAR Flags;
  UCHAR Control;
  union {
    struct {
      ULONG OutputBufferLength;
      // The alignment puts the members at offsets 8, 16, 24 and 32 of the stack location, matching
      // Argument1 to Argument4 below.
      ULONG POINTER_ALIGNMENT InputBufferLength;
      ULONG POINTER_ALIGNMENT IoControlCode;
      PVOID Type3InputBuffer;
    } DeviceIoControl;
    struct {
      // Internal USB requests carry their URB pointer here.
      PVOID Argument1;
      PVOID Argument2;
      PVOID Argument3;
      PVOID Argument4;
    } Others;
  } Parameters;
  PDEVICE_OBJECT DeviceObject;
  PFILE_OBJECT FileObject;
  // Set by the driver above, in the location of the driver below, and called once that lower
  // driver has completed the packet.
  PIO_COMPLETION_ROUTINE CompletionRoutine;
  PVOID Context;
} IO_STACK_LOCATION, *PIO_STACK_LOCATION;
ORB_ASSERT_SIZE(IO_STACK_LOCATION, 72);

// The request packet. Its stack locations follow it in the same allocation, the last one first in
// use by the topmost driver, as the I/O manager lays them out.
typedef struct _IRP {
  SHORT Type;
  USHORT Size;
  PMDL MdlAddress;
  ULONG Flags;
  union {
    struct _IRP* MasterIrp;
    volatile LONG IrpCount;
    // For buffered control requests this one buffer holds the input and later the output, so input
    // must be read before output overwrites it.
    PVOID SystemBuffer;
  } AssociatedIrp;
  LIST_ENTRY ThreadListEntry;
  // Must be filled in before the packet is completed; for buffered requests Information gives the
  // number of bytes copied back to the caller.
  IO_STATUS_BLOCK IoStatus;
  KPROCESSOR_MODE RequestorMode;
  // A completion routine that lets completion continue checks this and calls IoMarkIrpPending, so
  // that the pending state reaches the driver above.
  BOOLEAN PendingReturned;
  CHAR StackCount;
  CHAR CurrentLocation;
  BOOLEAN Cancel;
  KIRQL CancelIrql;
  CCHAR ApcEnvironment;
  UCHAR AllocationFlags;
  PIO_STATUS_BLOCK UserIosb;
  PKEVENT UserEvent;
  union {
    struct {
      union {
        PIO_APC_ROUTINE UserApcRoutine;
        PVOID IssuingProcess;
      };
      PVOID UserApcContext;
    } AsynchronousParameters;
    LARGE_INTEGER AllocationSize;
  } Overlay;
  // Change it through IoSetCancelRoutine, whose atomic exchange settles the race with IoCancelIrp.
  volatile PDRIVER_CANCEL CancelRoutine;
  PVOID UserBuffer;
  union {
    struct {
      union {
        KDEVICE_QUEUE_ENTRY DeviceQueueEntry;
        struct {
          // Free for the driver that currently owns the packet; the contents do not survive
          // passing it on.
          PVOID DriverContext[4];
        };
      };
      PETHREAD Thread;
      PCHAR AuxiliaryBuffer;
      struct {
        // Lets the owning driver link the packet into its own queue without a separate allocation.
        LIST_ENTRY ListEntry;
        union {
          struct _IO_STACK_LOCATION* CurrentStackLocation;
          ULONG PacketType;
        };
      };
      PFILE_OBJECT OriginalFileObject;
    } Overlay;
    KAPC Apc;
    PVOID CompletionKey;
  } Tail;
} IRP, *PIRP;
ORB_ASSERT_SIZE(IRP, 208);

inline PIO_STACK_LOCATION IoGetCurrentIrpStackLocation(PIRP Irp) { return Irp->Tail.Overlay.CurrentStackLocation; }
// Locations are used from high to low addresses, so the next lower driver's is one element before
// the current one. The packet must still have an unused location.
inline PIO_STACK_LOCATION IoGetNextIrpStackLocation(PIRP Irp) { return Irp->Tail.Overlay.CurrentStackLocation - 1; }

// Call this after the next location has been filled and before IoCallDriver, since copying a whole
// location afterwards would overwrite the routine. Control is cleared first; success and error
// together give 0xC0, all three give 0xE0.
inline VOID IoSetCompletionRoutine(PIRP Irp, PIO_COMPLETION_ROUTINE Routine, PVOID Context, BOOLEAN InvokeOnSuccess,
                                   BOOLEAN InvokeOnError, BOOLEAN InvokeOnCancel) {
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(Irp);
  next->CompletionRoutine = Routine;
  next->Context = Context;
  next->Control = 0;
  if (InvokeOnSuccess) next->Control |= SL_INVOKE_ON_SUCCESS;
  if (InvokeOnError) next->Control |= SL_INVOKE_ON_ERROR;
  if (InvokeOnCancel) next->Control |= SL_INVOKE_ON_CANCEL;
}

// Returns null when memory is short. The driver owns the packet and releases it with IoFreeIrp.
extern "C" PIRP IoAllocateIrp(CCHAR StackSize, BOOLEAN ChargeQuota);
extern "C" VOID IoInitializeIrp(PIRP Irp, USHORT PacketSize, CCHAR StackSize);
// Prepares a packet from IoAllocateIrp for another trip, permitted only once the driver has it
// back and nobody else uses it.
extern "C" VOID IoReuseIrp(PIRP Irp, NTSTATUS Status);
extern "C" VOID IoFreeIrp(PIRP Irp);
// Header plus locations: three of them take 208 + 3 * 72 = 424 bytes.
extern "C" USHORT IoSizeOfIrp(CCHAR StackSize);
// The I/O manager frees a packet built here when it completes, after setting IoStatusBlock and Event.
extern "C" PIRP IoBuildDeviceIoControlRequest(ULONG IoControlCode, PDEVICE_OBJECT DeviceObject, PVOID InputBuffer,
                                              ULONG InputBufferLength, PVOID OutputBuffer, ULONG OutputBufferLength,
                                              BOOLEAN InternalDeviceIoControl, PKEVENT Event,
                                              PIO_STATUS_BLOCK IoStatusBlock);
// The packet may already be completed and freed when this returns, so it must not be touched
// afterwards unless a completion routine holds it.
extern "C" NTSTATUS IofCallDriver(PDEVICE_OBJECT DeviceObject, PIRP Irp);
#define IoCallDriver(d, i) IofCallDriver((d), (i))
extern "C" VOID IofCompleteRequest(PIRP Irp, CCHAR PriorityBoost);
#define IoCompleteRequest(i, b) IofCompleteRequest((i), (b))
// True means that a cancel routine was set and has been called, not that the packet has completed.
// The caller must keep the packet from being freed during the call.
extern "C" BOOLEAN IoCancelIrp(PIRP Irp);
// Raises to DISPATCH_LEVEL and stores the old level, which has to be handed to the release call.
extern "C" VOID IoAcquireCancelSpinLock(KIRQL* Irql);
extern "C" VOID IoReleaseCancelSpinLock(KIRQL Irql);
// Returns the previous routine. Null after one had been set means that cancellation has already
// claimed the packet.
extern "C" PDRIVER_CANCEL IoSetCancelRoutine(PIRP Irp, PDRIVER_CANCEL CancelRoutine);
// Must happen before the packet is queued or another thread can complete it, and the dispatch
// routine must then return STATUS_PENDING.
inline VOID IoMarkIrpPending(PIRP Irp) { Irp->Tail.Overlay.CurrentStackLocation->Control |= 0x01; }

// ---------------------------------------------------------------- device properties
typedef enum _DEVICE_REGISTRY_PROPERTY {
  DevicePropertyDeviceDescription = 0,
  DevicePropertyHardwareID = 1,
  DevicePropertyCompatibleIDs = 2,
  DevicePropertyDriverKeyName = 10,
} DEVICE_REGISTRY_PROPERTY;

// Hardware IDs come back as a list of zero-terminated wide strings ending in an empty one.
extern "C" NTSTATUS IoGetDeviceProperty(PDEVICE_OBJECT DeviceObject, DEVICE_REGISTRY_PROPERTY DeviceProperty,
                                        ULONG BufferLength, PVOID PropertyBuffer, PULONG ResultLength);
extern "C" BOOLEAN IoIsWdmVersionAvailable(UCHAR MajorVersion, UCHAR MinorVersion);

// ---------------------------------------------------------------- files
typedef struct _OBJECT_ATTRIBUTES {
  ULONG Length;
  HANDLE RootDirectory;
  PUNICODE_STRING ObjectName;
  ULONG Attributes;
  PVOID SecurityDescriptor;
  PVOID SecurityQualityOfService;
} OBJECT_ATTRIBUTES;
ORB_ASSERT_SIZE(OBJECT_ATTRIBUTES, 48);

#define OBJ_CASE_INSENSITIVE 0x00000040L
// Keeps the handle out of the current process's user-mode table, which matters when the code runs
// in an arbitrary process.
#define OBJ_KERNEL_HANDLE 0x00000200L
// The macro evaluates p six times, so pass a plain pointer. Only the name's address is stored, so
// the string must stay valid until the open call returns.
#define InitializeObjectAttributes(p, n, a, r, s) \
  do {                                            \
    (p)->Length = sizeof(OBJECT_ATTRIBUTES);      \
    (p)->RootDirectory = (r);                     \
    (p)->Attributes = (a);                        \
    (p)->ObjectName = (n);                        \
    (p)->SecurityDescriptor = (s);                \
    (p)->SecurityQualityOfService = nullptr;      \
  } while (0)

#define GENERIC_WRITE 0x40000000L
#define SYNCHRONIZE 0x00100000L
#define FILE_ATTRIBUTE_NORMAL 0x00000080
#define FILE_SHARE_READ 0x00000001
#define FILE_SUPERSEDE 0x00000000
#define FILE_OPEN 0x00000001
#define FILE_CREATE 0x00000002
#define FILE_OPEN_IF 0x00000003
#define FILE_OVERWRITE_IF 0x00000005
// Needs SYNCHRONIZE in the access mask. The system then tracks the file position, and writes
// without a byte offset continue from there.
#define FILE_SYNCHRONOUS_IO_NONALERT 0x00000020
#define FILE_NON_DIRECTORY_FILE 0x00000040

// Callable only at PASSIVE_LEVEL, as is ZwWriteFile. On success the caller owns the handle and
// must close it.
extern "C" NTSTATUS ZwCreateFile(PHANDLE FileHandle, ACCESS_MASK DesiredAccess, OBJECT_ATTRIBUTES* ObjectAttributes,
                                 PIO_STATUS_BLOCK IoStatusBlock, PLARGE_INTEGER AllocationSize, ULONG FileAttributes,
                                 ULONG ShareAccess, ULONG CreateDisposition, ULONG CreateOptions, PVOID EaBuffer,
                                 ULONG EaLength);
extern "C" NTSTATUS ZwWriteFile(HANDLE FileHandle, HANDLE Event, PVOID ApcRoutine, PVOID ApcContext,
                                PIO_STATUS_BLOCK IoStatusBlock, PVOID Buffer, ULONG Length, PLARGE_INTEGER ByteOffset,
                                PULONG Key);

#endif  // ORB_KIT
