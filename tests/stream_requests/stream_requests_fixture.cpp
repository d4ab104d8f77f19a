/*
 * Brings up a simulated camera for each test and turns short helper calls into stream class
 * requests. SetUp resets the property defaults before the device starts, and TearDown destroys the
 * device before resetting them again. Formats are built from the driver's own range table and
 * passed to the open. Property helpers either go through the class or, for RawProperty, build the
 * request block by hand and hand it to the driver.
 */
#include "tests/stream_requests/stream_requests_fixture.h"

#include <cstring>

#include "driver/core/property_tables.h"
#include "driver/core/stream_catalogue.h"

namespace stream_requests {

KS_DATAFORMAT_VIDEOINFOHEADER FormatOf(ULONG entry) {
  const KS_DATARANGE_VIDEO& range = DataRangeTable[entry];
  KS_DATAFORMAT_VIDEOINFOHEADER format{};
  format.DataFormat = range.DataRange;
  // The range's own FormatSize covers the larger range structure with its capabilities, so it is
  // replaced by the size of the open format.
  format.DataFormat.FormatSize = sizeof(KS_DATAFORMAT_VIDEOINFOHEADER);
  format.VideoInfoHeader = range.VideoInfoHeader;
  return format;
}

void StreamRequestsTest::SetUp() {
  BringUpTest::SetUp();
  ResetPropertyDefaults();
  hosted_ = std::make_unique<bring_up::HostedCamera>(driver_, bring_up::SimFor(sim::SensorKind::Ov7630));
  ASSERT_EQ(hosted_->Start(), STATUS_SUCCESS);
}

void StreamRequestsTest::TearDown() {
  // The device goes first, while driver_, which it was built from, still exists.
  hosted_.reset();
  ResetPropertyDefaults();
  BringUpTest::TearDown();
}

NTSTATUS StreamRequestsTest::Open(const KS_DATAFORMAT_VIDEOINFOHEADER& format, host::stream::Stream** stream) {
  return Open(&format, sizeof format, stream);
}

NTSTATUS StreamRequestsTest::Open(const void* format, ULONG size, host::stream::Stream** stream) {
  return Device().OpenStream(0, format, size, stream);
}

host::stream::Result StreamRequestsTest::RawProperty(bool get, const GUID& set, ULONG id, std::vector<uint8_t>& data) {
  host::stream::RequestPtr request =
      Device().NewRequest(get ? SRB_GET_DEVICE_PROPERTY : SRB_SET_DEVICE_PROPERTY);
  KSPROPERTY property{};
  property.Set = set;
  property.Id = id;
  property.Flags = get ? KSPROPERTY_TYPE_GET : KSPROPERTY_TYPE_SET;
  // Sized for the full amplifier record, although only the leading KSPROPERTY is filled in; the
  // rest stays zero.
  request->propertyInput.assign(sizeof(KSPROPERTY_VIDEOPROCAMP_S), 0);
  std::memcpy(request->propertyInput.data(), &property, sizeof property);
  request->payload = data;
  STREAM_PROPERTY_DESCRIPTOR& descriptor = request->propertyDescriptor;
  descriptor.Property = reinterpret_cast<PKSPROPERTY>(request->propertyInput.data());
  descriptor.PropertyInfo = request->payload.empty() ? nullptr : request->payload.data();
  descriptor.PropertyInputSize = static_cast<ULONG>(request->propertyInput.size());
  descriptor.PropertyOutputSize = static_cast<ULONG>(request->payload.size());
  // The descriptor and both buffers it points to belong to the request, so they stay valid for the
  // whole call.
  request->Srb().CommandData.PropertyInfo = &descriptor;
  const host::stream::Result result = Device().Call(request);
  // On a get the caller's buffer is replaced whatever the status, so check the result before using
  // it.
  if (get) data = request->payload;
  return result;
}

NTSTATUS StreamRequestsTest::SetControl(const GUID& set, ULONG id, LONG value) {
  host::stream::PropertyCall call;
  call.set = set;
  call.id = id;
  call.flags = KSPROPERTY_TYPE_SET;
  call.property.assign(sizeof(KSPROPERTY_VIDEOPROCAMP_S), 0);
  KSPROPERTY_VIDEOPROCAMP_S record{};
  record.Value = value;
  // The value travels in the data buffer; the property buffer stays zero apart from what the class
  // fills in.
  call.data.assign(reinterpret_cast<const uint8_t*>(&record), reinterpret_cast<const uint8_t*>(&record + 1));
  return Device().DeviceProperty(call).status;
}

std::optional<LONG> StreamRequestsTest::GetControl(const GUID& set, ULONG id) {
  host::stream::PropertyCall call;
  call.set = set;
  call.id = id;
  call.flags = KSPROPERTY_TYPE_GET;
  call.property.assign(sizeof(KSPROPERTY_VIDEOPROCAMP_S), 0);
  call.data.assign(sizeof(KSPROPERTY_VIDEOPROCAMP_S), 0);
  const host::stream::Result result = Device().DeviceProperty(call);
  // A short answer counts as a failure, so a partly written record is never read as a value.
  if (!NT_SUCCESS(result.status) || result.bytes != sizeof(KSPROPERTY_VIDEOPROCAMP_S)) return std::nullopt;
  KSPROPERTY_VIDEOPROCAMP_S record{};
  std::memcpy(&record, call.data.data(), sizeof record);
  return record.Value;
}

}  // namespace stream_requests
