/*
 * Plays the USB bus driver beneath the camera driver: two device objects lead to one dispatch
 * routine that answers URBs from prepared descriptors and a small register table. Most requests
 * complete inside the dispatch call, while bulk or interrupt transfers and vendor requests chosen
 * to hang wait in a pending list until they are cancelled or aborted. One mutex guards the list,
 * the logs and the registers. It is released before a request completes, because completion runs
 * driver code that may send the next request.
 */
#include "tests/bring_up/fake_usb_stack.h"

#include <algorithm>
#include <cstring>

#include "host/io/device_objects.h"
#include "host/io/device_properties.h"

namespace bring_up {
namespace {

// The device extension holds nothing but a pointer to the owning fake, stored there by the
// constructor.
FakeUsbStack* StackOf(PDEVICE_OBJECT device) { return *static_cast<FakeUsbStack**>(device->DeviceExtension); }

NTSTATUS DispatchInternal(PDEVICE_OBJECT device, PIRP irp) { return StackOf(device)->Dispatch(irp); }

VOID CancelRoutine(PDEVICE_OBJECT device, PIRP irp) {
  // The I/O manager calls a cancel routine with the cancel spin lock held; it must be released at
  // the saved IRQL before the request is completed.
  IoReleaseCancelSpinLock(irp->CancelIrql);
  StackOf(device)->Cancelled(irp);
}

// USB descriptors store 16-bit fields low byte first: 0x0110 becomes 0x10, 0x01.
void Put16(std::vector<uint8_t>& d, uint16_t v) {
  d.push_back(static_cast<uint8_t>(v & 0xFF));
  d.push_back(static_cast<uint8_t>(v >> 8));
}

}  // namespace

FakeUsbStack::FakeUsbStack() {
  driver_ = host::io::CreateDriverObject(u"\\Driver\\fakeusb");
  driver_->MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL] = DispatchInternal;
  lower_ = host::io::CreateDeviceObject(driver_, sizeof(FakeUsbStack*), FILE_DEVICE_USB, 1);
  physical_ = host::io::CreateDeviceObject(driver_, sizeof(FakeUsbStack*), FILE_DEVICE_USB, 1);
  *static_cast<FakeUsbStack**>(lower_->DeviceExtension) = this;
  *static_cast<FakeUsbStack**>(physical_->DeviceExtension) = this;
  host::io::DeviceNode node;
  node.hardwareIds = {u"USB\\VID_0C45&PID_6130&REV_0101", u"USB\\VID_0C45&PID_6130"};
  // The trailing number decides which device settings key the driver uses, here that of device 9.
  node.driverKeyName = u"{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}\\0009";
  host::io::SetDeviceNode(physical_, node);
}

// The node goes before its device object, and both devices before the driver object they belong
// to. Pended requests are not completed here, so the camera must be drained first.
FakeUsbStack::~FakeUsbStack() {
  host::io::RemoveDeviceNode(physical_);
  host::io::DeleteDeviceObject(physical_);
  host::io::DeleteDeviceObject(lower_);
  host::io::DeleteDriverObject(driver_);
}

std::vector<uint8_t> FakeUsbStack::CameraDeviceDescriptor(uint16_t vendorId, uint16_t productId) {
  std::vector<uint8_t> d = {18, USB_DEVICE_DESCRIPTOR_TYPE};
  Put16(d, 0x0110);
  d.insert(d.end(), {0xFF, 0xFF, 0xFF, 8});
  Put16(d, vendorId);
  Put16(d, productId);
  Put16(d, 0x0101);
  d.insert(d.end(), {0, 0, 0, 1});
  return d;
}

// The header takes 9 bytes and each alternate setting 30: a 9-byte interface and three 7-byte
// endpoints. Two alternates make 69 bytes.
std::vector<uint8_t> FakeUsbStack::CameraConfiguration(int alternates) {
  std::vector<uint8_t> d = {9, USB_CONFIGURATION_DESCRIPTOR_TYPE, 0, 0, 1, 1, 0, 0x80, 0xFA};
  for (int alt = 0; alt < alternates; ++alt) {
    d.insert(d.end(), {9, USB_INTERFACE_DESCRIPTOR_TYPE, 0, static_cast<uint8_t>(alt), 3, 0xFF, 0xFF, 0xFF, 0});
    // Alternate 0 reserves no isochronous bandwidth; each further one adds 128 bytes, so alternate
    // 3 has 384.
    const uint16_t isoPacket = static_cast<uint16_t>(alt == 0 ? 0 : 128 * alt);
    d.insert(d.end(), {7, USB_ENDPOINT_DESCRIPTOR_TYPE, 0x81, USB_ENDPOINT_TYPE_ISOCHRONOUS});
    Put16(d, isoPacket);
    d.push_back(1);
    d.insert(d.end(), {7, USB_ENDPOINT_DESCRIPTOR_TYPE, 0x82, USB_ENDPOINT_TYPE_BULK});
    Put16(d, 64);
    d.push_back(0);
    d.insert(d.end(), {7, USB_ENDPOINT_DESCRIPTOR_TYPE, 0x83, USB_ENDPOINT_TYPE_INTERRUPT});
    Put16(d, 1);
    d.push_back(100);
  }
  // The total length is known only now. For nine alternates it is 279, or 0x0117, stored as 0x17,
  // 0x01.
  d[2] = static_cast<uint8_t>(d.size() & 0xFF);
  d[3] = static_cast<uint8_t>(d.size() >> 8);
  return d;
}

