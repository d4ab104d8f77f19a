// Request packets: layout, passing down, completion routines, packets built by the I/O manager and
// cancellation.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "driver/platform/io.h"
#include "host/io/device_objects.h"
#include "host/io/irp_flags.h"
#include "host/io/irp_pool.h"
#include "host/kernel/pool_stats.h"

namespace {

// A two-driver stack: `top` (the test's driver) above `bottom`, whose dispatch routine the test sets.
class IrpTest : public ::testing::Test {
 protected:
  // Only two major functions get a dispatch routine, and RequestWithoutDispatchRoutineFails relies
  // on the others having none.
  void SetUp() override {
    driver = host::io::CreateDriverObject(u"\\Driver\\test");
    driver->MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL] = Dispatch;
    driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = Dispatch;
    // The extension has room for one pointer, the fixture itself, because the static Dispatch
    // receives only the device and the packet.
    bottom = host::io::CreateDeviceObject(driver, sizeof(IrpTest*), 0x22, 1);
    *static_cast<IrpTest**>(bottom->DeviceExtension) = this;
    irpsBefore = host::GetPoolCounts(host::io::kIrpPoolTag).outstandingBlocks;
  }
  void TearDown() override {
    host::io::DeleteDeviceObject(bottom);
    host::io::DeleteDriverObject(driver);
    // Each test has to give back every packet it caused to be allocated, including those that
    // completion is expected to free.
    EXPECT_EQ(host::GetPoolCounts(host::io::kIrpPoolTag).outstandingBlocks, irpsBefore);
  }
  // Plays the bottom driver. With `keep` set it marks the packet pending and leaves it open, so
  // the test must complete it later; otherwise it completes the packet at once with `result` and
  // `information`.
  static NTSTATUS Dispatch(PDEVICE_OBJECT device, PIRP irp) {
    IrpTest* self = *static_cast<IrpTest**>(device->DeviceExtension);
    self->seen = irp;
    self->seenStack = IoGetCurrentIrpStackLocation(irp);
    if (self->keep) {
      IoMarkIrpPending(irp);
      return STATUS_PENDING;
    }
    irp->IoStatus.Status = self->result;
    irp->IoStatus.Information = self->information;
    // The answer has to be in the system buffer before completion, which copies it out and may
    // free the packet. `information` is also the copy length, so it must fit both buffers.
    if (self->output != nullptr) std::memcpy(irp->AssociatedIrp.SystemBuffer, self->output, self->information);
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    // Returns the fixture's own copy of the status, because the packet may no longer exist after
    // completion.
    return self->result;
  }

  PDRIVER_OBJECT driver = nullptr;
  PDEVICE_OBJECT bottom = nullptr;
  int64_t irpsBefore = 0;
  // What the bottom driver does and saw.
  bool keep = false;
  NTSTATUS result = STATUS_SUCCESS;
  ULONG_PTR information = 0;
  const void* output = nullptr;
  PIRP seen = nullptr;
  PIO_STACK_LOCATION seenStack = nullptr;
};

TEST_F(IrpTest, StackLocationsFollowThePacket) {
  EXPECT_EQ(IoSizeOfIrp(3), sizeof(IRP) + 3 * sizeof(IO_STACK_LOCATION));
  PIRP irp = IoAllocateIrp(3, FALSE);
  ASSERT_NE(irp, nullptr);
  EXPECT_EQ(irp->StackCount, 3);
  // The location number starts one above the stack count, meaning that no driver owns a location
  // yet: 3 + 1 = 4.
  EXPECT_EQ(irp->CurrentLocation, 4);
  auto* first = reinterpret_cast<PIO_STACK_LOCATION>(irp + 1);
  EXPECT_EQ(IoGetNextIrpStackLocation(irp), first + 2);  // the topmost driver fills the last one
  irp->IoStatus.Status = STATUS_UNSUCCESSFUL;
  IoGetNextIrpStackLocation(irp)->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
  IoReuseIrp(irp, STATUS_PENDING);
  EXPECT_EQ(irp->IoStatus.Status, STATUS_PENDING);
  EXPECT_EQ(irp->CurrentLocation, 4);
  // Reuse clears the stack locations too, so a major function from the previous trip does not
  // linger.
  EXPECT_EQ(IoGetNextIrpStackLocation(irp)->MajorFunction, 0);
  IoFreeIrp(irp);
  EXPECT_EQ(IoAllocateIrp(0, FALSE), nullptr);
}

