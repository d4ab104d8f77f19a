/*
 * Checks the Rtl registry calls that driver code uses against a host::RegistryStore underneath.
 * The fixture opens a store and installs it for the process; tests put values in through store_,
 * call the Rtl functions with the same path in wide form, and compare buffers, statuses or the
 * store afterwards. Targets are preset to a marker value, so a test can tell an entry that was
 * skipped from one that was filled. The installed pointer is shared by the whole process and has
 * to be cleared before the store is destroyed.
 */
#include <gtest/gtest.h>
#include <string.h>

#include "driver/platform/registry.h"
#include "host/registry/process_registry.h"
#include "tests/registry/temp_folder.h"

namespace {

// Query tables take names as PWSTR, so the const of the literal is cast away. Nothing may write
// through the result.
#define W(s) const_cast<PWSTR>(ORB_WIDE(s))
// Must stay the same path as kKey below: the Rtl calls use this one, the store calls the other.
constexpr PCWSTR kKeyW = ORB_WIDE("\\Registry\\MACHINE\\Software\\KESTREL\\ORB700\\DefaultSettings\\OV7630");
constexpr const char* kKey = "\\Registry\\MACHINE\\Software\\KESTREL\\ORB700\\DefaultSettings\\OV7630";
// Differs from every value the tests store, so finding it in a target means that nothing was
// written there.
constexpr ULONG kUntouched = 0x77777777;

class RtlRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(host::RegistryStore::Open(folder_ / "registry.db", &store_), STATUS_SUCCESS);
    // Only a raw pointer is handed over; the fixture keeps ownership.
    host::SetProcessRegistry(store_.get());
  }
  // TearDown runs before the members are destroyed, so the process pointer is cleared while the
  // store it refers to still exists.
  void TearDown() override { host::SetProcessRegistry(nullptr); }

  // Builds an entry that copies into target without a callback. The flags argument replaces the
  // default instead of adding to it: passing 0 makes the value optional, and a caller that wants
  // another flag as well as REQUIRED must name both.
  static RTL_QUERY_REGISTRY_TABLE Direct(PWSTR name, void* target, ULONG flags = RTL_QUERY_REGISTRY_REQUIRED,
                                         ULONG defaultType = REG_NONE, void* defaultData = nullptr,
                                         ULONG defaultLength = 0) {
    return {nullptr, RTL_QUERY_REGISTRY_DIRECT | flags, name, target, defaultType, defaultData, defaultLength};
  }

  orbcam_test::TempFolder folder_;
  std::unique_ptr<host::RegistryStore> store_;
};

TEST_F(RtlRegistryTest, TableOrderAndTheFirstMissingRequiredValueEndsTheQuery) {
  ASSERT_EQ(store_->SetDword(kKey, "ASC0000", 10), STATUS_SUCCESS);
  ASSERT_EQ(store_->SetDword(kKey, "ASC0001", 11), STATUS_SUCCESS);
  ASSERT_EQ(store_->SetDword(kKey, "ASC0003", 13), STATUS_SUCCESS);
  ULONG v[4] = {kUntouched, kUntouched, kUntouched, kUntouched};
  // The empty last entry, with neither routine nor name, ends the table. The first name is in
  // lower case to show that lookup ignores case here too.
  RTL_QUERY_REGISTRY_TABLE table[] = {Direct(W("asc0000"), &v[0]), Direct(W("ASC0001"), &v[1]),
                                      Direct(W("ASC0002"), &v[2]), Direct(W("ASC0003"), &v[3]), {}};
  EXPECT_EQ(RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE, kKeyW, table, nullptr, nullptr),
            STATUS_OBJECT_NAME_NOT_FOUND);
  EXPECT_EQ(v[0], 10u);
  EXPECT_EQ(v[1], 11u);
  // ASC0002 is missing and required, so the query stops there. Entries before it keep their
  // results, and ASC0003 is not read although it exists.
  EXPECT_EQ(v[2], kUntouched);
  EXPECT_EQ(v[3], kUntouched);

  ASSERT_EQ(store_->SetDword(kKey, "ASC0002", 12), STATUS_SUCCESS);
  EXPECT_EQ(RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE, kKeyW, table, nullptr, nullptr), STATUS_SUCCESS);
  EXPECT_EQ(v[2], 12u);
  EXPECT_EQ(v[3], 13u);
}

