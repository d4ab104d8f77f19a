// Request packets: allocation and layout, and device-control packets built by the I/O manager.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "driver/platform/io.h"
#include "host/io/irp_flags.h"
#include "host/io/irp_pool.h"
#include "host/io/system_buffer.h"

using namespace host::io;

extern "C" USHORT IoSizeOfIrp(CCHAR StackSize) {
  if (StackSize < 0) return 0;
  return static_cast<USHORT>(sizeof(IRP) + static_cast<size_t>(StackSize) * sizeof(IO_STACK_LOCATION));
}

// The stack locations follow the packet; the driver on top starts one past the last, so that its
// first IoGetNextIrpStackLocation gives the last location.
extern "C" VOID IoInitializeIrp(PIRP Irp, USHORT PacketSize, CCHAR StackSize) {
  std::memset(Irp, 0, PacketSize);
  Irp->Type = kIoTypeIrp;
  Irp->Size = PacketSize;
  Irp->StackCount = StackSize;
  Irp->CurrentLocation = static_cast<CHAR>(StackSize + 1);
  Irp->Tail.Overlay.CurrentStackLocation = reinterpret_cast<PIO_STACK_LOCATION>(Irp + 1) + StackSize;
}

extern "C" PIRP IoAllocateIrp(CCHAR StackSize, BOOLEAN ChargeQuota) {
  if (StackSize < 1) return nullptr;
  const USHORT size = IoSizeOfIrp(StackSize);
  auto* irp = static_cast<PIRP>(ExAllocatePoolWithTag(NonPagedPool, size, kIrpPoolTag));
  if (irp == nullptr) return nullptr;
  IoInitializeIrp(irp, size, StackSize);
  return irp;
}

extern "C" VOID IoReuseIrp(PIRP Irp, NTSTATUS Status) {
  if (Irp->CurrentLocation <= Irp->StackCount) {
    // A driver below still holds the packet (it has not been completed back up): reusing it now
    // would hand the same packet down twice, and only one of the two completions would ever come
    // back. The kernel's verifier stops the machine here.
    std::fprintf(stderr, "I/O manager: packet reused while a lower driver holds it (packet %p)\n", static_cast<void*>(Irp));
    std::abort();
  }
  const USHORT size = Irp->Size;
  const CCHAR stackCount = Irp->StackCount;
  IoInitializeIrp(Irp, size, stackCount);
  Irp->IoStatus.Status = Status;
}

extern "C" VOID IoFreeIrp(PIRP Irp) {
  if (Irp == nullptr) return;
  if (Irp->Type != kIoTypeIrp) {
    // The kernel stops here too (a bug check): freeing something that is not a packet corrupts pool.
    std::fprintf(stderr, "IoFreeIrp: %p is not a request packet\n", static_cast<void*>(Irp));
    std::abort();
  }
  Irp->Type = 0;
  ExFreePool(Irp);
}

extern "C" PIRP IoBuildDeviceIoControlRequest(ULONG IoControlCode, PDEVICE_OBJECT DeviceObject, PVOID InputBuffer,
                                              ULONG InputBufferLength, PVOID OutputBuffer, ULONG OutputBufferLength,
                                              BOOLEAN InternalDeviceIoControl, PKEVENT Event,
                                              PIO_STATUS_BLOCK IoStatusBlock) {
  if (DeviceObject == nullptr) return nullptr;
  PIRP irp = IoAllocateIrp(DeviceObject->StackSize, FALSE);
  if (irp == nullptr) return nullptr;

  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  next->MajorFunction = InternalDeviceIoControl ? IRP_MJ_INTERNAL_DEVICE_CONTROL : IRP_MJ_DEVICE_CONTROL;
  next->Parameters.DeviceIoControl.IoControlCode = IoControlCode;
  next->Parameters.DeviceIoControl.InputBufferLength = InputBufferLength;
  next->Parameters.DeviceIoControl.OutputBufferLength = OutputBufferLength;

  const ULONG method = IoControlCode & 3;
  if (method == 3) {
    // METHOD_NEITHER: the target sees the caller's buffers as they are.
    next->Parameters.DeviceIoControl.Type3InputBuffer = InputBuffer;
    irp->UserBuffer = OutputBuffer;
  } else {
    // Buffered input (and, for METHOD_BUFFERED, buffered output) goes through one system buffer
    // large enough for either direction. Direct output has no memory descriptor on this host: the
    // target gets the caller's output buffer.
    const ULONG bufferedOut = method == 0 ? OutputBufferLength : 0;
    const ULONG size = InputBufferLength > bufferedOut ? InputBufferLength : bufferedOut;
    if (size > 0) {
      PVOID system = AllocateSystemBuffer(size, bufferedOut);
      if (system == nullptr) {
        IoFreeIrp(irp);
        return nullptr;
      }
      if (InputBuffer != nullptr && InputBufferLength > 0) std::memcpy(system, InputBuffer, InputBufferLength);
      irp->AssociatedIrp.SystemBuffer = system;
      irp->Flags |= kIrpBufferedIo | kIrpDeallocateBuffer;
      if (bufferedOut > 0) irp->Flags |= kIrpInputOperation;
    }
    irp->UserBuffer = OutputBuffer;
  }
  irp->RequestorMode = KernelMode;
  irp->UserIosb = IoStatusBlock;
  irp->UserEvent = Event;
  irp->Flags |= kIrpOwnedByIoManager;
  return irp;
}