TEST_F(IrpTest, CallDriverMovesToTheNextLocation) {
  PIRP irp = IoAllocateIrp(2, FALSE);
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
  keep = true;
  EXPECT_EQ(IoCallDriver(bottom, irp), STATUS_PENDING);
  EXPECT_EQ(seen, irp);
  EXPECT_EQ(seenStack, next);
  EXPECT_EQ(seenStack->DeviceObject, bottom);
  // The packet started at 3, one above its two locations, and the call moved it down by one.
  EXPECT_EQ(irp->CurrentLocation, 2);
  irp->IoStatus.Status = STATUS_SUCCESS;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  IoFreeIrp(irp);  // a packet from IoAllocateIrp stays with its owner
}

// A packet a lower driver still holds cannot be reused: it would go down a second time, and one of
// its two completions would never come back to its owner.
TEST_F(IrpTest, ReusingAPacketALowerDriverStillHoldsStops) {
  PIRP irp = IoAllocateIrp(2, FALSE);
  IoGetNextIrpStackLocation(irp)->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
  keep = true;
  ASSERT_EQ(IoCallDriver(bottom, irp), STATUS_PENDING);
  // The death test runs the call in a child process, so here the packet is still held and can be
  // completed normally below.
  EXPECT_DEATH(IoReuseIrp(irp, STATUS_SUCCESS), "packet reused while a lower driver holds it");
  irp->IoStatus.Status = STATUS_SUCCESS;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  IoReuseIrp(irp, STATUS_SUCCESS);  // back with its owner: reusable
  EXPECT_EQ(irp->CurrentLocation, 3);
  IoFreeIrp(irp);
}

TEST_F(IrpTest, RequestWithoutDispatchRoutineFails) {
  PIRP irp = IoAllocateIrp(1, FALSE);
  // The I/O manager completes the request itself when no dispatch routine is set, and the packet
  // still belongs to the test.
  IoGetNextIrpStackLocation(irp)->MajorFunction = IRP_MJ_CREATE;
  EXPECT_EQ(IoCallDriver(bottom, irp), host::io::kStatusInvalidDeviceRequest);
  EXPECT_EQ(irp->IoStatus.Status, host::io::kStatusInvalidDeviceRequest);
  IoFreeIrp(irp);
}

// What a completion routine was given, and the answer it is to return. `device` starts as a
// non-null marker, so a null found later proves that the routine ran and received null.
struct Invocation {
  int calls = 0;
  PDEVICE_OBJECT device = reinterpret_cast<PDEVICE_OBJECT>(1);
  BOOLEAN pendingReturned = FALSE;
  NTSTATUS answer = STATUS_SUCCESS;
};

// Copies the packet's fields while the routine runs, when PendingReturned holds the value for this
// step of the walk. The returned answer decides whether the walk goes on.
NTSTATUS Record(PDEVICE_OBJECT device, PIRP irp, PVOID context) {
  auto* inv = static_cast<Invocation*>(context);
  ++inv->calls;
  inv->device = device;
  inv->pendingReturned = irp->PendingReturned;
  return inv->answer;
}

TEST_F(IrpTest, CompletionRoutinesRunByTheirInvokeFlags) {
  struct Case {
    NTSTATUS status;
    bool cancel;
    bool onSuccess, onError, onCancel;
    bool invoked;
  };
  // A routine runs if any one of its flags fits. A cancelled packet also has an error status, so
  // the error flag alone is enough for it, while the success flag is not. STATUS_BUFFER_OVERFLOW
  // is a warning, and it too counts as an error here.
  const Case cases[] = {
      {STATUS_SUCCESS, false, true, false, false, true},    {STATUS_SUCCESS, false, false, true, true, false},
      {STATUS_UNSUCCESSFUL, false, false, true, false, true}, {STATUS_UNSUCCESSFUL, false, true, false, true, false},
      {STATUS_CANCELLED, true, false, false, true, true},   {STATUS_CANCELLED, true, true, false, false, false},
      {STATUS_CANCELLED, true, false, true, false, true},   {STATUS_BUFFER_OVERFLOW, false, false, true, false, true},
  };
  for (const Case& c : cases) {
    PIRP irp = IoAllocateIrp(1, FALSE);
    IoGetNextIrpStackLocation(irp)->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    Invocation inv;
    inv.answer = STATUS_MORE_PROCESSING_REQUIRED;
    IoSetCompletionRoutine(irp, Record, &inv, c.onSuccess, c.onError, c.onCancel);
    // The packet has no cancel routine yet, so this only sets its cancel flag; the bottom driver
    // still completes it with the status of the case.
    if (c.cancel) IoCancelIrp(irp);
    result = c.status;
    IoCallDriver(bottom, irp);
    EXPECT_EQ(inv.calls, c.invoked ? 1 : 0) << std::hex << c.status << " cancel " << c.cancel;
    if (c.invoked) {
      EXPECT_EQ(inv.device, nullptr);  // the originator has no device object
    }
    IoFreeIrp(irp);
  }
}