struct WrongValue {
  const char* what;
  host::RegistryValue stored;
};

TEST_F(RtlRegistryTest, AValueOfTheWrongTypeOrSizeForADwordIsMissing) {
  // Each case replaces V in the same key. The four-byte binary has the right size and the wrong
  // type, the others marked REG_DWORD have the right type and the wrong size, so neither check
  // alone would catch them all.
  const WrongValue cases[] = {
      {"string", host::RegistryValue::String("V", "5")},
      {"binary of four bytes", host::RegistryValue::Binary("V", {5, 0, 0, 0})},
      {"dword of two bytes", host::RegistryValue::Binary("V", {5, 0}, REG_DWORD)},
      {"dword of eight bytes", host::RegistryValue::Binary("V", {5, 0, 0, 0, 0, 0, 0, 0}, REG_DWORD)},
      {"empty dword", host::RegistryValue::Binary("V", {}, REG_DWORD)},
  };
  for (const WrongValue& c : cases) {
    ASSERT_EQ(store_->SetValue(kKey, c.stored), STATUS_SUCCESS) << c.what;
    ULONG value = kUntouched;
    RTL_QUERY_REGISTRY_TABLE required[] = {Direct(W("V"), &value), {}};
    EXPECT_EQ(RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE, kKeyW, required, nullptr, nullptr),
              STATUS_OBJECT_NAME_NOT_FOUND)
        << c.what;
    EXPECT_EQ(value, kUntouched) << c.what;

    // Without REQUIRED the mismatch is passed over: the query succeeds and the target keeps its
    // old content.
    RTL_QUERY_REGISTRY_TABLE optional[] = {Direct(W("V"), &value, 0), {}};
    EXPECT_EQ(RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE, kKeyW, optional, nullptr, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(value, kUntouched) << c.what;

    ULONG fallback = 3;
    // A default stands in for the unusable value just as it would for an absent one, so the target
    // receives the 3.
    RTL_QUERY_REGISTRY_TABLE defaulted[] = {Direct(W("V"), &value, 0, REG_DWORD, &fallback, sizeof fallback), {}};
    EXPECT_EQ(RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE, kKeyW, defaulted, nullptr, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(value, 3u) << c.what;

    // With TYPECHECK the expected type comes from the top byte of DefaultType.
    value = kUntouched;
    // REG_DWORD is 4, so the shift by 24 gives 0x04000000. The low byte stays 0, which is
    // REG_NONE, and the entry therefore has no default to fall back on.
    RTL_QUERY_REGISTRY_TABLE checked[] = {
        Direct(W("V"), &value, RTL_QUERY_REGISTRY_REQUIRED | RTL_QUERY_REGISTRY_TYPECHECK,
               REG_DWORD << RTL_QUERY_REGISTRY_TYPECHECK_SHIFT),
        {}};
    EXPECT_EQ(RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE, kKeyW, checked, nullptr, nullptr),
              STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(value, kUntouched) << c.what;
  }
}

TEST_F(RtlRegistryTest, AMissingKeyIsNotFoundUnlessOptional) {
  ULONG value = kUntouched;
  // The entry is optional, but that covers only a missing value. A missing key still fails unless
  // the path argument itself carries RTL_REGISTRY_OPTIONAL, as in the second call.
  RTL_QUERY_REGISTRY_TABLE table[] = {Direct(W("VP00"), &value, 0), {}};
  EXPECT_EQ(RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE, kKeyW, table, nullptr, nullptr),
            STATUS_OBJECT_NAME_NOT_FOUND);
  EXPECT_EQ(RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE | RTL_REGISTRY_OPTIONAL, kKeyW, table, nullptr, nullptr),
            STATUS_SUCCESS);
  // A path relative to the services key is refused as a parameter, before any question of whether
  // the key exists.
  EXPECT_EQ(RtlQueryRegistryValues(1 /* RTL_REGISTRY_SERVICES */, kKeyW, table, nullptr, nullptr),
            STATUS_INVALID_PARAMETER);
  EXPECT_EQ(RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE, ORB_WIDE("\\Registry\\Elsewhere"), table, nullptr, nullptr),
            STATUS_OBJECT_NAME_INVALID);
  EXPECT_EQ(value, kUntouched);
}

