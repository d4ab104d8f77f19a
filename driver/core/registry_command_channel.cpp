// The registry command channel: its thread, the six commands and the "Data" exchange. Every step
// runs on the channel's own thread; the worker does not touch the sensor bus meanwhile because
// video reads are refused while the service mode is on.
#include "driver/core/registry_command_channel.h"

#include "driver/core/config_memory_access.h"

namespace {

constexpr ULONG kStatusPreset = 3;     // "CMDStatus" when it cannot be read: no request
constexpr ULONG kCommandPreset = 255;  // "CMD" before it is read
constexpr LONGLONG kStopPollInterval = 200'000;  // 20 ms

// The defect list from address 8 on, as 16-bit words ending in 0xFF 0xFF.
constexpr UCHAR kListStart = 8;
constexpr UCHAR kListEnd = 0xFF;
constexpr ULONG kWordBytes = 2;
// The identification bytes at addresses 4..7.
constexpr UCHAR kIdStart = 4;
constexpr ULONG kIdBytes = 4;

constexpr ULONG kPayloadCapacity = kCommandDataBytes - kCommandHeaderBytes;  // 508

// A required DWORD: another type, or a DWORD of another size, counts as missing.
constexpr ULONG kDwordTypeCheck = static_cast<ULONG>(REG_DWORD) << RTL_QUERY_REGISTRY_TYPECHECK_SHIFT;

PCWSTR SettingsKey(RegistryCommandChannel* channel) { return channel->settingsPath.Buffer; }

NTSTATUS QueryDword(RegistryCommandChannel* channel, PCWSTR name, ULONG* value) {
  RTL_QUERY_REGISTRY_TABLE& entry = channel->query[0];
  entry.QueryRoutine = nullptr;
  entry.Flags = RTL_QUERY_REGISTRY_DIRECT | RTL_QUERY_REGISTRY_REQUIRED | RTL_QUERY_REGISTRY_TYPECHECK;
  entry.Name = const_cast<PWSTR>(name);
  entry.EntryContext = value;
  entry.DefaultType = kDwordTypeCheck;
  entry.DefaultData = nullptr;
  entry.DefaultLength = 0;
  return RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE, SettingsKey(channel), channel->query, nullptr, nullptr);
}

NTSTATUS WriteDword(RegistryCommandChannel* channel, PCWSTR name, ULONG value) {
  return RtlWriteRegistryValue(RTL_REGISTRY_ABSOLUTE, SettingsKey(channel), name, REG_DWORD, &value, sizeof(value));
}

// "Data" is the client's input of any length and content: it is taken only when it is binary and
// fits the buffer, and the buffer records how much of it arrived.
NTSTATUS TakeData(PWSTR, ULONG valueType, PVOID valueData, ULONG valueLength, PVOID, PVOID entryContext) {
  auto* data = static_cast<RegistryCommandChannel::DataBuffer*>(entryContext);
  if (valueType != REG_BINARY) return STATUS_OBJECT_TYPE_MISMATCH;
  if (valueLength > kCommandDataBytes) return STATUS_BUFFER_TOO_SMALL;
  if (valueLength > 0 && valueData == nullptr) return STATUS_INVALID_PARAMETER;
  const UCHAR* bytes = static_cast<const UCHAR*>(valueData);
  for (ULONG i = 0; i < valueLength; ++i) data->bytes[i] = bytes[i];
  data->length = valueLength;
  data->type = valueType;
  return STATUS_SUCCESS;
}

// Reads "Data" into the (cleared) buffer. The commands that take input need at least its header.
bool ReadData(RegistryCommandChannel* channel) {
  RTL_QUERY_REGISTRY_TABLE& entry = channel->query[0];
  entry.QueryRoutine = TakeData;
  entry.Flags = RTL_QUERY_REGISTRY_REQUIRED;
  entry.Name = const_cast<PWSTR>(ORB_WIDE("Data"));
  entry.EntryContext = &channel->data;
  entry.DefaultType = REG_NONE;
  entry.DefaultData = nullptr;
  entry.DefaultLength = 0;
  const NTSTATUS status =
      RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE, SettingsKey(channel), channel->query, nullptr, nullptr);
  return NT_SUCCESS(status) && channel->data.length >= kCommandHeaderBytes;
}

