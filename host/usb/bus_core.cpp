// The bus's request life: taking a request block from the driver, cancellation, the device's
// completions and the completion of the packet.
#include "host/usb/bus_core.h"

#include <algorithm>
#include <cstddef>

#include "host/io/device_objects.h"
#include "host/io/device_properties.h"
#include "host/io/irp_flags.h"
#include "host/usb/usbd_status.h"

namespace host::usb {
namespace {

// Handles the bus gives out are tokens, never addresses: a stale or forged handle is looked up and
// refused instead of being followed. They are spaced so that no two are ever equal.
constexpr uintptr_t kHandleBase = 0x00007B0000000000ull;
constexpr uintptr_t kHandleStep = 0x10;

// The device extension holds one pointer and nothing else: the constructor stores the core there,
// which is how the plain dispatch functions get back to their object.
BusCore* CoreOf(PDEVICE_OBJECT device) { return *static_cast<BusCore**>(device->DeviceExtension); }

NTSTATUS CompleteAtOnce(PIRP irp, NTSTATUS status) {
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = 0;
  IofCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

NTSTATUS DispatchInternalDeviceControl(PDEVICE_OBJECT device, PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  if (stack->Parameters.DeviceIoControl.IoControlCode != IOCTL_INTERNAL_USB_SUBMIT_URB)
    return CompleteAtOnce(irp, host::io::kStatusInvalidDeviceRequest);
  return CoreOf(device)->SubmitUrb(irp, static_cast<PURB>(stack->Parameters.Others.Argument1));
}

// Open, close, plug-and-play and power requests need nothing from this bus.
NTSTATUS DispatchNothingToDo(PDEVICE_OBJECT, PIRP irp) { return CompleteAtOnce(irp, STATUS_SUCCESS); }

// Entered with the cancel spin lock held. The lock is released at the level saved in the packet
// before anything is posted, because posting takes the scheduler's mutex. The request is found
// through DriverContext[0], which SubmitUrb fills in.
VOID CancelRoutine(PDEVICE_OBJECT device, PIRP irp) {
  auto* request = static_cast<Request*>(irp->Tail.Overlay.DriverContext[0]);
  IoReleaseCancelSpinLock(irp->CancelIrql);
  CoreOf(device)->CancelRequested(request);
}

// What the block asked for, for the trace. Fields are read only when the block is long enough.
void Describe(Request* r, const std::function<int(uintptr_t)>& pipeIndexOf) {
  PURB urb = r->urb;
  TraceEntry& t = r->trace;
  const size_t length = urb->UrbHeader.Length;
  t.function = urb->UrbHeader.Function;
  // The kind stays Other until the length check of its case has passed. ClearTransferLength relies
  // on that: a kind that carries a transfer length proves the block is long enough to hold the
  // field it writes.
  t.kind = TraceKind::Other;
  switch (urb->UrbHeader.Function) {
    case URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE: {
      if (length < sizeof(struct _URB_CONTROL_DESCRIPTOR_REQUEST)) return;
      const auto& d = urb->UrbControlDescriptorRequest;
      t.kind = TraceKind::GetDescriptor;
      t.descriptorType = d.DescriptorType;
      t.descriptorIndex = d.Index;
      t.length = d.TransferBufferLength;
      return;
    }
    case URB_FUNCTION_VENDOR_DEVICE:
    case URB_FUNCTION_VENDOR_INTERFACE:
    case URB_FUNCTION_VENDOR_ENDPOINT:
    case URB_FUNCTION_VENDOR_OTHER:
    case URB_FUNCTION_CLASS_DEVICE:
    case URB_FUNCTION_CLASS_INTERFACE:
    case URB_FUNCTION_CLASS_ENDPOINT:
    case URB_FUNCTION_CLASS_OTHER: {
      if (length < sizeof(struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST)) return;
      const auto& v = urb->UrbControlVendorClassRequest;
      t.kind = TraceKind::Control;
      t.in = (v.TransferFlags & USBD_TRANSFER_DIRECTION_IN) != 0;
      t.request = v.Request;
      t.value = v.Value;
      t.index = v.Index;
      t.length = v.TransferBufferLength;
      return;
    }
    case URB_FUNCTION_CONTROL_TRANSFER: {
      if (length < sizeof(struct _URB_CONTROL_TRANSFER)) return;
      const auto& c = urb->UrbControlTransfer;
      t.kind = TraceKind::Control;
      t.in = (c.SetupPacket[0] & 0x80) != 0;
      t.request = c.SetupPacket[1];
      // The setup packet is little-endian: bytes 2 and 3 holding 0x34 0x12 give the value 0x1234.
      t.value = static_cast<uint16_t>(c.SetupPacket[2] | c.SetupPacket[3] << 8);
      t.index = static_cast<uint16_t>(c.SetupPacket[4] | c.SetupPacket[5] << 8);
      t.length = c.TransferBufferLength;
      return;
    }
    case URB_FUNCTION_SELECT_CONFIGURATION:
      t.kind = TraceKind::SelectConfiguration;
      return;
    case URB_FUNCTION_SELECT_INTERFACE:
      // Measured up to the pipe array, not by sizeof, because the structure declares one pipe
      // entry and a setting without endpoints may carry none.
      if (length < offsetof(struct _URB_SELECT_INTERFACE, Interface.Pipes)) return;
      t.kind = TraceKind::SelectInterface;
      t.interfaceNumber = urb->UrbSelectInterface.Interface.InterfaceNumber;
      t.alternateSetting = urb->UrbSelectInterface.Interface.AlternateSetting;
      return;
    case URB_FUNCTION_ABORT_PIPE:
    case URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL:
    case URB_FUNCTION_SYNC_RESET_PIPE:
    case URB_FUNCTION_SYNC_CLEAR_STALL:
      if (length < sizeof(struct _URB_PIPE_REQUEST)) return;
      t.kind = urb->UrbHeader.Function == URB_FUNCTION_ABORT_PIPE ? TraceKind::Abort : TraceKind::Reset;
      t.pipeIndex = pipeIndexOf(reinterpret_cast<uintptr_t>(urb->UrbPipeRequest.PipeHandle));
      return;
    case URB_FUNCTION_ISOCH_TRANSFER:
      if (length < offsetof(struct _URB_ISOCH_TRANSFER, IsoPacket)) return;
      t.kind = TraceKind::Iso;
      t.pipeIndex = pipeIndexOf(reinterpret_cast<uintptr_t>(urb->UrbIsochronousTransfer.PipeHandle));
      t.packets = urb->UrbIsochronousTransfer.NumberOfPackets;
      return;
    case URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER:
      if (length < sizeof(struct _URB_BULK_OR_INTERRUPT_TRANSFER)) return;
      t.kind = TraceKind::Bulk;
      t.pipeIndex = pipeIndexOf(reinterpret_cast<uintptr_t>(urb->UrbBulkOrInterruptTransfer.PipeHandle));
      t.length = urb->UrbBulkOrInterruptTransfer.TransferBufferLength;
      return;
    default:
      return;
  }
}

// A block that moved nothing says so: every data-carrying block reports its length back.
void ClearTransferLength(Request* r) {
  PURB urb = r->urb;
  switch (r->trace.kind) {
    case TraceKind::GetDescriptor:
      urb->UrbControlDescriptorRequest.TransferBufferLength = 0;
      break;
    case TraceKind::Control:
      if (urb->UrbHeader.Function == URB_FUNCTION_CONTROL_TRANSFER)
        urb->UrbControlTransfer.TransferBufferLength = 0;
      else
        urb->UrbControlVendorClassRequest.TransferBufferLength = 0;
      break;
    case TraceKind::Bulk:
      urb->UrbBulkOrInterruptTransfer.TransferBufferLength = 0;
      break;
    case TraceKind::Iso:
      urb->UrbIsochronousTransfer.TransferBufferLength = 0;
      break;
    default:
      break;
  }
}

}  // namespace

BusCore::BusCore(UsbDevice& device, BusOptions options)
    : device_(device), options_(std::move(options)), attachTime_(Now()) {
  driverObject_ = host::io::CreateDriverObject(u"\\Driver\\usbhub");
  driverObject_->MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL] = DispatchInternalDeviceControl;
  driverObject_->MajorFunction[IRP_MJ_CREATE] = DispatchNothingToDo;
  driverObject_->MajorFunction[IRP_MJ_CLOSE] = DispatchNothingToDo;
  driverObject_->MajorFunction[IRP_MJ_PNP] = DispatchNothingToDo;
  driverObject_->MajorFunction[IRP_MJ_POWER] = DispatchNothingToDo;
  pdo_ = host::io::CreateDeviceObject(driverObject_, sizeof(BusCore*), FILE_DEVICE_USB, 1);
  *static_cast<BusCore**>(pdo_->DeviceExtension) = this;

