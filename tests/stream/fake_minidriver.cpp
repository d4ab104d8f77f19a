/*
 * Registers a minidriver whose ReceivePacket handles both device and stream requests: it logs each
 * one in the shared State, fills in the answer and completes it with success. Reads are the
 * exception: they are parked in heldReads until the cancel or time-out handler claims them. Tests
 * steer this through Behaviour and look at State afterwards, so Reset has to run before
 * DriverEntry, which reads the behaviour while registering. One mutex guards State and is released
 * before a request is completed.
 */
#include "tests/stream/fake_minidriver.h"

#include <algorithm>
#include <cstring>

namespace fake {
namespace {

const KSPROPERTY_STEPPING_LONG kRange = {1, 0, {{{kRangeMinimum, kRangeMaximum}}}};
const LONG kDefault = kRangeDefault;
// The order here is the order in which basic support lays the lists out: the stepped range first,
// the default last. The count 2 in kValues has to match this array.
const KSPROPERTY_MEMBERSLIST kMembers[] = {
    {{KSPROPERTY_MEMBER_STEPPEDRANGES, sizeof(KSPROPERTY_STEPPING_LONG), 1, 0}, &kRange},
    {{KSPROPERTY_MEMBER_VALUES, sizeof(LONG), 1, KSPROPERTY_MEMBER_FLAG_DEFAULT}, &kDefault},
};
const KSPROPERTY_VALUES kValues = {{{{KSPROPTYPESETID_General, VT_I4, 0}}}, 2, kMembers};

const KSPROPERTY_ITEM kItems[] = {
    OrbPropertyItem(kReadWriteId, true, sizeof(KSPROPERTY_VIDEOPROCAMP_S), sizeof(KSPROPERTY_VIDEOPROCAMP_S), true,
                    &kValues),
    OrbPropertyItem(kGetOnlyId, true, sizeof(KSPROPERTY), 8, false),
};
// The test set is second so that the index the class passes is visibly not 0.
const KSPROPERTY_ITEM kOtherItems[] = {OrbPropertyItem(0, true, sizeof(KSPROPERTY), 4, false)};
// The item counts are written by hand and must match the arrays, as must NumDevPropArrayEntries in
// SRB_GET_STREAM_INFO.
const KSPROPERTY_SET kDeviceSets[] = {
    {&KSPROPSETID_Connection, 1, kOtherItems, 0, nullptr},
    {&kTestSet, 2, kItems, 0, nullptr},
};

GUID gCategory = PINNAME_VIDEO_CAPTURE;

// The status has to be stored before the notification, which hands the block back to the class.
// The flag selects the notification that fits the request: stream requests carry a StreamObject,
// device requests are reported by device extension.
void Complete(PHW_STREAM_REQUEST_BLOCK srb, NTSTATUS status) {
  srb->Status = status;
  if ((srb->Flags & SRB_HW_FLAGS_STREAM_REQUEST) != 0)
    StreamClassStreamNotification(StreamRequestComplete, srb->StreamObject, srb);
  else
    StreamClassDeviceNotification(DeviceRequestComplete, srb->HwDeviceExtension, srb, nullptr, nullptr, 0);
}

VOID STREAMAPI ReceivePacket(PHW_STREAM_REQUEST_BLOCK srb) {
  State& state = Fake();
  bool twice = false;
  {
    // The lock covers only the bookkeeping. Complete() calls into the class, and std::mutex is not
    // recursive, so a request sent back on the same thread would deadlock if the lock were still
    // held; that is also why completeTwice is copied out.
    std::lock_guard<std::mutex> lock(state.mutex);
    state.calls.push_back({srb->Command, __atomic_load_n(&srb->Status, __ATOMIC_ACQUIRE)});
    twice = state.behaviour.completeTwice;
    if (srb->Command == SRB_READ_DATA) {
      // Returning without completing leaves the read pending; only TakeHeldRead removes it from
      // this list.
      state.heldReads.push_back(srb);
      return;
    }
    if (srb->Command == SRB_GET_DEVICE_PROPERTY || srb->Command == SRB_SET_DEVICE_PROPERTY) {
      state.lastPropertySetIndex = srb->CommandData.PropertyInfo->PropertySetID;
      state.lastPropertyInputSize = srb->CommandData.PropertyInfo->PropertyInputSize;
      state.lastPropertyOutputSize = srb->CommandData.PropertyInfo->PropertyOutputSize;
    }
  }
  switch (srb->Command) {
    case SRB_INITIALIZE_DEVICE:
      srb->CommandData.ConfigInfo->StreamDescriptorSize = sizeof(HW_STREAM_DESCRIPTOR);
      break;
    case SRB_GET_STREAM_INFO: {
      HW_STREAM_DESCRIPTOR* descriptor = srb->CommandData.StreamBuffer;
      descriptor->StreamHeader.NumberOfStreams = 1;
      descriptor->StreamHeader.SizeOfHwStreamInformation = sizeof(HW_STREAM_INFORMATION);
      descriptor->StreamHeader.NumDevPropArrayEntries = 2;
      descriptor->StreamHeader.DevicePropertiesArray = const_cast<PKSPROPERTY_SET>(kDeviceSets);
      descriptor->StreamInfo.NumberOfPossibleInstances = 1;
      descriptor->StreamInfo.DataFlow = KSPIN_DATAFLOW_OUT;
      descriptor->StreamInfo.Category = &gCategory;
      srb->ActualBytesTransferred = sizeof(HW_STREAM_DESCRIPTOR);
      break;
    }
    case SRB_OPEN_STREAM:
      // With both stream entry points set to this function, reads and stream control requests land
      // in the same call log as device requests.
      srb->StreamObject->ReceiveDataPacket = ReceivePacket;
      srb->StreamObject->ReceiveControlPacket = ReceivePacket;
      // Makes room for a KS_FRAME_INFO behind each stream header of a read.
      srb->StreamObject->StreamHeaderMediaSpecific = sizeof(KS_FRAME_INFO);
      break;
    case SRB_GET_DEVICE_PROPERTY: {
      // The class has checked the sizes against the table: the item's MinData bytes are there.
      const STREAM_PROPERTY_DESCRIPTOR* descriptor = srb->CommandData.PropertyInfo;
      if (descriptor->Property->Id == kReadWriteId) {
        auto* data = static_cast<KSPROPERTY_VIDEOPROCAMP_S*>(descriptor->PropertyInfo);
        // Differs from the default of 50, so a test can tell a value written here from one taken
        // out of the tables.
        data->Value = 42;
        srb->ActualBytesTransferred = sizeof *data;
      } else {
        std::memset(descriptor->PropertyInfo, 0x5A, 8);
        srb->ActualBytesTransferred = 8;
      }
      break;
    }
    default:
      break;
  }
  Complete(srb, STATUS_SUCCESS);
  if (twice && (srb->Flags & SRB_HW_FLAGS_STREAM_REQUEST) == 0) Complete(srb, STATUS_SUCCESS);
}

// Claims a held read for completion. Search and removal happen under one lock, so when a cancel
// and a time-out meet on the same block only the first gets true and completes it. With
// completeCancelledReads off, nothing is claimed and the read stays held, on a time-out as well.
bool TakeHeldRead(PHW_STREAM_REQUEST_BLOCK srb) {
  State& state = Fake();
  std::lock_guard<std::mutex> lock(state.mutex);
  auto it = std::find(state.heldReads.begin(), state.heldReads.end(), srb);
  if (it == state.heldReads.end() || !state.behaviour.completeCancelledReads) return false;
  state.heldReads.erase(it);
  return true;
}

VOID STREAMAPI CancelPacket(PHW_STREAM_REQUEST_BLOCK srb) {
  if (TakeHeldRead(srb)) Complete(srb, STATUS_CANCELLED);
}

VOID STREAMAPI TimeoutHandler(PHW_STREAM_REQUEST_BLOCK srb) {
  {
    // This scope must end before TakeHeldRead, which takes the same mutex. The block is recorded
    // even when it is not completed afterwards.
    State& state = Fake();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.timedOut.push_back(srb);
  }
  if (TakeHeldRead(srb)) Complete(srb, STATUS_IO_TIMEOUT);
}

}  // namespace

State& Fake() {
  // Allocated once and never deleted, so the state stays usable while other statics are being
  // destroyed.
  static State* state = new State;
  return *state;
}

void Reset(const Behaviour& behaviour) {
  State& state = Fake();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.behaviour = behaviour;
  state.calls.clear();
  state.heldReads.clear();
  state.timedOut.clear();
  // Neither index of kDeviceSets (0 or 1), so a leftover value cannot pass for a property request.
  state.lastPropertySetIndex = 0xFFFFFFFF;
}

size_t CallCount(SRB_COMMAND command) {
  State& state = Fake();
  std::lock_guard<std::mutex> lock(state.mutex);
  return static_cast<size_t>(
      std::count_if(state.calls.begin(), state.calls.end(), [command](const Call& c) { return c.command == command; }));
}

NTSTATUS DriverEntry(PDRIVER_OBJECT driverObject, PUNICODE_STRING registryPath) {
  HW_INITIALIZATION_DATA block{};
  block.HwInitializationDataSize = sizeof block;
  block.HwReceivePacket = ReceivePacket;
  block.HwCancelPacket = CancelPacket;
  block.HwRequestTimeoutHandler = TimeoutHandler;
  block.DeviceExtensionSize = 24;
  block.PerRequestExtensionSize = 16;
  block.PerStreamExtensionSize = 8;
  // The flag is inverted: registerWithSynchronization means not turning the class's serialisation
  // off.
  block.TurnOffSynchronization = Fake().behaviour.registerWithSynchronization ? FALSE : TRUE;
  return StreamClassRegisterAdapter(driverObject, registryPath, &block);
}

}  // namespace fake