bool WriteData(RegistryCommandChannel* channel, ULONG payloadLength) {
  const NTSTATUS status = RtlWriteRegistryValue(RTL_REGISTRY_ABSOLUTE, SettingsKey(channel), ORB_WIDE("Data"),
                                                REG_BINARY, channel->data.bytes, kCommandHeaderBytes + payloadLength);
  return NT_SUCCESS(status);
}

ULONG PayloadLength(const RegistryCommandChannel* channel) { return channel->data.length - kCommandHeaderBytes; }
UCHAR HeaderAddress(const RegistryCommandChannel* channel) { return channel->data.bytes[0]; }
ULONG HeaderCount(const RegistryCommandChannel* channel) {
  return channel->data.bytes[2] | (static_cast<ULONG>(channel->data.bytes[3]) << 8);
}
UCHAR* Payload(RegistryCommandChannel* channel) { return channel->data.bytes + kCommandHeaderBytes; }

bool Write(RegistryCommandChannel* channel, UCHAR address, const UCHAR* bytes, ULONG count) {
  return WriteMemory(channel->registers, channel->sensorIndex, address, bytes, count);
}
bool Read(RegistryCommandChannel* channel, UCHAR address, UCHAR* out, ULONG count) {
  return ReadMemory(channel->registers, channel->sensorIndex, address, out, count);
}

// Payload bytes the client left out count as 0 (the buffer was cleared before the read).
bool WriteId(RegistryCommandChannel* channel) {
  return ReadData(channel) && Write(channel, kIdStart, Payload(channel), kIdBytes);
}

bool ReadId(RegistryCommandChannel* channel) {
  return Read(channel, kIdStart, Payload(channel), kIdBytes) && WriteData(channel, kIdBytes);
}

bool WriteList(RegistryCommandChannel* channel) {
  if (!ReadData(channel)) return false;
  const ULONG length = PayloadLength(channel);
  if (length + kWordBytes > kPayloadCapacity) return false;  // no room for the terminator
  Payload(channel)[length] = kListEnd;
  Payload(channel)[length + 1] = kListEnd;
  return Write(channel, kListStart, Payload(channel), length + kWordBytes);
}

// Reads word after word until the terminator; a list that fills the buffer without one fails.
bool ReadList(RegistryCommandChannel* channel) {
  ULONG length = 0;
  while (length + kWordBytes <= kPayloadCapacity) {
    UCHAR* word = Payload(channel) + length;
    if (!Read(channel, static_cast<UCHAR>(kListStart + length), word, kWordBytes)) return false;
    if (word[0] == kListEnd && word[1] == kListEnd) {
      word[0] = 0;
      word[1] = 0;
      return WriteData(channel, length);
    }
    length += kWordBytes;
  }
  return false;
}

bool WriteBytes(RegistryCommandChannel* channel) {
  if (!ReadData(channel)) return false;
  const ULONG payload = PayloadLength(channel);
  const ULONG count = HeaderCount(channel) < payload ? HeaderCount(channel) : payload;
  return Write(channel, HeaderAddress(channel), Payload(channel), count);
}

bool ReadBytes(RegistryCommandChannel* channel) {
  if (!ReadData(channel)) return false;
  const ULONG count = HeaderCount(channel) < kCommandReadLimit ? HeaderCount(channel) : kCommandReadLimit;
  // The header goes back as the client sent it.
  return Read(channel, HeaderAddress(channel), Payload(channel), count) && WriteData(channel, count);
}

