// Cancellation: the cancel spin lock, cancel routines and IoCancelIrp.
#include "driver/platform/io.h"

namespace {

// The one system-wide cancel spin lock.
KSPIN_LOCK gCancelLock = 0;

}  // namespace

extern "C" VOID IoAcquireCancelSpinLock(KIRQL* Irql) { *Irql = KeAcquireSpinLockRaiseToDpc(&gCancelLock); }

extern "C" VOID IoReleaseCancelSpinLock(KIRQL Irql) { KeReleaseSpinLock(&gCancelLock, Irql); }

// Atomic, so that the driver holding the packet and a thread cancelling it agree on who calls the
// routine: whoever swaps it out.
extern "C" PDRIVER_CANCEL IoSetCancelRoutine(PIRP Irp, PDRIVER_CANCEL CancelRoutine) {
  return __atomic_exchange_n(&Irp->CancelRoutine, CancelRoutine, __ATOMIC_SEQ_CST);
}

// Marks the packet cancelled and calls its cancel routine, if it has one, with the cancel spin lock
// held; the routine releases it with IoReleaseCancelSpinLock(Irp->CancelIrql).
extern "C" BOOLEAN IoCancelIrp(PIRP Irp) {
  KIRQL irql;
  IoAcquireCancelSpinLock(&irql);
  WriteUCharRelease(&Irp->Cancel, TRUE);
  PDRIVER_CANCEL routine = IoSetCancelRoutine(Irp, nullptr);
  if (routine == nullptr) {
    IoReleaseCancelSpinLock(irql);
    return FALSE;
  }
  Irp->CancelIrql = irql;
  PDEVICE_OBJECT device =
      Irp->CurrentLocation <= Irp->StackCount ? IoGetCurrentIrpStackLocation(Irp)->DeviceObject : nullptr;
  routine(device, Irp);
  return TRUE;
}