  host::io::DeviceNode node;
  node.hardwareIds = device_.HardwareIds();
  node.driverKeyName = options_.driverKeyName;
  host::io::SetDeviceNode(pdo_, std::move(node));

  // Attached last: from here on the device may call Complete or CallAt, and both need only the
  // completion thread, which as a member was already created before this body began.
  device_.Attach(this);
}

// The order matters. Disconnect queues the failing of active requests, Stop runs that queue to its
// end and joins the thread, and only then is the device detached, since the queued work may still
// cancel transfers at it. A completion reported after Stop is dropped by Post.
BusCore::~BusCore() {
  Disconnect();
  thread_.Stop();
  device_.Detach();
  host::io::RemoveDeviceNode(pdo_);
  host::io::DeleteDeviceObject(pdo_);
  host::io::DeleteDriverObject(driverObject_);
}

// ---------------------------------------------------------------- any thread

void BusCore::Complete(TransferId id, TransferResult result, uint32_t actualLength) {
  // Posted even when the caller is already on the completion thread, so a device that completes
  // inside its own submit call does not re-enter the bus: the handler runs after the current work
  // item has returned.
  thread_.Post([this, id, result, actualLength] { OnDeviceComplete(id, result, actualLength); });
}

void BusCore::CallAt(int64_t time, std::function<void()> work) { thread_.PostAt(time, std::move(work)); }

void BusCore::Disconnect() {
  // The exchange lets just the first call post the work. Requests already active are failed by
  // that work item; one that starts later sees the cleared flag in Start and finishes there as
  // gone.
  if (connected_.exchange(false)) thread_.Post([this] { FailAllDisconnected(); });
}

NTSTATUS BusCore::SubmitUrb(PIRP irp, PURB urb) {
  if (urb == nullptr) return CompleteAtOnce(irp, STATUS_INVALID_PARAMETER);
  auto* r = new Request;
  r->irp = irp;
  r->urb = urb;
  ++pending_;
  // Must be set before the cancel routine is installed, because CancelRoutine may run on another
  // thread at once and reads it.
  irp->Tail.Overlay.DriverContext[0] = r;
  urb->UrbHeader.Status = USBD_STATUS_PENDING;
  // Marked before any work is posted: the packet may be completed on the other thread before this
  // function returns, and a marked packet has to go with the STATUS_PENDING result.
  IoMarkIrpPending(irp);
  IoSetCancelRoutine(irp, CancelRoutine);
  if (ReadUCharAcquire(&irp->Cancel) && IoSetCancelRoutine(irp, nullptr) != nullptr) {
    // Cancelled before the bus could queue it, and the routine was not called: complete it as cancelled.
    r->cancelRequested.store(true);
    thread_.Post([this, r] { OnCancel(r); });
  } else {
    thread_.Post([this, r] { Start(r); });
  }
  return STATUS_PENDING;
}

void BusCore::CancelRequested(Request* request) {
  request->cancelRequested.store(true);
  thread_.Post([this, request] { OnCancel(request); });
}

// ---------------------------------------------------------------- completion thread

void BusCore::Start(Request* r) {
  // A cancel that came first has its own work item queued behind this one.
  if (r->cancelRequested.load()) return;
  r->started = true;
  active_.push_back(r);
  // Described before the first path that can finish the request, because both the trace line and
  // the clearing of the transfer length read the kind set here.
  Describe(r, [this](uintptr_t h) { return PipeIndexOf(h); });
  if (!connected_.load()) {
    Finish(r, USBD_STATUS_DEVICE_GONE);
    return;
  }
  switch (r->urb->UrbHeader.Function) {
    case URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE:
      return StartGetDescriptor(r);
    case URB_FUNCTION_VENDOR_DEVICE:
    case URB_FUNCTION_VENDOR_INTERFACE:
    case URB_FUNCTION_VENDOR_ENDPOINT:
    case URB_FUNCTION_VENDOR_OTHER:
    case URB_FUNCTION_CLASS_DEVICE:
    case URB_FUNCTION_CLASS_INTERFACE:
    case URB_FUNCTION_CLASS_ENDPOINT:
    case URB_FUNCTION_CLASS_OTHER:
      return StartVendorOrClass(r);
    case URB_FUNCTION_CONTROL_TRANSFER:
      return StartControlTransfer(r);
    case URB_FUNCTION_SELECT_CONFIGURATION:
      return StartSelectConfiguration(r);
    case URB_FUNCTION_SELECT_INTERFACE:
      return StartSelectInterface(r);
    case URB_FUNCTION_ISOCH_TRANSFER:
      return StartIsochronous(r);
    case URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER:
      return StartBulkOrInterrupt(r);
    case URB_FUNCTION_ABORT_PIPE:
      return StartAbortPipe(r);
    case URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL:
    case URB_FUNCTION_SYNC_RESET_PIPE:
    case URB_FUNCTION_SYNC_CLEAR_STALL:
      return StartResetPipe(r);
    default:
      return Finish(r, USBD_STATUS_INVALID_URB_FUNCTION);
  }
}

// Handles three states. A request that never started is only described for the trace. An active
// one has its device transfer stopped and leaves the active list. One that had already finished
// and was waiting for this work item has only its packet left, and is reported as cancelled
// whatever status it had finished with.
void BusCore::OnCancel(Request* r) {
  if (!r->started) {
    Describe(r, [this](uintptr_t h) { return PipeIndexOf(h); });
  } else if (!r->awaitingCancel) {
    StopDeviceTransfer(r);
    active_.erase(std::remove(active_.begin(), active_.end(), r), active_.end());
  }
  CompletePacket(r, USBD_STATUS_CANCELED, STATUS_CANCELLED);
}

void BusCore::OnDeviceComplete(TransferId id, TransferResult result, uint32_t actualLength) {
  auto it = transfers_.find(id);
  if (it == transfers_.end()) return;  // cancelled, already completed, or never given out
  Request* r = it->second;
  transfers_.erase(it);
  r->transfer = 0;
  // Moved out before the call, because the continuation may begin another transfer on the same
  // request, which assigns onTransfer again, or finish the request, which deletes it. Either would
  // destroy a function object that is still running.
  auto then = std::move(r->onTransfer);
  r->onTransfer = nullptr;
  then(result, actualLength);
}

void BusCore::Finish(Request* r, USBD_STATUS status) { FinishWithStatus(r, status, NtStatusOf(status)); }

// Either this call or OnCancel completes the packet, not both: taking the cancel routine back
// yields non-null for just one side. When the routine was already taken, the status passed in is
// dropped and OnCancel supplies its own.
void BusCore::FinishWithStatus(Request* r, USBD_STATUS usbd, NTSTATUS status) {
  active_.erase(std::remove(active_.begin(), active_.end(), r), active_.end());
  if (IoSetCancelRoutine(r->irp, nullptr) == nullptr) {
    // The cancel routine has run or is running; its work item completes the packet.
    r->awaitingCancel = true;
    return;
  }
  CompletePacket(r, usbd, status);
}

void BusCore::CompletePacket(Request* r, USBD_STATUS usbd, NTSTATUS status) {
  if (!USBD_SUCCESS(usbd) && r->trace.bytes == 0 && r->trace.data.empty()) ClearTransferLength(r);
  r->urb->UrbHeader.Status = usbd;
  PIRP irp = r->irp;
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = 0;
  // Formatted before the delete because the line is built from the request's trace. Elapsed clock
  // time is divided by ten and truncated, so 12345 becomes 1234.
  if (trace_.Enabled()) trace_.Write(FormatTraceLine((Now() - attachTime_) / 10, r->trace, status));
  delete r;
  // Counted down first, so that a completion routine already sees the lower number. After
  // IofCompleteRequest neither the packet nor the block may be touched, as the driver may have
  // freed or reused them.
  --pending_;
  IofCompleteRequest(irp, IO_NO_INCREMENT);
}

void BusCore::StopDeviceTransfer(Request* r) {
  if (r->transfer == 0) return;
  const TransferId id = r->transfer;
  // Forgotten before the device is told, so a completion the device still reports for this id
  // finds no entry in OnDeviceComplete and is ignored.
  transfers_.erase(id);
  r->transfer = 0;
  r->onTransfer = nullptr;
  device_.Cancel(id);
}

void BusCore::FinishAll(const std::function<bool(const Request&)>& match, USBD_STATUS usbd, NTSTATUS status) {
  // Collected first because FinishWithStatus erases from active_, which would invalidate a running
  // iteration. Requests waiting for their cancel work item have already left the list and are not
  // matched.
  std::vector<Request*> victims;
  for (Request* r : active_)
    if (match(*r)) victims.push_back(r);
  for (Request* r : victims) {
    StopDeviceTransfer(r);
    FinishWithStatus(r, usbd, status);
  }
}

void BusCore::FailAllDisconnected() {
  FinishAll([](const Request&) { return true; }, USBD_STATUS_DEVICE_GONE, STATUS_DEVICE_NOT_CONNECTED);
}

TransferId BusCore::BeginTransfer(Request* r, std::function<void(TransferResult, uint32_t)> then) {
  // Ids start at 1, which leaves 0 to mean no transfer, and count up, so a late completion does
  // not hit a newer request.
  const TransferId id = ++nextTransfer_;
  transfers_[id] = r;
  r->transfer = id;
  r->onTransfer = std::move(then);
  return id;
}

void BusCore::SubmitControl(Request* r, const SetupPacket& setup, uint8_t* data,
                            std::function<void(TransferResult, uint32_t)> then) {
  // Registered before the device learns the id, so that its completion finds the request however
  // soon it arrives.
  const TransferId id = BeginTransfer(r, std::move(then));
  device_.SubmitControl(id, setup, data);
}

const Pipe* BusCore::FindPipe(uintptr_t handle) const {
  auto it = pipes_.find(handle);
  return it == pipes_.end() ? nullptr : &it->second;
}

int BusCore::PipeIndexOf(uintptr_t handle) const {
  const Pipe* pipe = FindPipe(handle);
  return pipe == nullptr ? -1 : pipe->index;
}

// The first handle is 0x7B0000000010 and the next 0x7B0000000020, because the step is added before
// the value is formed.
uintptr_t BusCore::NewHandle() {
  nextHandle_ += kHandleStep;
  return kHandleBase + nextHandle_;
}

}  // namespace host::usb