bool RunCommand(RegistryCommandChannel* channel, ULONG command) {
  // Every command starts from a clear buffer, so that nothing of an earlier command's "Data"
  // stands in for bytes this one's client left out.
  channel->data.length = 0;
  channel->data.type = REG_NONE;
  for (UCHAR& b : channel->data.bytes) b = 0;
  switch (command) {
    case CommandWriteId:
      return WriteId(channel);
    case CommandReadId:
      return ReadId(channel);
    case CommandWriteList:
      return WriteList(channel);
    case CommandReadList:
      return ReadList(channel);
    case CommandWriteBytes:
      return WriteBytes(channel);
    case CommandReadBytes:
      return ReadBytes(channel);
    default:
      return false;
  }
}

VOID ChannelThread(PVOID context) {
  auto* channel = static_cast<RegistryCommandChannel*>(context);
  for (;;) {
    LARGE_INTEGER timeout;
    timeout.QuadPart = -kCommandPollInterval;
    KeWaitForSingleObject(&channel->wake, Executive, KernelMode, FALSE, &timeout);
    KeClearEvent(&channel->wake);
    if (ReadLongAcquire(&channel->stopRequest) != 0) break;
    ULONG status = kStatusPreset;
    if (!NT_SUCCESS(QueryDword(channel, ORB_WIDE("CMDStatus"), &status))) status = kStatusPreset;
    if (status == kCommandRequested) {
      ExecuteChannelCommand(channel);
      // A client that sends commands back to back is served without the 200 ms wait.
      KeSetEvent(&channel->wake, 0, FALSE);
    }
  }
  // Last touch of the channel: the owner may free it as soon as it sees the flag.
  WriteLongRelease(&channel->exited, 1);
  PsTerminateSystemThread(STATUS_SUCCESS);
}

}  // namespace

RegistryCommandChannel::RegistryCommandChannel(const CommandChannelTarget& target)
    : extension(target.extension),
      wake{},
      query{},
      settingsPath{},
      data{},
      stopRequest(0),
      exited(0),
      registers(target.registers),
      sensorIndex(target.sensorIndex) {
  if (target.settingsPath != nullptr) settingsPath = *target.settingsPath;
  KeInitializeEvent(&wake, NotificationEvent, FALSE);
}

VOID ExecuteChannelCommand(RegistryCommandChannel* channel) {
  ULONG command = kCommandPreset;
  ULONG result = kCommandFailed;
  if (NT_SUCCESS(QueryDword(channel, ORB_WIDE("CMD"), &command)))
    result = RunCommand(channel, command) ? kCommandSucceeded : kCommandFailed;
  WriteDword(channel, ORB_WIDE("CMDResult"), result);
  WriteDword(channel, ORB_WIDE("CMDStatus"), kCommandIdle);
}

RegistryCommandChannel* CreateCommandChannel(const CommandChannelTarget& target) {
  if (target.registers == nullptr || target.settingsPath == nullptr || target.settingsPath->Buffer == nullptr ||
      target.settingsPath->Length == 0)
    return nullptr;
  RegistryCommandChannel* channel = PoolNew<RegistryCommandChannel>(target);
  if (channel == nullptr) return nullptr;
  HANDLE thread = nullptr;
  const NTSTATUS status =
      PsCreateSystemThread(&thread, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr, ChannelThread, channel);
  if (!NT_SUCCESS(status)) {
    // Without a thread nobody would ever set `exited`: stopping such a channel would wait forever.
    PoolDelete(channel);
    return nullptr;
  }
  ZwClose(thread);
  return channel;
}

VOID StopCommandChannel(RegistryCommandChannel* channel) {
  if (channel == nullptr) return;
  WriteLongRelease(&channel->stopRequest, 1);
  KeSetEvent(&channel->wake, 0, FALSE);
  while (ReadLongAcquire(&channel->exited) == 0) {
    LARGE_INTEGER interval;
    interval.QuadPart = -kStopPollInterval;
    KeDelayExecutionThread(KernelMode, FALSE, &interval);
  }
}
