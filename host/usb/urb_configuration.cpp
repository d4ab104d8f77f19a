// Selecting the configuration and alternate settings: the bus reads the device's own configuration
// descriptor, sets the device's state with standard requests and opens the pipes, filling the
// interface information records of the request block as the USB stack does.
#include <cstddef>
#include <set>

#include "driver/platform/usb.h"
#include "host/usb/bus_core.h"
#include "host/usb/usbd_status.h"

namespace host::usb {
namespace {

// These offsets stop short of the trailing record that each structure declares as its last member.
// Using sizeof instead would count one interface or one pipe that may not be there, and would
// refuse valid short blocks.
constexpr size_t kSelectConfigurationFixed = offsetof(struct _URB_SELECT_CONFIGURATION, Interface);
constexpr size_t kSelectInterfaceFixed = offsetof(struct _URB_SELECT_INTERFACE, Interface);
constexpr size_t kInterfaceInfoFixed = offsetof(USBD_INTERFACE_INFORMATION, Pipes);

// Values of bmRequestType: bit 7 is the direction, bits 6..5 are zero for a standard request, and
// the low bits name the recipient, 0 for the device and 1 for an interface.
constexpr uint8_t kStandardToDevice = 0x00;
constexpr uint8_t kStandardToInterface = 0x01;
constexpr uint8_t kStandardFromDevice = 0x80;

// Only the low two bits of bmAttributes give the transfer type; the mask drops the rest. An
// attribute byte of 0x05 masks to 1 and is isochronous. The default case is reached by 0, control.
USBD_PIPE_TYPE PipeTypeOf(uint8_t attributes) {
  switch (attributes & USB_ENDPOINT_TYPE_MASK) {
    case USB_ENDPOINT_TYPE_ISOCHRONOUS:
      return UsbdPipeTypeIsochronous;
    case USB_ENDPOINT_TYPE_BULK:
      return UsbdPipeTypeBulk;
    case USB_ENDPOINT_TYPE_INTERRUPT:
      return UsbdPipeTypeInterrupt;
    default:
      return UsbdPipeTypeControl;
  }
}

SetupPacket GetConfigurationDescriptor(uint16_t length) {
  SetupPacket s;
  s.bmRequestType = kStandardFromDevice;
  s.bRequest = USB_REQUEST_GET_DESCRIPTOR;
  // The descriptor type goes in the high byte and the index in the low one, so this is 0x0200.
  s.wValue = USB_CONFIGURATION_DESCRIPTOR_TYPE << 8;  // index 0: the camera has one configuration
  s.wLength = length;
  return s;
}

// wLength stays 0, so the request has no data stage and callers pass a null buffer.
SetupPacket SetConfiguration(uint8_t value) {
  SetupPacket s;
  s.bmRequestType = kStandardToDevice;
  s.bRequest = USB_REQUEST_SET_CONFIGURATION;
  s.wValue = value;
  return s;
}

// The alternate setting travels in wValue and the interface number in wIndex, the reverse of the
// parameter order here.
SetupPacket SetInterface(uint8_t interfaceNumber, uint8_t alternateSetting) {
  SetupPacket s;
  s.bmRequestType = kStandardToInterface;
  s.bRequest = USB_REQUEST_SET_INTERFACE;
  s.wValue = alternateSetting;
  s.wIndex = interfaceNumber;
  return s;
}

// The interface records of a select-configuration block, each checked to lie inside the block.
// Empty with `status` set when one does not.
std::vector<PUSBD_INTERFACE_INFORMATION> InterfaceRecords(PURB urb, size_t count, USBD_STATUS& status) {
  // The returned pointers point into the request block itself, so they are good only as long as
  // the block is, and writing through them fills in the caller's answer.
  std::vector<PUSBD_INTERFACE_INFORMATION> records;
  const size_t total = urb->UrbHeader.Length;
  size_t offset = kSelectConfigurationFixed;
  for (size_t i = 0; i < count; ++i) {
    // The first test keeps the unsigned subtraction in the second from wrapping to a huge value.
    if (total < offset || total - offset < kInterfaceInfoFixed) {
      status = USBD_STATUS_BUFFER_TOO_SMALL;
      return {};
    }
    auto* info = reinterpret_cast<PUSBD_INTERFACE_INFORMATION>(reinterpret_cast<uint8_t*>(urb) + offset);
    // Length is the caller's number and is also the step to the next record. The lower bound keeps
    // the walk moving forward and the fixed fields readable; the upper bound keeps it inside the
    // block. With total 100 and offset 60, a Length of 41 is refused.
    if (info->Length < kInterfaceInfoFixed || info->Length > total - offset) {
      status = USBD_STATUS_BUFFER_TOO_SMALL;
      return {};
    }
    records.push_back(info);
    offset += info->Length;
  }
  // A count of zero also ends here, so an empty result alone does not mean failure; callers look
  // at the status.
  status = USBD_STATUS_SUCCESS;
  return records;
}

// Whether a record has room for the pipes of `alternate`.
bool HasRoomFor(PUSBD_INTERFACE_INFORMATION info, const AlternateLayout& alternate) {
  // A longer record is accepted, as OpenPipes writes just one pipe record per endpoint.
  return info->Length >= GET_USBD_INTERFACE_SIZE(alternate.endpoints.size());
}

}  // namespace

// Works as a chain of completions: read the descriptor header, read the whole descriptor, then
// ConfigureFromLayout, SetNextAlternate and CommitConfiguration. A step that fails finishes the
// request there and the later ones do not run. The bus's own configuration state changes only in
// the last step.
void BusCore::StartSelectConfiguration(Request* r) {
  if (r->urb->UrbHeader.Length < kSelectConfigurationFixed) return Finish(r, USBD_STATUS_INVALID_PARAMETER);
  auto& sc = r->urb->UrbSelectConfiguration;

  if (sc.ConfigurationDescriptor == nullptr) {
    // Unconfigure: configuration value 0 puts the device back in the addressed state.
    SubmitControl(r, SetConfiguration(0), nullptr, [this, r](TransferResult result, uint32_t) {
      // If the device refuses, the current configuration, its pipes and its handles stay as they
      // were.
      if (result != TransferResult::Ok) return Finish(r, UsbdStatusOf(result));
      // An accepted unconfigure makes every pipe meaningless, so their transfers are cancelled
      // before the layout and the handles are dropped.
      ClosePipesOf([](const Pipe&) { return true; });
      config_.reset();
      configHandle_ = 0;
      alternateOf_.clear();
      interfaceHandle_.clear();
      r->urb->UrbSelectConfiguration.ConfigurationHandle = nullptr;
      Finish(r, USBD_STATUS_SUCCESS);
    });
    return;
  }

  // The stack does not trust the caller's copy for the endpoints: it reads the descriptor itself,
  // the header first for the total length, then all of it.
  r->scratch.assign(sizeof(USB_CONFIGURATION_DESCRIPTOR), 0);
  // The buffer is held by the request rather than by this function, because the device fills it
  // after this function may have returned.
  SubmitControl(r, GetConfigurationDescriptor(sizeof(USB_CONFIGURATION_DESCRIPTOR)), r->scratch.data(),
                [this, r](TransferResult result, uint32_t actual) {
                  if (result != TransferResult::Ok) return Finish(r, UsbdStatusOf(result));
                  const auto& h = r->scratch;
                  // wTotalLength is little-endian at bytes 2 and 3: 0x09 followed by 0x02 gives
                  // 0x0209, or 521 bytes.
                  const uint16_t total = static_cast<uint16_t>(h[2] | h[3] << 8);
                  // A short answer leaves zeros in the buffer, and a total smaller than the header
                  // could not even hold the header, so both are refused before the second read.
                  if (actual < sizeof(USB_CONFIGURATION_DESCRIPTOR) || h[1] != USB_CONFIGURATION_DESCRIPTOR_TYPE ||
                      total < sizeof(USB_CONFIGURATION_DESCRIPTOR))
                    return Finish(r, USBD_STATUS_INAVLID_CONFIGURATION_DESCRIPTOR);
                  // The total was copied out first, since this overwrites the bytes that h refers
                  // to.
                  r->scratch.assign(total, 0);
                  SubmitControl(r, GetConfigurationDescriptor(total), r->scratch.data(),
                                [this, r](TransferResult result2, uint32_t actual2) {
                                  if (result2 != TransferResult::Ok) return Finish(r, UsbdStatusOf(result2));
                                  // Only the bytes the device delivered are parsed, never more
                                  // than the buffer holds, so the zero filling of a short read is
                                  // not taken for descriptors.
                                  const size_t got = actual2 < r->scratch.size() ? actual2 : r->scratch.size();
                                  r->layout = ParseConfigLayout(r->scratch.data(), got);
                                  if (!r->layout) return Finish(r, USBD_STATUS_INAVLID_CONFIGURATION_DESCRIPTOR);
                                  ConfigureFromLayout(r);
                                });
                });
}

// Checks every requested interface against the device's own layout before anything is sent, so a
// bad record or too little bandwidth is reported without disturbing the device or the open pipes.
void BusCore::ConfigureFromLayout(Request* r) {
  auto& sc = r->urb->UrbSelectConfiguration;
  // The caller's descriptor says how many interface records follow and which configuration to set.
  const uint8_t count = sc.ConfigurationDescriptor->bNumInterfaces;
  const uint8_t value = sc.ConfigurationDescriptor->bConfigurationValue;
  USBD_STATUS status;
  const auto records = InterfaceRecords(r->urb, count, status);
  if (!USBD_SUCCESS(status)) return Finish(r, status);

  uint32_t isochronous = 0;
  r->alternatesToSet.clear();
  for (PUSBD_INTERFACE_INFORMATION info : records) {
    const AlternateLayout* alternate = r->layout->Find(info->InterfaceNumber, info->AlternateSetting);
    if (alternate == nullptr) return Finish(r, USBD_STATUS_INTERFACE_NOT_FOUND);
    if (!HasRoomFor(info, *alternate)) return Finish(r, USBD_STATUS_BUFFER_TOO_SMALL);
    // The limit applies to all the chosen settings together, so it is tested after the loop. With
    // a limit of 3000, records needing 2000 and 1200 bytes fail although each fits alone.
    isochronous += alternate->IsochronousBytesPerFrame();
    // SET_CONFIGURATION puts each interface at alternate setting 0, so only the others need a
    // SET_INTERFACE of their own.
    if (info->AlternateSetting != 0) r->alternatesToSet.emplace_back(info->InterfaceNumber, info->AlternateSetting);
  }
  if (isochronous > options_.isochronousBytesPerFrame) return Finish(r, USBD_STATUS_NO_BANDWIDTH);

  SubmitControl(r, SetConfiguration(value), nullptr, [this, r](TransferResult result, uint32_t) {
    if (result != TransferResult::Ok) return Finish(r, USBD_STATUS_SET_CONFIG_FAILED);
    SetNextAlternate(r);
  });
}

// Sends one SET_INTERFACE at a time; each completion calls back here for the next, and an empty
// list leads to the commit. A refusal ends the chain before CommitConfiguration.
void BusCore::SetNextAlternate(Request* r) {
  if (r->alternatesToSet.empty()) return CommitConfiguration(r);
  // The pair is copied, not referenced, because the erase below destroys the front element.
  const auto [interfaceNumber, alternate] = r->alternatesToSet.front();
  r->alternatesToSet.erase(r->alternatesToSet.begin());
  SubmitControl(r, SetInterface(interfaceNumber, alternate), nullptr, [this, r](TransferResult result, uint32_t) {
    if (result != TransferResult::Ok) return Finish(r, UsbdStatusOf(result));
    SetNextAlternate(r);
  });
}

// Runs once the device has accepted the configuration and all alternate settings. The old pipes
// are closed first, then the layout and handles are replaced, and last the caller's records are
// filled.
void BusCore::CommitConfiguration(Request* r) {
  auto& sc = r->urb->UrbSelectConfiguration;
  ClosePipesOf([](const Pipe&) { return true; });
  // The layout passes from the request to the bus, so the lookups below must go through config_.
  config_ = std::move(r->layout);
  r->layout.reset();
  // StartSelectInterface compares the caller's handle with this one, which ties later requests to
  // the present configuration.
  configHandle_ = NewHandle();
  alternateOf_.clear();
  interfaceHandle_.clear();

  USBD_STATUS status;
  // The records are found again by walking the block, since the request does not keep the earlier
  // pointers.
  const auto records = InterfaceRecords(r->urb, sc.ConfigurationDescriptor->bNumInterfaces, status);
  for (PUSBD_INTERFACE_INFORMATION info : records) {
    const AlternateLayout* alternate = config_->Find(info->InterfaceNumber, info->AlternateSetting);
    alternateOf_[info->InterfaceNumber] = info->AlternateSetting;
    interfaceHandle_[info->InterfaceNumber] = NewHandle();
    info->Class = alternate->interfaceClass;
    info->SubClass = alternate->interfaceSubClass;
    info->Protocol = alternate->interfaceProtocol;
    info->InterfaceHandle = reinterpret_cast<USBD_INTERFACE_HANDLE>(interfaceHandle_[info->InterfaceNumber]);
    OpenPipes(*alternate, info);
  }
  sc.ConfigurationHandle = reinterpret_cast<USBD_CONFIGURATION_HANDLE>(configHandle_);
  Finish(r, USBD_STATUS_SUCCESS);
}

// Changes one interface within the current configuration. All checks come before the device is
// asked, and the bus state and the caller's record change only after it has accepted.
void BusCore::StartSelectInterface(Request* r) {
  PURB urb = r->urb;
  const size_t total = urb->UrbHeader.Length;
  // This also guarantees that the subtraction in the next length check cannot wrap.
  if (total < kSelectInterfaceFixed + kInterfaceInfoFixed) return Finish(r, USBD_STATUS_BUFFER_TOO_SMALL);
  auto& si = urb->UrbSelectInterface;
  PUSBD_INTERFACE_INFORMATION info = &si.Interface;
  if (info->Length < kInterfaceInfoFixed || info->Length > total - kSelectInterfaceFixed)
    return Finish(r, USBD_STATUS_BUFFER_TOO_SMALL);
  if (!config_ || reinterpret_cast<uintptr_t>(si.ConfigurationHandle) != configHandle_)
    return Finish(r, USBD_STATUS_INVALID_PARAMETER);
  const uint8_t interfaceNumber = info->InterfaceNumber;
  const uint8_t alternateSetting = info->AlternateSetting;
  const AlternateLayout* alternate = config_->Find(interfaceNumber, alternateSetting);
  if (alternate == nullptr) return Finish(r, USBD_STATUS_INTERFACE_NOT_FOUND);
  if (!HasRoomFor(info, *alternate)) return Finish(r, USBD_STATUS_BUFFER_TOO_SMALL);
  // The interface's present setting is left out of the sum because the new one replaces it. If the
  // others reserve 500 bytes and the new setting needs 600, 1100 is compared with the limit.
  if (ReservedIsochronousBytes(interfaceNumber) + alternate->IsochronousBytesPerFrame() >
      options_.isochronousBytesPerFrame)
    return Finish(r, USBD_STATUS_NO_BANDWIDTH);

  // Transfers cannot continue across a change of setting; the old pipes stay open until the device
  // has accepted the new one.
  std::set<uintptr_t> old;
  for (const auto& [handle, pipe] : pipes_)
    if (pipe.interfaceNumber == interfaceNumber) old.insert(handle);
  FinishAll([&old](const Request& q) { return q.pipe != 0 && old.count(q.pipe) != 0; }, USBD_STATUS_CANCELED,
            STATUS_CANCELLED);

  SubmitControl(r, SetInterface(interfaceNumber, alternateSetting), nullptr,
                [this, r, interfaceNumber, alternateSetting](TransferResult result, uint32_t) {
                  if (result != TransferResult::Ok) return Finish(r, UsbdStatusOf(result));
                  // The configuration may have changed while the device answered.
                  const AlternateLayout* chosen = config_ ? config_->Find(interfaceNumber, alternateSetting) : nullptr;
                  PUSBD_INTERFACE_INFORMATION out = &r->urb->UrbSelectInterface.Interface;
                  if (chosen == nullptr) return Finish(r, USBD_STATUS_INTERFACE_NOT_FOUND);
                  // Room is checked again because the layout found now may not be the one checked
                  // before the request went out.
                  if (!HasRoomFor(out, *chosen)) return Finish(r, USBD_STATUS_BUFFER_TOO_SMALL);
                  // The old pipes were open while the device answered, so this also cancels
                  // transfers started on them in the meantime.
                  ClosePipesOf([interfaceNumber](const Pipe& p) { return p.interfaceNumber == interfaceNumber; });
                  alternateOf_[interfaceNumber] = alternateSetting;
                  // An interface keeps its handle across changes of setting. The lookup inserts 0
                  // for an interface without one, and only then is a new handle made.
                  uintptr_t& handle = interfaceHandle_[interfaceNumber];
                  if (handle == 0) handle = NewHandle();
                  out->Class = chosen->interfaceClass;
                  out->SubClass = chosen->interfaceSubClass;
                  out->Protocol = chosen->interfaceProtocol;
                  out->InterfaceHandle = reinterpret_cast<USBD_INTERFACE_HANDLE>(handle);
                  OpenPipes(*chosen, out);
                  Finish(r, USBD_STATUS_SUCCESS);
                });
}

// Registers one pipe per endpoint and writes its record at the same index. Callers must have
// checked HasRoomFor first, since nothing here looks at the record's length.
std::vector<uintptr_t> BusCore::OpenPipes(const AlternateLayout& alternate, PUSBD_INTERFACE_INFORMATION info) {
  std::vector<uintptr_t> handles;
  info->NumberOfPipes = static_cast<ULONG>(alternate.endpoints.size());
  PUSBD_PIPE_INFORMATION out = info->Pipes;  // NumberOfPipes records, past the declared one
  for (size_t i = 0; i < alternate.endpoints.size(); ++i) {
    const EndpointLayout& e = alternate.endpoints[i];
    Pipe pipe;
    pipe.interfaceNumber = alternate.interfaceNumber;
    pipe.index = static_cast<uint8_t>(i);
    pipe.endpoint = e.address;
    pipe.type = PipeTypeOf(e.attributes);
    pipe.maxPacketSize = e.maxPacketSize;
    pipe.interval = e.interval;
    const uintptr_t handle = NewHandle();
    pipes_[handle] = pipe;
    handles.push_back(handle);
    // The caller's maximum transfer size and pipe flags stay as given.
    out[i].MaximumPacketSize = pipe.maxPacketSize;
    out[i].EndpointAddress = pipe.endpoint;
    out[i].Interval = pipe.interval;
    out[i].PipeType = pipe.type;
    out[i].PipeHandle = reinterpret_cast<USBD_PIPE_HANDLE>(handle);
  }
  return handles;
}

// Collects the handles first, so that pipes_ is not changed while it is being walked, then cancels
// the requests on those pipes, and erases the pipes last. Requests with pipe 0 are not tied to a
// pipe and are left alone.
void BusCore::ClosePipesOf(const std::function<bool(const Pipe&)>& match) {
  std::set<uintptr_t> closing;
  for (const auto& [handle, pipe] : pipes_)
    if (match(pipe)) closing.insert(handle);
  FinishAll([&closing](const Request& q) { return q.pipe != 0 && closing.count(q.pipe) != 0; }, USBD_STATUS_CANCELED,
            STATUS_CANCELLED);
  for (uintptr_t handle : closing) pipes_.erase(handle);
}

// Sums the per-frame bytes of the settings recorded in alternateOf_, except for one interface.
// Without a configuration the sum is 0, and a setting the layout does not have adds nothing.
uint32_t BusCore::ReservedIsochronousBytes(int exceptInterface) const {
  uint32_t total = 0;
  if (!config_) return 0;
  for (const auto& [interfaceNumber, alternateSetting] : alternateOf_) {
    if (interfaceNumber == exceptInterface) continue;
    if (const AlternateLayout* a = config_->Find(interfaceNumber, alternateSetting)) total += a->IsochronousBytesPerFrame();
  }
  return total;
}

}  // namespace host::usb