TEST_F(RtlRegistryTest, DirectStringsAndBinariesFillTheCallersBuffers) {
  ASSERT_EQ(store_->SetString(kKey, "SnapShotFileName", "img2-001.raw"), STATUS_SUCCESS);
  ASSERT_EQ(store_->SetValue(kKey, host::RegistryValue::Binary("EEPROMData", {1, 2, 3, 4, 5, 6})), STATUS_SUCCESS);

  WCHAR buffer[32];
  // The lengths are in bytes: 0 used so far, 64 available for 32 characters.
  UNICODE_STRING text = {0, sizeof buffer, buffer};
  // For binary data the first LONG of the target gives the buffer size as a negative number, here
  // -16. The cast comes first because sizeof is unsigned and negating it would wrap. The data then
  // overwrites this size.
  LONG binary[4] = {-static_cast<LONG>(sizeof binary), 0, 0, 0};
  RTL_QUERY_REGISTRY_TABLE table[] = {
      Direct(W("SnapShotFileName"), &text, RTL_QUERY_REGISTRY_REQUIRED, REG_SZ),
      Direct(W("EEPROMData"), binary, RTL_QUERY_REGISTRY_REQUIRED, REG_BINARY),
      {}};
  ASSERT_EQ(RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE, kKeyW, table, nullptr, nullptr), STATUS_SUCCESS);
  EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(text.Buffer), text.Length / 2), u"img2-001.raw");
  // The text is 12 characters, so Length is 24 bytes and the terminator stands just behind it,
  // uncounted.
  EXPECT_EQ(buffer[12], 0);
  EXPECT_EQ(memcmp(binary, "\x01\x02\x03\x04\x05\x06", 6), 0);

  // Too small for the text and its terminator, or for the data: an error, not an overrun.
  WCHAR small[12];
  UNICODE_STRING shortText = {0, sizeof small, small};
  LONG shortBinary[1] = {-4};
  RTL_QUERY_REGISTRY_TABLE tooSmallText[] = {
      Direct(W("SnapShotFileName"), &shortText, RTL_QUERY_REGISTRY_REQUIRED, REG_SZ), {}};
  RTL_QUERY_REGISTRY_TABLE tooSmallBinary[] = {
      Direct(W("EEPROMData"), shortBinary, RTL_QUERY_REGISTRY_REQUIRED, REG_BINARY), {}};
  EXPECT_EQ(RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE, kKeyW, tooSmallText, nullptr, nullptr),
            STATUS_BUFFER_TOO_SMALL);
  EXPECT_EQ(RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE, kKeyW, tooSmallBinary, nullptr, nullptr),
            STATUS_BUFFER_TOO_SMALL);
  // The size marker is still in place, so not even part of the data was copied.
  EXPECT_EQ(shortBinary[0], -4);

  // A string entry never receives a DWORD, nor a DWORD entry a string.
  ASSERT_EQ(store_->SetDword(kKey, "SnapShotFileName", 1), STATUS_SUCCESS);
  // The earlier table can be used again only because its string entry fails first. The first query
  // replaced the size in binary[0] with data, so the binary entry would need it set anew.
  EXPECT_EQ(RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE, kKeyW, table, nullptr, nullptr),
            STATUS_OBJECT_NAME_NOT_FOUND);
}

// One call of Collect, with name and data copied so that they can be examined after the query has
// returned.
struct Seen {
  std::u16string name;
  ULONG type;
  std::vector<uint8_t> data;
};

// Records its arguments in the vector passed as the query's context. The entry's own context, if
// present, points to the status to return, so a table can choose which entry fails.
NTSTATUS Collect(PWSTR name, ULONG type, PVOID data, ULONG length, PVOID context, PVOID entryContext) {
  auto* seen = static_cast<std::vector<Seen>*>(context);
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  seen->push_back({name != nullptr ? std::u16string(reinterpret_cast<char16_t*>(name)) : u"", type,
                   std::vector<uint8_t>(bytes, bytes + length)});
  return entryContext != nullptr ? *static_cast<NTSTATUS*>(entryContext) : STATUS_SUCCESS;
}

