// One device of a loaded minidriver and the class's side of every request.
#include "host/stream/device_handle.h"

#include <cstring>

#include "host/stream/master_clock.h"
#include "host/stream/property_rules.h"

namespace host::stream {
namespace {

bool IsDataCommand(SRB_COMMAND command) { return command == SRB_READ_DATA || command == SRB_WRITE_DATA; }

// Decrements a delivered request's time-out counter by one second. The minidriver rewrites the
// counter from its own threads, so both sides use atomic operations. Returns true on reaching 0.
bool CountDown(HW_STREAM_REQUEST_BLOCK& srb) {
  // The exchange reloads `value` when it fails, so a counter the minidriver has just rewritten is
  // counted down from its new value. Going from 2 to 1 returns false and from 1 to 0 returns true;
  // a counter already at 0 stays there and returns false, so an expiry is reported once.
  ULONG value = __atomic_load_n(&srb.TimeoutCounter, __ATOMIC_ACQUIRE);
  while (value != 0) {
    if (__atomic_compare_exchange_n(&srb.TimeoutCounter, &value, value - 1, false, __ATOMIC_ACQ_REL,
                                    __ATOMIC_ACQUIRE))
      return value == 1;
  }
  return false;
}

}  // namespace

// Fills in the device object and the configuration packet that the minidriver works with by
// pointer. They refer to each other and to extension_, so the handle must stay at one address and
// extension_ must keep its size while the device is in use.
DeviceHandle::DeviceHandle(StreamDriver& driver, DeviceStack stack)
    : registration_(driver.Registration()), extension_(driver.Registration().DeviceExtensionSize) {
  classDevice_.Type = 3;  // IO_TYPE_DEVICE
  classDevice_.Size = sizeof(DEVICE_OBJECT);
  classDevice_.DriverObject = driver.Object();
  classDevice_.DeviceExtension = extension_.empty() ? nullptr : extension_.data();
  classDevice_.StackSize = 1;

  config_.SizeOfThisPacket = sizeof(PORT_CONFIGURATION_INFORMATION);
  config_.HwDeviceExtension = classDevice_.DeviceExtension;
  config_.ClassDeviceObject = &classDevice_;
  config_.PhysicalDeviceObject = stack.lowerDevice;
  config_.RealPhysicalDeviceObject = stack.physicalDevice;

  timer_ = std::make_unique<host::HostThread>([this] { TimerLoop(); });
}

// Tear-down goes in order: the minidriver is told to let go, remaining requests are cancelled, the
// timer thread is stopped, and only then are the clocks destroyed.
DeviceHandle::~DeviceHandle() {
  if (initializeSent_ && !uninitialized_) Uninitialize();
  {
    std::lock_guard<std::mutex> lock(host::SchedulerMutex());
    stopTimer_ = true;
    CompleteLeftoversLocked();
    host::NotifyAll();
  }
  // Joined with the mutex released, because TimerLoop has to take it again before it can see
  // stopTimer_ and return.
  timer_->Join();
  timer_.reset();
  for (HANDLE clock : clocks_) DestroyMasterClock(clock);
}

// ---------------------------------------------------------------- the asynchronous core

RequestPtr DeviceHandle::NewRequest(SRB_COMMAND command, Stream* stream) {
  // A non-null `stream` marks the block as a stream request, which Deliver sends to the stream's
  // own routines. The request owns the zeroed per-request extension, so that memory lasts as long
  // as the block.
  auto request = std::make_shared<Request>(&book_, command);
  HW_STREAM_REQUEST_BLOCK& srb = request->Srb();
  srb.HwDeviceExtension = Extension();
  srb.StreamObject = stream != nullptr ? &stream->object : nullptr;
  if (registration_.PerRequestExtensionSize != 0) {
    request->srbExtension.assign(registration_.PerRequestExtensionSize, 0);
    srb.SRBExtension = request->srbExtension.data();
  }
  srb.TimeoutOriginal = kDefaultTimeoutSeconds;
  srb.TimeoutCounter = kDefaultTimeoutSeconds;
  if (stream != nullptr) srb.Flags |= SRB_HW_FLAGS_STREAM_REQUEST;
  if (IsDataCommand(command)) srb.Flags |= SRB_HW_FLAGS_DATA_TRANSFER;
  return request;
}

void DeviceHandle::Deliver(const RequestPtr& request) {
  HW_STREAM_REQUEST_BLOCK& srb = request->Srb();
  PHW_RECEIVE_DEVICE_SRB routine = registration_.HwReceivePacket;
  // OPEN_STREAM and CLOSE_STREAM name a stream object too, but are device requests.
  if ((srb.Flags & SRB_HW_FLAGS_STREAM_REQUEST) != 0 && srb.StreamObject != nullptr)
    routine = IsDataCommand(srb.Command) ? srb.StreamObject->ReceiveDataPacket : srb.StreamObject->ReceiveControlPacket;
  // Tracked before the routine is called, since the minidriver may complete the request before
  // that call returns.
  TrackDelivery(request);
  if (routine == nullptr) {
    // The stream never named its routines: the class has nowhere to send the request.
    std::lock_guard<std::mutex> lock(host::SchedulerMutex());
    CompleteByHostLocked(*request, STATUS_NOT_IMPLEMENTED);
    return;
  }
  routine(&srb);
}

// Asks the minidriver to give a request back; it does not complete the request itself. Requests
// not yet delivered or already done are left alone. The local copy of the pointer keeps the block
// alive through the callback, which runs with the mutex released.
void DeviceHandle::Cancel(const RequestPtr& request) {
  RequestPtr keep = request;
  {
    std::lock_guard<std::mutex> lock(host::SchedulerMutex());
    if (!keep->delivered || keep->done) return;
  }
  if (registration_.HwCancelPacket != nullptr) registration_.HwCancelPacket(&keep->Srb());
}

// Waits, then cancels and waits once more for the same time, so a timeout of 5 seconds can block
// for about 10. After STATUS_IO_TIMEOUT the request is still outstanding, until the minidriver
// completes it or CloseStream, Uninitialize or the destructor answers it.
Result DeviceHandle::Wait(const RequestPtr& request, int64_t timeout) {
  if (!request->WaitUntil(host::Now() + timeout)) {
    Cancel(request);
    if (!request->WaitUntil(host::Now() + timeout)) return Result{STATUS_IO_TIMEOUT, 0};
  }
  return Result{request->Status(), request->BytesTransferred()};
}

Result DeviceHandle::Call(const RequestPtr& request, int64_t timeout) {
  Deliver(request);
  return Wait(request, timeout);
}

void DeviceHandle::TimerLoop() {
  std::unique_lock<std::mutex> lock(host::SchedulerMutex());
  int64_t nextTick = host::Now() + kSecond;
  for (;;) {
    if (host::WaitUntil(lock, nextTick, [this] { return stopTimer_; })) return;
    // Ticks are counted from the first one, not from the moment of waking, so delays do not add
    // up.
    nextTick += kSecond;
    // Holds a reference to each expired request while the mutex is released for the handler, so
    // one completed meanwhile is not destroyed under it.
    std::vector<RequestPtr> expired;
    for (const RequestPtr& request : book_.outstanding)
      if (CountDown(request->Srb())) expired.push_back(request);
    if (expired.empty() || registration_.HwRequestTimeoutHandler == nullptr) continue;
    lock.unlock();
    for (const RequestPtr& request : expired) registration_.HwRequestTimeoutHandler(&request->Srb());
    expired.clear();
    lock.lock();
  }
}

// Answers every outstanding request with a cancellation; the caller holds the scheduler mutex. The
// loop ends because each completion takes the front entry off the list. The orphans_ entry keeps
// the block's memory valid, as the minidriver may still have a pointer to it.
void DeviceHandle::CompleteLeftoversLocked() {
  while (!book_.outstanding.empty()) {
    RequestPtr request = book_.outstanding.front();
    CompleteByHostLocked(*request, STATUS_CANCELLED);  // also unlinks it
    orphans_.push_back(request);
  }
}

int DeviceHandle::ProtocolErrors() const {
  std::lock_guard<std::mutex> lock(host::SchedulerMutex());
  return book_.protocolErrors;
}

size_t DeviceHandle::OutstandingRequests() const {
  std::lock_guard<std::mutex> lock(host::SchedulerMutex());
  return book_.outstanding.size();
}

// ---------------------------------------------------------------- device requests

NTSTATUS DeviceHandle::InitializeDevice() {
  // The minidriver gets a pointer to config_ itself, so what it writes there, such as
  // StreamDescriptorSize, is what Start and GetStreamInfo read afterwards.
  RequestPtr request = NewRequest(SRB_INITIALIZE_DEVICE);
  request->Srb().CommandData.ConfigInfo = &config_;
  // Set before the call, not on success: a minidriver that failed or timed out has still been sent
  // the request and gets its uninitialize from the destructor.
  initializeSent_ = true;
  return Call(request).status;
}

// Reads the descriptor: one header, then a record per stream. A size of 0 takes the one in
// config_. On failure, or with a buffer too small for the header, the earlier stream information
// is kept.
NTSTATUS DeviceHandle::GetStreamInfo(ULONG bufferSize) {
  if (bufferSize == 0) bufferSize = config_.StreamDescriptorSize;
  RequestPtr request = NewRequest(SRB_GET_STREAM_INFO);
  request->payload.assign(bufferSize, 0);
  request->Srb().CommandData.StreamBuffer =
      bufferSize != 0 ? reinterpret_cast<PHW_STREAM_DESCRIPTOR>(request->payload.data()) : nullptr;
  request->Srb().NumberOfBytesToTransfer = bufferSize;
  const Result result = Call(request);
  if (!NT_SUCCESS(result.status) || bufferSize < sizeof(HW_STREAM_HEADER)) return result.status;

  std::memcpy(&streamHeader_, request->payload.data(), sizeof streamHeader_);
  streamInfo_.clear();
  const ULONG stride = streamHeader_.SizeOfHwStreamInformation;
  // The minidriver sets the stride. A record larger than the host's is read in part and stepped
  // over whole; a smaller stride yields no records.
  for (ULONG i = 0; stride >= sizeof(HW_STREAM_INFORMATION) && i < streamHeader_.NumberOfStreams; ++i) {
    const size_t offset = sizeof(HW_STREAM_HEADER) + static_cast<size_t>(i) * stride;
    // Only records that lie wholly in the buffer are taken: with 3 streams announced and room for
    // 2, StreamInfo(2) is null and OpenStream refuses that number.
    if (offset + sizeof(HW_STREAM_INFORMATION) > bufferSize) break;
    HW_STREAM_INFORMATION info;
    std::memcpy(&info, request->payload.data() + offset, sizeof info);
    streamInfo_.push_back(info);
  }
  haveStreamInfo_ = streamHeader_.NumberOfStreams != 0;
  return result.status;
}

// The pointer goes into streamInfo_ and is good until the next successful GetStreamInfo refills
// it.
const HW_STREAM_INFORMATION* DeviceHandle::StreamInfo(ULONG number) const {
  return number < streamInfo_.size() ? &streamInfo_[number] : nullptr;
}

NTSTATUS DeviceHandle::InitializationComplete() { return SimpleDeviceRequest(SRB_INITIALIZATION_COMPLETE); }

// Sends the start-up requests in order and stops at the first failure. With a descriptor size of 0
// no stream information is fetched, so haveStreamInfo_ stays unset and OpenStream does not check
// the stream number.
NTSTATUS DeviceHandle::Start() {
  NTSTATUS status = InitializeDevice();
  if (!NT_SUCCESS(status)) return status;
  if (config_.StreamDescriptorSize != 0) {
    status = GetStreamInfo();
    if (!NT_SUCCESS(status)) return status;
  }
  return InitializationComplete();
}

NTSTATUS DeviceHandle::Uninitialize() {
  RequestPtr request = NewRequest(SRB_UNINITIALIZE_DEVICE);
  const NTSTATUS status = Call(request).status;
  // Set whatever the status, so the destructor does not send a second uninitialize.
  uninitialized_ = true;
  // The minidriver has let go of everything it still held: those callers get a cancellation.
  std::lock_guard<std::mutex> lock(host::SchedulerMutex());
  CompleteLeftoversLocked();
  return status;
}

NTSTATUS DeviceHandle::SurpriseRemoval() {
  const NTSTATUS status = SimpleDeviceRequest(SRB_SURPRISE_REMOVAL);
  // The device is gone: nothing the streams still wait for will come.
  std::vector<Stream*> streams;
  {
    std::lock_guard<std::mutex> lock(host::SchedulerMutex());
    // Pointers are copied out because CancelStreamRequests locks the same non-recursive mutex.
    // They stay valid, since streams_ keeps its entries even after a close.
    for (auto& stream : streams_) streams.push_back(stream.get());
  }
  for (Stream* stream : streams) CancelStreamRequests(stream);
  return status;
}

NTSTATUS DeviceHandle::ChangePowerState(DEVICE_POWER_STATE state) {
  RequestPtr request = NewRequest(SRB_CHANGE_POWER_STATE);
  request->Srb().CommandData.DeviceState = state;
  return Call(request).status;
}

NTSTATUS DeviceHandle::SimpleDeviceRequest(SRB_COMMAND command) { return Call(NewRequest(command)).status; }

Result DeviceHandle::DeviceProperty(PropertyCall& call) { return PropertyRequest(nullptr, call); }

// Copies the range into the request, because a request that times out can outlive this call and
// the caller's buffer. `output` receives the full outputSize bytes whatever the status; the
// result's byte count tells how many were reported as transferred.
Result DeviceHandle::DataIntersection(ULONG streamNumber, const void* range, ULONG rangeSize,
                                      std::vector<uint8_t>& output, ULONG outputSize) {
  RequestPtr request = NewRequest(SRB_GET_DATA_INTERSECTION);
  request->dataRange.assign(static_cast<const uint8_t*>(range), static_cast<const uint8_t*>(range) + rangeSize);
  request->payload.assign(outputSize, 0);
  request->intersectInfo.StreamNumber = streamNumber;
  request->intersectInfo.DataRange = reinterpret_cast<PKSDATARANGE>(request->dataRange.data());
  request->intersectInfo.DataFormatBuffer = outputSize != 0 ? request->payload.data() : nullptr;
  request->intersectInfo.SizeOfDataFormatBuffer = outputSize;
  request->Srb().CommandData.IntersectInfo = &request->intersectInfo;
  request->Srb().NumberOfBytesToTransfer = outputSize;
  const Result result = Call(request);
  output = request->payload;
  return result;
}

// Checks a call against the property sets the minidriver declared, for the device or for the
// stream, and sends it on only when that check passes. Basic support is answered here from the
// declared item. A stream without stored information has no sets to match against.
Result DeviceHandle::PropertyRequest(Stream* stream, PropertyCall& call) {
  const KSPROPERTY_SET* sets = nullptr;
  ULONG setCount = 0;
  if (stream == nullptr) {
    sets = streamHeader_.DevicePropertiesArray;
    setCount = streamHeader_.NumDevPropArrayEntries;
  } else if (const HW_STREAM_INFORMATION* info = StreamInfo(stream->number)) {
    sets = info->StreamPropertiesArray;
    setCount = info->NumStreamPropArrayEntries;
  }

  if (call.property.size() < sizeof(KSPROPERTY)) call.property.resize(sizeof(KSPROPERTY));
  KSPROPERTY property{};
  property.Set = call.set;
  property.Id = call.id;
  property.Flags = call.flags;
  std::memcpy(call.property.data(), &property, sizeof property);

  const PropertyLookup lookup =
      CheckProperty(sets, setCount, call.set, call.id, call.flags, static_cast<ULONG>(call.property.size()),
                    static_cast<ULONG>(call.data.size()));
  if (!NT_SUCCESS(lookup.status) || lookup.status == STATUS_BUFFER_OVERFLOW) return Result{lookup.status, lookup.bytes};
  if (call.flags == KSPROPERTY_TYPE_BASICSUPPORT) {
    Result result;
    result.status = AnswerBasicSupport(*lookup.item, call.data, &result.bytes);
    return result;
  }

  const bool get = call.flags == KSPROPERTY_TYPE_GET;
  const SRB_COMMAND command = stream == nullptr ? (get ? SRB_GET_DEVICE_PROPERTY : SRB_SET_DEVICE_PROPERTY)
                                                : (get ? SRB_GET_STREAM_PROPERTY : SRB_SET_STREAM_PROPERTY);
  RequestPtr request = NewRequest(command, stream);
  // Both buffers are copies owned by the request, so a late minidriver does not write into the
  // caller's vectors.
  request->propertyInput = call.property;
  request->payload = call.data;
  STREAM_PROPERTY_DESCRIPTOR& descriptor = request->propertyDescriptor;
  descriptor.Property = reinterpret_cast<PKSPROPERTY>(request->propertyInput.data());
  descriptor.PropertySetID = lookup.setIndex;
  descriptor.PropertyInfo = request->payload.empty() ? nullptr : request->payload.data();
  descriptor.PropertyInputSize = static_cast<ULONG>(request->propertyInput.size());
  descriptor.PropertyOutputSize = static_cast<ULONG>(request->payload.size());
  request->Srb().CommandData.PropertyInfo = &descriptor;
  const Result result = Call(request);
  // A get hands back the whole buffer at the size passed in, even on failure.
  if (get) call.data = request->payload;
  return result;
}

// ---------------------------------------------------------------- streams

NTSTATUS DeviceHandle::OpenStream(ULONG number, const void* format, ULONG size, Stream** opened) {
  *opened = nullptr;
  // With a descriptor in hand the class offers only the streams it names, each as often as allowed.
  if (haveStreamInfo_) {
    const HW_STREAM_INFORMATION* info = StreamInfo(number);
    if (info == nullptr) return STATUS_INVALID_PARAMETER;
  }
  auto stream = std::make_unique<Stream>();
  stream->number = number;
  stream->object.SizeOfThisPacket = sizeof(HW_STREAM_OBJECT);
  stream->object.StreamNumber = number;
  stream->object.HwDeviceExtension = Extension();
  if (registration_.PerStreamExtensionSize != 0) {
    stream->extension.assign(registration_.PerStreamExtensionSize, 0);
    stream->object.HwStreamExtension = stream->extension.data();
  }
  Stream* raw = stream.get();
  {
    // The stream object stays until the device goes: the minidriver may keep pointers to it.
    std::lock_guard<std::mutex> lock(host::SchedulerMutex());
    streams_.push_back(std::move(stream));
  }

  // Made without the stream, so it goes to the device routine; the stream's own routines may not
  // be named until this request is handled.
  RequestPtr request = NewRequest(SRB_OPEN_STREAM);
  request->Srb().StreamObject = &raw->object;
  if (format != nullptr && size != 0)
    request->payload.assign(static_cast<const uint8_t*>(format), static_cast<const uint8_t*>(format) + size);
  request->Srb().CommandData.OpenFormat =
      request->payload.empty() ? nullptr : reinterpret_cast<PKSDATAFORMAT>(request->payload.data());
  const NTSTATUS status = Call(request).status;
  // After a failed open the Stream stays in streams_ with `open` false, and the caller gets null.
  if (NT_SUCCESS(status)) {
    raw->open = true;
    *opened = raw;
  }
  return status;
}

// The matching requests are collected under the mutex and cancelled without it, since Cancel locks
// it itself.
void DeviceHandle::CancelStreamRequests(Stream* stream) {
  std::vector<RequestPtr> pending;
  {
    std::lock_guard<std::mutex> lock(host::SchedulerMutex());
    for (const RequestPtr& request : book_.outstanding)
      if (request->Srb().StreamObject == &stream->object) pending.push_back(request);
  }
  for (const RequestPtr& request : pending) Cancel(request);
}

// Cancels what the stream has outstanding, waits up to kDefaultCallWait for the minidriver to
// return it, answers the rest itself, and only then sends the close. A failed close leaves `open`
// as it was.
NTSTATUS DeviceHandle::CloseStream(Stream* stream) {
  CancelStreamRequests(stream);
  {
    std::unique_lock<std::mutex> lock(host::SchedulerMutex());
    auto streamIdle = [this, stream] {
      for (const RequestPtr& request : book_.outstanding)
        if (request->Srb().StreamObject == &stream->object) return false;
      return true;
    };
    if (!host::WaitUntil(lock, host::Now() + kDefaultCallWait, streamIdle)) {
      // The minidriver sits on a cancelled request: its caller is answered, the block stays alive.
      for (auto it = book_.outstanding.begin(); it != book_.outstanding.end();) {
        // The iterator steps on first, because the completion removes the entry it pointed to.
        RequestPtr request = *it++;
        if (request->Srb().StreamObject != &stream->object) continue;
        CompleteByHostLocked(*request, STATUS_CANCELLED);
        orphans_.push_back(request);
      }
    }
  }
  RequestPtr request = NewRequest(SRB_CLOSE_STREAM);
  request->Srb().StreamObject = &stream->object;
  const NTSTATUS status = Call(request).status;
  if (NT_SUCCESS(status)) stream->open = false;
  return status;
}

NTSTATUS DeviceHandle::SetState(Stream* stream, KSSTATE state) {
  RequestPtr request = NewRequest(SRB_SET_STREAM_STATE, stream);
  request->Srb().CommandData.StreamState = state;
  return Call(request).status;
}

// `*state` is copied from the block whatever the status, so check the result before using it.
Result DeviceHandle::GetState(Stream* stream, KSSTATE* state) {
  RequestPtr request = NewRequest(SRB_GET_STREAM_STATE, stream);
  const Result result = Call(request);
  *state = request->Srb().CommandData.StreamState;
  return result;
}

Result DeviceHandle::StreamProperty(Stream* stream, PropertyCall& call) { return PropertyRequest(stream, call); }

NTSTATUS DeviceHandle::SimpleStreamRequest(Stream* stream, SRB_COMMAND command) {
  return Call(NewRequest(command, stream)).status;
}

// Builds a read but does not send it. The headers lie in one zeroed array, headerStride apart, and
// each points to its own frame buffer. With 16 media-specific bytes, 3 buffers take 3 *
// (sizeof(KSSTREAM_HEADER) + 16) bytes of headers.
RequestPtr DeviceHandle::NewRead(Stream* stream, ULONG frameExtent, ULONG bufferCount) {
  RequestPtr request = NewRequest(SRB_READ_DATA, stream);
  const ULONG mediaSpecific = stream->object.StreamHeaderMediaSpecific;
  request->headerStride = static_cast<ULONG>(sizeof(KSSTREAM_HEADER)) + mediaSpecific;
  request->headers.assign(static_cast<size_t>(request->headerStride) * bufferCount, 0);
  request->frames.resize(bufferCount);
  request->Srb().NumberOfBuffers = bufferCount;
  for (ULONG i = 0; i < bufferCount; ++i) {
    request->frames[i].assign(frameExtent, 0);
    PKSSTREAM_HEADER header = request->Header(i);
    header->Size = request->headerStride;
    header->FrameExtent = frameExtent;
    header->Data = request->frames[i].empty() ? nullptr : request->frames[i].data();
    if (PKS_FRAME_INFO info = request->FrameInfo(i)) info->ExtendedHeaderSize = mediaSpecific;
  }
  request->Srb().CommandData.DataBufferArray =
      bufferCount != 0 ? reinterpret_cast<PKSSTREAM_HEADER>(request->headers.data()) : nullptr;
  // Capacity of all frames together: 3 buffers of 4096 bytes give 12288.
  request->Srb().NumberOfBytesToTransfer = frameExtent * bufferCount;
  return request;
}

Result DeviceHandle::Read(Stream* stream, const RequestPtr& read, int64_t timeout) { return Call(read, timeout); }

// ---------------------------------------------------------------- master clock

HANDLE DeviceHandle::CreateMasterClock(int64_t streamTimeNow) {
  // Qualified in full, because the plain name would find this member function.
  HANDLE clock = ::host::stream::CreateMasterClock(streamTimeNow);
  std::lock_guard<std::mutex> lock(host::SchedulerMutex());
  // The device owns the clock from here on: CloseMasterClock only sends a request to the
  // minidriver, and the handle lives until the destructor destroys it.
  clocks_.push_back(clock);
  return clock;
}

NTSTATUS DeviceHandle::SetMasterClock(Stream* stream, HANDLE clock, SRB_COMMAND command) {
  RequestPtr request = NewRequest(command, stream);
  request->Srb().CommandData.MasterClockHandle = clock;
  return Call(request).status;
}

NTSTATUS DeviceHandle::CloseMasterClock(Stream* stream) { return SimpleStreamRequest(stream, SRB_CLOSE_MASTER_CLOCK); }

}  // namespace host::stream