// Three drivers: the originator's routine, then a middle driver's, run bottom-up; a routine that
// asks for more processing stops the walk.
TEST_F(IrpTest, CompletionWalksUpAndStopsOnMoreProcessing) {
  PDEVICE_OBJECT middle = host::io::CreateDeviceObject(driver, 0, 0x22, 2);
  PIRP irp = IoAllocateIrp(2, FALSE);
  Invocation top, mid;
  // The originator sets its routine in the middle driver's location.
  IoGetNextIrpStackLocation(irp)->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
  IoSetCompletionRoutine(irp, Record, &top, TRUE, TRUE, TRUE);
  // Act as the middle driver: take the location, copy it down with a routine of its own.
  --irp->CurrentLocation;
  // The number and the pointer describe the same position and must move together, as they do when
  // IoCallDriver passes a packet down.
  --irp->Tail.Overlay.CurrentStackLocation;
  // The walk hands a routine the device of the driver that set it, taken from that driver's own
  // location; `mid.device` is checked against this below.
  IoGetCurrentIrpStackLocation(irp)->DeviceObject = middle;
  PIO_STACK_LOCATION mine = IoGetCurrentIrpStackLocation(irp);
  PIO_STACK_LOCATION down = IoGetNextIrpStackLocation(irp);
  // The copy stops before the completion routine, so the originator's routine is not carried into
  // the lower location, where it would run an extra time.
  std::memcpy(down, mine, offsetof(IO_STACK_LOCATION, CompletionRoutine));
  // Control lies in the copied part and holds the originator's invoke flags, which do not belong
  // to this location.
  down->Control = 0;
  IoSetCompletionRoutine(irp, Record, &mid, TRUE, TRUE, TRUE);
  keep = true;
  EXPECT_EQ(IoCallDriver(bottom, irp), STATUS_PENDING);

  mid.answer = STATUS_SUCCESS;
  // The middle routine lets the walk continue and the top one stops it, which leaves the packet
  // with the test to free.
  top.answer = STATUS_MORE_PROCESSING_REQUIRED;
  irp->IoStatus.Status = STATUS_SUCCESS;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  EXPECT_EQ(mid.calls, 1);
  EXPECT_EQ(mid.device, middle);
  // Dispatch marked its own location pending, and the walk passes that mark up to the routine
  // through PendingReturned.
  EXPECT_TRUE(mid.pendingReturned);
  EXPECT_EQ(top.calls, 1);
  EXPECT_EQ(top.device, nullptr);
  IoFreeIrp(irp);
  host::io::DeleteDeviceObject(middle);
}

TEST_F(IrpTest, DeviceControlPacketSetsStatusBlockAndEventAndIsFreed) {
  KEVENT event;
  KeInitializeEvent(&event, NotificationEvent, FALSE);
  IO_STATUS_BLOCK iosb{};
  int payload = 7;
  // The low two bits of the control code are 3, the method that passes the caller's input pointer
  // through unchanged. The TRUE argument selects the internal major function.
  PIRP irp = IoBuildDeviceIoControlRequest(0x00220003, bottom, &payload, sizeof payload, nullptr, 0, TRUE, &event, &iosb);
  ASSERT_NE(irp, nullptr);
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  EXPECT_EQ(next->MajorFunction, IRP_MJ_INTERNAL_DEVICE_CONTROL);
  EXPECT_EQ(next->Parameters.DeviceIoControl.IoControlCode, 0x00220003u);
  EXPECT_EQ(next->Parameters.DeviceIoControl.Type3InputBuffer, &payload);
  result = STATUS_BUFFER_OVERFLOW;
  information = 3;
  // Completion fills the status block, sets the event and frees the packet, so `irp` must not be
  // touched after this call. A warning status is reported like any other.
  EXPECT_EQ(IoCallDriver(bottom, irp), STATUS_BUFFER_OVERFLOW);
  EXPECT_EQ(iosb.Status, STATUS_BUFFER_OVERFLOW);
  EXPECT_EQ(iosb.Information, 3u);
  EXPECT_EQ(KeReadStateEvent(&event), 1);
}