TEST_F(RtlRegistryTest, QueryRoutinesSeeTheValueAsThePlatformHandsItOver) {
  ASSERT_EQ(store_->SetString(kKey, "Name", "ab"), STATUS_SUCCESS);
  ASSERT_EQ(store_->SetDword(kKey, "Count", 7), STATUS_SUCCESS);
  std::vector<Seen> seen;
  NTSTATUS refuse = STATUS_INVALID_PARAMETER;
  // The routine gets the stored name, "Name", not the table's "name". The required Missing ends
  // the query before the last entry, so two calls are recorded.
  RTL_QUERY_REGISTRY_TABLE table[] = {
      {Collect, RTL_QUERY_REGISTRY_REQUIRED, W("name"), nullptr, REG_NONE, nullptr, 0},
      {Collect, 0, W("Count"), nullptr, REG_NONE, nullptr, 0},
      {Collect, RTL_QUERY_REGISTRY_REQUIRED, W("Missing"), nullptr, REG_NONE, nullptr, 0},
      {Collect, 0, W("Never"), &refuse, REG_NONE, nullptr, 0},
      {}};
  EXPECT_EQ(RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE, kKeyW, table, &seen, nullptr), STATUS_OBJECT_NAME_NOT_FOUND);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].name, u"Name");
  EXPECT_EQ(seen[0].type, static_cast<ULONG>(REG_SZ));
  // The two-character string arrives as UTF-16 in little-endian order with its terminator: 6
  // bytes.
  EXPECT_EQ(seen[0].data, (std::vector<uint8_t>{'a', 0, 'b', 0, 0, 0}));
  EXPECT_EQ(seen[1].data, (std::vector<uint8_t>{7, 0, 0, 0}));

  // A routine's failure ends the query with its status; a missing optional value with a default
  // reaches the routine as that default.
  seen.clear();
  ULONG fallback = 9;
  RTL_QUERY_REGISTRY_TABLE second[] = {
      {Collect, 0, W("Absent"), nullptr, REG_DWORD, &fallback, sizeof fallback},
      {Collect, 0, W("Count"), &refuse, REG_NONE, nullptr, 0},
      {Collect, 0, W("Name"), nullptr, REG_NONE, nullptr, 0},
      {}};
  EXPECT_EQ(RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE, kKeyW, second, &seen, nullptr), STATUS_INVALID_PARAMETER);
  // Count is recorded before its routine returns the failure, so it is the second entry; Name is
  // not reached.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].name, u"Absent");
  EXPECT_EQ(seen[0].data, (std::vector<uint8_t>{9, 0, 0, 0}));

  // Without a name the routine sees every value of the key.
  seen.clear();
  // A null name does not end the table here, because the entry still has a routine. The two calls
  // are for Name and Count.
  RTL_QUERY_REGISTRY_TABLE all[] = {{Collect, 0, nullptr, nullptr, REG_NONE, nullptr, 0}, {}};
  EXPECT_EQ(RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE, kKeyW, all, &seen, nullptr), STATUS_SUCCESS);
  EXPECT_EQ(seen.size(), 2u);
}

TEST_F(RtlRegistryTest, TheDeleteFlagRemovesTheValueAfterReadingIt) {
  ASSERT_EQ(store_->SetDword(kKey, "Once", 5), STATUS_SUCCESS);
  ULONG value = 0;
  // DELETE is passed without REQUIRED, so the value is optional; the target still has to receive 5
  // before the value goes.
  RTL_QUERY_REGISTRY_TABLE table[] = {Direct(W("Once"), &value, RTL_QUERY_REGISTRY_DELETE), {}};
  EXPECT_EQ(RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE, kKeyW, table, nullptr, nullptr), STATUS_SUCCESS);
  EXPECT_EQ(value, 5u);
  host::RegistryValue gone;
  EXPECT_EQ(store_->GetValue(kKey, "Once", &gone), STATUS_OBJECT_NAME_NOT_FOUND);
}