int FakeUsbStack::ConfigurationReads() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(configReadLengths_.size());
}

std::vector<ULONG> FakeUsbStack::ConfigurationReadLengths() const {
  std::lock_guard lock(mutex_);
  return configReadLengths_;
}

int FakeUsbStack::CancelledRequests() const {
  std::lock_guard lock(mutex_);
  return cancelled_;
}

int FakeUsbStack::PendingRequests() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(pending_.size());
}

std::vector<FakeUsbStack::VendorRecord> FakeUsbStack::VendorLog() const {
  std::lock_guard lock(mutex_);
  return vendorLog_;
}

uint8_t FakeUsbStack::Register(uint16_t reg) const {
  std::lock_guard lock(mutex_);
  // Only the low byte selects a register, so 0x1F1 reads the same one as 0xF1.
  return registers_[reg & 0xFF];
}

// Both the URB status and the IRP status are set before completion, since the IRP may be freed by
// then; afterwards only the parameter is used.
NTSTATUS FakeUsbStack::Complete(PIRP irp, NTSTATUS status, USBD_STATUS usbStatus) {
  auto* urb = static_cast<PURB>(IoGetCurrentIrpStackLocation(irp)->Parameters.Others.Argument1);
  urb->UrbHeader.Status = usbStatus;
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = 0;
  IofCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

NTSTATUS FakeUsbStack::Pend(PIRP irp) {
  IoMarkIrpPending(irp);
  {
    std::lock_guard lock(mutex_);
    pending_.push_back(irp);
  }
  IoSetCancelRoutine(irp, CancelRoutine);
  // A cancel that came before the routine was set found nothing to call, so the flag is checked
  // again. Taking the routine back yields a non-null pointer to just one party, and that party
  // completes the IRP.
  if (ReadUCharAcquire(&irp->Cancel) && IoSetCancelRoutine(irp, nullptr) != nullptr) {
    {
      std::lock_guard lock(mutex_);
      pending_.erase(std::find(pending_.begin(), pending_.end(), irp));
      ++cancelled_;
    }
    Complete(irp, STATUS_CANCELLED, USBD_STATUS_CANCELED);
  }
  // Returned even if the request was completed just above, because the IRP has been marked
  // pending.
  return STATUS_PENDING;
}

void FakeUsbStack::Cancelled(PIRP irp) {
  {
    std::lock_guard lock(mutex_);
    auto it = std::find(pending_.begin(), pending_.end(), irp);
    if (it != pending_.end()) pending_.erase(it);
    // Counts only requests ended through cancellation; those ended by an abort of the pipe are not
    // included.
    ++cancelled_;
  }
  Complete(irp, STATUS_CANCELLED, USBD_STATUS_CANCELED);
}

NTSTATUS FakeUsbStack::Dispatch(PIRP irp) {
  auto* urb = static_cast<PURB>(IoGetCurrentIrpStackLocation(irp)->Parameters.Others.Argument1);
  switch (urb->UrbHeader.Function) {
    case URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE: {
      auto& request = urb->UrbControlDescriptorRequest;
      std::vector<uint8_t> bytes;
      if (request.DescriptorType == USB_DEVICE_DESCRIPTOR_TYPE) {
        bytes = deviceDescriptor;
      } else {
        int read;
        {
          std::lock_guard lock(mutex_);
          // Taken before the entry is added, so the first read has index 0.
          read = static_cast<int>(configReadLengths_.size());
          configReadLengths_.push_back(request.TransferBufferLength);
        }
        // The hook runs without the lock, so it may call the accessors of the fake.
        bytes = configurationForRead ? configurationForRead(read) : configuration;
      }
      // A short buffer gets only the beginning: asking for 9 bytes of a 69-byte configuration
      // returns the header, and the returned length says 9.
      const ULONG n = std::min<ULONG>(static_cast<ULONG>(bytes.size()), request.TransferBufferLength);
      if (n > 0) std::memcpy(request.TransferBuffer, bytes.data(), n);
      request.TransferBufferLength = n;
      return Complete(irp, STATUS_SUCCESS, USBD_STATUS_SUCCESS);
    }
    case URB_FUNCTION_SELECT_CONFIGURATION: {
      auto& select = urb->UrbSelectConfiguration;
      select.ConfigurationHandle = reinterpret_cast<USBD_CONFIGURATION_HANDLE>(0xC0F1);
      auto* p = reinterpret_cast<uint8_t*>(&select.Interface);
      auto* end = reinterpret_cast<uint8_t*>(urb) + urb->UrbHeader.Length;
      while (p + sizeof(USBD_INTERFACE_INFORMATION) - sizeof(USBD_PIPE_INFORMATION) <= end) {
        auto* info = reinterpret_cast<PUSBD_INTERFACE_INFORMATION>(p);
        // A length below the fixed part ends the walk; a length of 0 would otherwise keep it on
        // the same entry for ever.
        if (info->Length < sizeof(USBD_INTERFACE_INFORMATION) - sizeof(USBD_PIPE_INFORMATION)) break;
        info->InterfaceHandle = reinterpret_cast<USBD_INTERFACE_HANDLE>(0x1F00 + info->InterfaceNumber);
        // The pipe count follows from the room the caller left: 96 bytes give (96 - 24) / 24 = 3
        // pipes.
        info->NumberOfPipes = (info->Length - 24) / sizeof(USBD_PIPE_INFORMATION);
        for (ULONG i = 0; i < info->NumberOfPipes; ++i) {
          // The running counter gives each selection new handles, so an old handle never equals a
          // new one.
          info->Pipes[i].PipeHandle =
              reinterpret_cast<USBD_PIPE_HANDLE>(static_cast<uintptr_t>(0x100 + ++pipeHandles_));
          // Pipes 0, 1 and 2 become 0x81, 0x82 and 0x83, matching the endpoint order of
          // CameraConfiguration.
          info->Pipes[i].EndpointAddress = static_cast<UCHAR>(0x81 + i);
          info->Pipes[i].MaximumPacketSize = 64;
          info->Pipes[i].PipeType = static_cast<USBD_PIPE_TYPE>(i == 0 ? 1 : i == 1 ? 2 : 3);
        }
        p += info->Length;
      }
      // Runs before completion, so a test can change the result before the driver sees it.
      if (afterSelectConfiguration) afterSelectConfiguration(urb);
      return Complete(irp, STATUS_SUCCESS, USBD_STATUS_SUCCESS);
    }
    case URB_FUNCTION_SELECT_INTERFACE: {
      if (failSelectInterface) return Complete(irp, STATUS_UNSUCCESSFUL, USBD_STATUS_NO_BANDWIDTH);
      auto& info = urb->UrbSelectInterface.Interface;
      // Limited by the structure's length as well as by the caller's pipe count, so no handle is
      // written past its end.
      for (ULONG i = 0; i < info.NumberOfPipes && 24 + (i + 1) * 24 <= info.Length; ++i)
        info.Pipes[i].PipeHandle = reinterpret_cast<USBD_PIPE_HANDLE>(static_cast<uintptr_t>(0x200 + ++pipeHandles_));
      return Complete(irp, STATUS_SUCCESS, USBD_STATUS_SUCCESS);
    }
    case URB_FUNCTION_VENDOR_INTERFACE: {
      auto& request = urb->UrbControlVendorClassRequest;
      const bool in = (request.TransferFlags & USBD_TRANSFER_DIRECTION_IN) != 0;
      bool hang = false;
      {
        std::lock_guard lock(mutex_);
        // Logged before the decision to hang, so requests that never get an answer are recorded
        // too.
        vendorLog_.push_back({in, request.Value, request.TransferBufferLength});
        if (hangVendorRequests > 0) {
          --hangVendorRequests;
          hang = true;
        }
      }
      // Called after the lock is released, because Pend takes the same mutex.
      if (hang) return Pend(irp);
      {
        std::lock_guard lock(mutex_);
        auto* bytes = static_cast<uint8_t*>(request.TransferBuffer);
        for (ULONG i = 0; i < request.TransferBufferLength; ++i) {
          // Consecutive bytes go to consecutive registers, wrapping after 0xFF: two bytes from
          // 0xFF reach 0xFF and 0x00.
          const uint16_t reg = static_cast<uint16_t>((request.Value + i) & 0xFF);
          if (!in) {
            registers_[reg] = bytes[i];
          } else if (reg == 0x00) {
            // The chip ID depends on bit 0 of register 0xF1; a value written to register 0x00 is
            // stored but not returned here.
            bytes[i] = (registers_[0xF1] & 1) ? chipIdWithModeSet : chipIdWithModeClear;
          } else {
            bytes[i] = registers_[reg];
          }
        }
      }
      return Complete(irp, STATUS_SUCCESS, USBD_STATUS_SUCCESS);
    }
    case URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER:
      return Pend(irp);
    case URB_FUNCTION_ABORT_PIPE: {
      std::vector<PIRP> aborted;
      {
        std::lock_guard lock(mutex_);
        for (PIRP pending : pending_)
          if (IoSetCancelRoutine(pending, nullptr) != nullptr) aborted.push_back(pending);
        for (PIRP done : aborted) pending_.erase(std::find(pending_.begin(), pending_.end(), done));
      }
      // The aborted requests complete before the abort itself does, so they are finished when the
      // caller gets its answer.
      for (PIRP done : aborted) Complete(done, STATUS_CANCELLED, USBD_STATUS_CANCELED);
      return Complete(irp, STATUS_SUCCESS, USBD_STATUS_SUCCESS);
    }
    case URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL:
      return Complete(irp, STATUS_SUCCESS, USBD_STATUS_SUCCESS);
    default:
      return Complete(irp, STATUS_NOT_SUPPORTED, USBD_STATUS_INVALID_URB_FUNCTION);
  }
}

}  // namespace bring_up