TEST_F(IrpTest, BufferedDeviceControlCopiesInAndOut) {
  KEVENT event;
  KeInitializeEvent(&event, NotificationEvent, FALSE);
  IO_STATUS_BLOCK iosb{};
  const uint8_t in[4] = {1, 2, 3, 4};
  uint8_t out[8] = {};
  const uint8_t answer[8] = {9, 8, 7, 6, 5, 4, 3, 2};
  const int64_t buffersBefore = host::GetPoolCounts(host::io::kSystemBufferPoolTag).outstandingBlocks;
  // The low two bits are 0, the buffered method: one system buffer carries the input down and the
  // answer back. Only 6 of the 8 output bytes are offered, so `out[6]` must stay zero although the
  // answer has a 3 there.
  PIRP irp = IoBuildDeviceIoControlRequest(0x00220000, bottom, const_cast<uint8_t*>(in), sizeof in, out, 6, FALSE,
                                           &event, &iosb);
  ASSERT_NE(irp, nullptr);
  EXPECT_EQ(IoGetNextIrpStackLocation(irp)->MajorFunction, IRP_MJ_DEVICE_CONTROL);
  EXPECT_EQ(std::memcmp(irp->AssociatedIrp.SystemBuffer, in, sizeof in), 0);
  output = answer;
  information = 6;
  IoCallDriver(bottom, irp);
  EXPECT_EQ(std::memcmp(out, answer, 6), 0);
  EXPECT_EQ(out[6], 0);
  // Completion has to free the system buffer as well as the packet.
  EXPECT_EQ(host::GetPoolCounts(host::io::kSystemBufferPoolTag).outstandingBlocks, buffersBefore);
}

TEST_F(IrpTest, PacketAllocationFailureGivesNull) {
  host::SetPoolFailureFilter([](size_t, uint32_t tag) { return tag == host::io::kIrpPoolTag; });
  EXPECT_EQ(IoAllocateIrp(2, FALSE), nullptr);
  EXPECT_EQ(IoBuildDeviceIoControlRequest(0x00220003, bottom, nullptr, 0, nullptr, 0, TRUE, nullptr, nullptr), nullptr);
  // The filter would otherwise make packet allocations fail in later tests. The checks above are
  // EXPECTs, so this line is reached even if one fails.
  host::ClearPoolFailureFilter();
}

struct CancelProbe {
  int calls = 0;
  PDEVICE_OBJECT device = nullptr;
  BOOLEAN cancelFlag = FALSE;
};
// A cancel routine gets no context argument, so the probe is reached through this global, which
// must be set before the cancel.
CancelProbe* gProbe = nullptr;

VOID ProbeCancel(PDEVICE_OBJECT device, PIRP irp) {
  ++gProbe->calls;
  gProbe->device = device;
  gProbe->cancelFlag = irp->Cancel;
  // A cancel routine is entered with the cancel spin lock held and has to release it at the level
  // saved in the packet; otherwise the next acquire would never succeed.
  IoReleaseCancelSpinLock(irp->CancelIrql);
}

TEST_F(IrpTest, CancelCallsTheCancelRoutineOnce) {
  CancelProbe probe;
  gProbe = &probe;
  PIRP irp = IoAllocateIrp(1, FALSE);
  IoGetNextIrpStackLocation(irp)->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
  keep = true;
  IoCallDriver(bottom, irp);
  EXPECT_EQ(IoSetCancelRoutine(irp, ProbeCancel), nullptr);
  // TRUE means that a cancel routine was found and called.
  EXPECT_TRUE(IoCancelIrp(irp));
  EXPECT_EQ(probe.calls, 1);
  EXPECT_EQ(probe.device, bottom);
  EXPECT_TRUE(probe.cancelFlag);
  // The routine was taken: a second cancel only marks the packet, and the spin lock is free again.
  EXPECT_FALSE(IoCancelIrp(irp));
  EXPECT_EQ(probe.calls, 1);
  KIRQL irql;
  IoAcquireCancelSpinLock(&irql);
  IoReleaseCancelSpinLock(irql);
  // A routine cleared before the cancel is never called.
  IoSetCancelRoutine(irp, ProbeCancel);
  // Setting a routine returns the one it replaces, which tells a driver that cancellation had not
  // yet taken it.
  EXPECT_EQ(IoSetCancelRoutine(irp, nullptr), ProbeCancel);
  EXPECT_FALSE(IoCancelIrp(irp));
  EXPECT_EQ(probe.calls, 1);
  // Cancelling did not complete the packet. The test does so in place of the bottom driver that
  // kept it, and only then frees it.
  irp->IoStatus.Status = STATUS_CANCELLED;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  IoFreeIrp(irp);
  gProbe = nullptr;
}

}  // namespace
