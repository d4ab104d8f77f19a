// Passing packets down (IofCallDriver) and completing them back up (IofCompleteRequest).
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "driver/platform/io.h"
#include "host/io/irp_flags.h"
#include "host/io/system_buffer.h"

using namespace host::io;

namespace {

[[noreturn]] void BugCheck(const char* what, PIRP irp) {
  // The kernel stops the machine on these driver faults; going on would corrupt the packet.
  std::fprintf(stderr, "I/O manager: %s (packet %p)\n", what, static_cast<void*>(irp));
  std::abort();
}

bool ShouldInvoke(PIRP irp, UCHAR control) {
  const NTSTATUS status = irp->IoStatus.Status;
  if (NT_SUCCESS(status) && (control & SL_INVOKE_ON_SUCCESS)) return true;
  if (!NT_SUCCESS(status) && (control & SL_INVOKE_ON_ERROR)) return true;
  return ReadUCharAcquire(&irp->Cancel) && (control & SL_INVOKE_ON_CANCEL);
}

// The last step for a packet the I/O manager built: hand the results to the caller, then free it.
void FinishOwnedPacket(PIRP irp) {
  if (irp->Flags & kIrpBufferedIo) {
    PVOID system = irp->AssociatedIrp.SystemBuffer;
    if ((irp->Flags & kIrpInputOperation) && system != nullptr && irp->UserBuffer != nullptr &&
        NT_SUCCESS(irp->IoStatus.Status)) {
      ULONG_PTR count = irp->IoStatus.Information;
      const ULONG room = SystemBufferOutputLength(system);
      if (count > room) count = room;
      std::memcpy(irp->UserBuffer, system, count);
    }
    if (irp->Flags & kIrpDeallocateBuffer) FreeSystemBuffer(system);
    irp->AssociatedIrp.SystemBuffer = nullptr;
  }
  if (irp->UserIosb != nullptr) {
    irp->UserIosb->Status = irp->IoStatus.Status;
    irp->UserIosb->Information = irp->IoStatus.Information;
  }
  PKEVENT event = irp->UserEvent;
  IoFreeIrp(irp);
  if (event != nullptr) KeSetEvent(event, IO_NO_INCREMENT, FALSE);
}

}  // namespace

extern "C" NTSTATUS IofCallDriver(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
  if (Irp->CurrentLocation <= 1) BugCheck("no more stack locations", Irp);
  --Irp->CurrentLocation;
  --Irp->Tail.Overlay.CurrentStackLocation;
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp);
  stack->DeviceObject = DeviceObject;

  PDRIVER_DISPATCH dispatch = nullptr;
  if (stack->MajorFunction <= IRP_MJ_MAXIMUM_FUNCTION && DeviceObject->DriverObject != nullptr)
    dispatch = DeviceObject->DriverObject->MajorFunction[stack->MajorFunction];
  if (dispatch == nullptr) {
    Irp->IoStatus.Status = kStatusInvalidDeviceRequest;
    Irp->IoStatus.Information = 0;
    IofCompleteRequest(Irp, IO_NO_INCREMENT);
    return kStatusInvalidDeviceRequest;
  }
  return dispatch(DeviceObject, Irp);
}

extern "C" VOID IofCompleteRequest(PIRP Irp, CCHAR PriorityBoost) {
  if (Irp->CurrentLocation > Irp->StackCount + 1 || Irp->Type != kIoTypeIrp) BugCheck("packet completed twice", Irp);
  if (Irp->IoStatus.Status == STATUS_PENDING) BugCheck("packet completed with STATUS_PENDING", Irp);

  // Walk up from the completing driver's location. A completion routine is stored in the location
  // below the driver that set it and is called with that driver's device object (none for the
  // packet's originator). A location whose routine is not called passes "pending" on upwards.
  while (Irp->CurrentLocation <= Irp->StackCount) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp);
    const UCHAR control = stack->Control;
    PIO_COMPLETION_ROUTINE routine = stack->CompletionRoutine;
    PVOID context = stack->Context;
    stack->Control = 0;
    stack->CompletionRoutine = nullptr;
    stack->Context = nullptr;
    Irp->PendingReturned = (control & kSlPendingReturned) ? TRUE : FALSE;

    ++Irp->CurrentLocation;
    ++Irp->Tail.Overlay.CurrentStackLocation;

    if (routine != nullptr && ShouldInvoke(Irp, control)) {
      PDEVICE_OBJECT caller =
          Irp->CurrentLocation <= Irp->StackCount ? IoGetCurrentIrpStackLocation(Irp)->DeviceObject : nullptr;
      // After STATUS_MORE_PROCESSING_REQUIRED the packet belongs to that routine's driver again.
      if (routine(caller, Irp, context) == STATUS_MORE_PROCESSING_REQUIRED) return;
    } else if (Irp->PendingReturned && Irp->CurrentLocation <= Irp->StackCount) {
      IoMarkIrpPending(Irp);
    }
  }

  if (Irp->Flags & kIrpOwnedByIoManager) {
    FinishOwnedPacket(Irp);
    return;
  }
  // A packet from IoAllocateIrp that came all the way up stays with its owner, who frees it.
  if (Irp->UserIosb != nullptr) *Irp->UserIosb = Irp->IoStatus;
  if (Irp->UserEvent != nullptr) KeSetEvent(Irp->UserEvent, IO_NO_INCREMENT, FALSE);
}