TEST_F(RtlRegistryTest, WritesCreateTheirKeysAndKeepStringsAsText) {
  const WCHAR text[] = u"img2-007.raw";
  // The key does not exist yet and is created by the write. sizeof text includes the terminator,
  // 26 bytes for 12 characters, yet the stored text reads back without it.
  ASSERT_EQ(RtlWriteRegistryValue(RTL_REGISTRY_ABSOLUTE, kKeyW, ORB_WIDE("SnapShotFileName"), REG_SZ,
                                  const_cast<WCHAR*>(text), sizeof text),
            STATUS_SUCCESS);
  ULONG one = 1;
  ASSERT_EQ(RtlWriteRegistryValue(RTL_REGISTRY_ABSOLUTE, kKeyW, ORB_WIDE("USBActive"), REG_DWORD, &one, sizeof one),
            STATUS_SUCCESS);
  host::RegistryValue value;
  ASSERT_EQ(store_->GetValue(kKey, "SnapShotFileName", &value), STATUS_SUCCESS);
  EXPECT_EQ(value.Text(), "img2-007.raw");
  ASSERT_EQ(store_->GetValue(kKey, "USBActive", &value), STATUS_SUCCESS);
  EXPECT_EQ(value, host::RegistryValue::Dword("USBActive", 1));

  // 0xD800 is the first half of a surrogate pair and x is no second half, so the string has no
  // valid UTF-8 form to store.
  const WCHAR lone[] = {0xD800, 'x', 0};
  EXPECT_EQ(RtlWriteRegistryValue(RTL_REGISTRY_ABSOLUTE, kKeyW, ORB_WIDE("Bad"), REG_SZ, const_cast<WCHAR*>(lone),
                                  sizeof lone),
            STATUS_INVALID_PARAMETER);
  // Three bytes are one and a half characters, so the length is refused although the text itself
  // is valid.
  EXPECT_EQ(RtlWriteRegistryValue(RTL_REGISTRY_ABSOLUTE, kKeyW, ORB_WIDE("Odd"), REG_SZ, const_cast<WCHAR*>(text), 3),
            STATUS_INVALID_PARAMETER);
  // Null data is refused when the length claims 4 bytes.
  EXPECT_EQ(RtlWriteRegistryValue(RTL_REGISTRY_ABSOLUTE, kKeyW, ORB_WIDE("Null"), REG_BINARY, nullptr, 4),
            STATUS_INVALID_PARAMETER);

  EXPECT_EQ(RtlDeleteRegistryValue(RTL_REGISTRY_ABSOLUTE, kKeyW, ORB_WIDE("usbactive")), STATUS_SUCCESS);
  // The first delete matched despite the case, so nothing is left for the second. A missing key
  // gives the same status.
  EXPECT_EQ(RtlDeleteRegistryValue(RTL_REGISTRY_ABSOLUTE, kKeyW, ORB_WIDE("USBActive")), STATUS_OBJECT_NAME_NOT_FOUND);
  EXPECT_EQ(RtlDeleteRegistryValue(RTL_REGISTRY_ABSOLUTE, ORB_WIDE("\\Registry\\MACHINE\\Nope"), ORB_WIDE("X")),
            STATUS_OBJECT_NAME_NOT_FOUND);
}

TEST(RtlRegistryWithoutStore, CallsFailCleanly) {
  // Set explicitly because this test has no fixture and must not depend on which tests ran before
  // it. The status is a general failure, distinct from "not found", since there is no registry to
  // search.
  host::SetProcessRegistry(nullptr);
  ULONG value = 0;
  RTL_QUERY_REGISTRY_TABLE table[] = {
      {nullptr, RTL_QUERY_REGISTRY_DIRECT, W("X"), &value, REG_NONE, nullptr, 0}, {}};
  EXPECT_EQ(RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE, kKeyW, table, nullptr, nullptr), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(RtlWriteRegistryValue(RTL_REGISTRY_ABSOLUTE, kKeyW, ORB_WIDE("X"), REG_DWORD, &value, 4),
            STATUS_UNSUCCESSFUL);
  EXPECT_EQ(RtlDeleteRegistryValue(RTL_REGISTRY_ABSOLUTE, kKeyW, ORB_WIDE("X")), STATUS_UNSUCCESSFUL);
}

}  // namespace
