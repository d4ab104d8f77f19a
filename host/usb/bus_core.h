// The bus's engine behind host::usb::Bus. Request blocks are taken on the driver's thread and
// handled, one at a time, on the completion thread: every member below that is not marked
// otherwise belongs to that thread alone.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "driver/platform/usb.h"
#include "host/usb/bus.h"
#include "host/usb/completion_thread.h"
#include "host/usb/config_layout.h"
#include "host/usb/usb_device.h"
#include "host/usb/usb_trace.h"

namespace host::usb {

// One request block from its arrival until its packet is completed.
struct Request {
  PIRP irp = nullptr;
  PURB urb = nullptr;
  std::atomic<bool> cancelRequested{false};  // set by the cancel routine on any thread
  bool started = false;
  // Completed by the bus after its cancel routine had already been called: the routine's work
  // item completes the packet.
  bool awaitingCancel = false;
  TransferId transfer = 0;  // the device transfer in progress, 0 when none
  std::function<void(TransferResult, uint32_t)> onTransfer;
  uintptr_t pipe = 0;  // the pipe a data transfer runs on
  TraceEntry trace;
  std::vector<uint8_t> scratch;     // the bus's own control transfers (descriptor reads)
  std::vector<IsoPacket> packets;   // the device's view of an isochronous transfer
  std::optional<ConfigLayout> layout;  // select configuration: the device's descriptor
  std::vector<std::pair<uint8_t, uint8_t>> alternatesToSet;  // select configuration: (interface, setting)
};

struct Pipe {
  uint8_t interfaceNumber = 0;
  uint8_t index = 0;  // in its interface's information record
  uint8_t endpoint = 0;
  USBD_PIPE_TYPE type = UsbdPipeTypeControl;
  uint16_t maxPacketSize = 0;
  uint8_t interval = 0;
};

class BusCore final : public BusPort {
 public:
  BusCore(UsbDevice& device, BusOptions options);
  ~BusCore() override;

  PDEVICE_OBJECT PhysicalDevice() const { return pdo_; }
  TraceWriter& Trace() { return trace_; }
  void Disconnect();
  bool IsConnected() const { return connected_.load(); }
  int PendingRequests() const { return pending_.load(); }

  // BusPort: any thread.
  void Complete(TransferId id, TransferResult result, uint32_t actualLength) override;
  void CallAt(int64_t time, std::function<void()> work) override;

  // The driver's thread.
  NTSTATUS SubmitUrb(PIRP irp, PURB urb);
  // Any thread, from the packet's cancel routine (cancel spin lock already released).
  void CancelRequested(Request* request);

 private:
  // ---- completion thread
  void Start(Request* r);
  void OnCancel(Request* r);
  void OnDeviceComplete(TransferId id, TransferResult result, uint32_t actualLength);
  // Finishes a request block: its USB status goes into the block, the matching packet status into
  // the packet, the trace line out, and the packet back up the stack.
  void Finish(Request* r, USBD_STATUS status);
  void FinishWithStatus(Request* r, USBD_STATUS usbd, NTSTATUS status);
  void CompletePacket(Request* r, USBD_STATUS usbd, NTSTATUS status);
  // Stops the device's part of a request, if any.
  void StopDeviceTransfer(Request* r);
  // Cancels (at the device) and finishes every started request that `match` selects.
  void FinishAll(const std::function<bool(const Request&)>& match, USBD_STATUS usbd, NTSTATUS status);
  void FailAllDisconnected();

  void SubmitControl(Request* r, const SetupPacket& setup, uint8_t* data,
                     std::function<void(TransferResult, uint32_t)> then);
  TransferId BeginTransfer(Request* r, std::function<void(TransferResult, uint32_t)> then);
  int PipeIndexOf(uintptr_t handle) const;
  const Pipe* FindPipe(uintptr_t handle) const;
  uintptr_t NewHandle();

  // Request kinds (urb_control.cpp, urb_configuration.cpp, urb_transfers.cpp).
  void StartGetDescriptor(Request* r);
  void StartVendorOrClass(Request* r);
  void StartControlTransfer(Request* r);
  void StartSelectConfiguration(Request* r);
  void StartSelectInterface(Request* r);
  void StartIsochronous(Request* r);
  void StartBulkOrInterrupt(Request* r);
  void StartAbortPipe(Request* r);
  void StartResetPipe(Request* r);
  void RunControlRequest(Request* r, const SetupPacket& setup, uint8_t* buffer);
  void ConfigureFromLayout(Request* r);
  void SetNextAlternate(Request* r);
  void CommitConfiguration(Request* r);
  void ClosePipesOf(const std::function<bool(const Pipe&)>& match);
  std::vector<uintptr_t> OpenPipes(const AlternateLayout& alternate, PUSBD_INTERFACE_INFORMATION info);
  uint32_t ReservedIsochronousBytes(int exceptInterface) const;

  UsbDevice& device_;
  const BusOptions options_;
  const int64_t attachTime_;
  PDRIVER_OBJECT driverObject_ = nullptr;
  PDEVICE_OBJECT pdo_ = nullptr;
  TraceWriter trace_;                   // own lock
  std::atomic<bool> connected_{true};   // any thread
  std::atomic<int> pending_{0};         // any thread

  std::unordered_map<TransferId, Request*> transfers_;
  std::vector<Request*> active_;  // started and not finished, in starting order
  TransferId nextTransfer_ = 0;
  uintptr_t nextHandle_ = 0;

  // The device's configuration as the bus set it.
  std::optional<ConfigLayout> config_;
  uintptr_t configHandle_ = 0;
  std::map<uint8_t, uint8_t> alternateOf_;  // interface number -> alternate setting in use
  std::map<uint8_t, uintptr_t> interfaceHandle_;
  std::map<uintptr_t, Pipe> pipes_;

  CompletionThread thread_;  // last: it starts in the constructor and stops first
};

}  // namespace host::usb
