#include <gtest/gtest.h>

#include <fstream>

#include "host/registry/registry_store.h"
#include "tests/registry/temp_folder.h"

namespace {

constexpr const char* kProduct =
    "\\Registry\\MACHINE\\System\\CurrentControlSet\\Hardware Profiles\\Current\\Software\\KESTREL\\ORB700";

class RegistryStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string message;
    ASSERT_EQ(host::RegistryStore::Open(folder_ / "registry.db", &store_, &message), STATUS_SUCCESS) << message;
  }
  orbcam_test::TempFolder folder_;
  std::unique_ptr<host::RegistryStore> store_;
};

TEST_F(RegistryStoreTest, NamesCompareWithoutCaseAndKeepTheCaseTheyWereCreatedWith) {
  ASSERT_EQ(store_->SetDword(kProduct, "InstanceIndex", 3), STATUS_SUCCESS);
  host::RegistryValue value;
  ASSERT_EQ(store_->GetValue("hkey_local_machine\\SYSTEM\\currentcontrolset\\hardware profiles\\current\\software\\"
                             "kestrel\\orb700",
                             "instanceindex", &value),
            STATUS_SUCCESS);
  EXPECT_EQ(value.name, "InstanceIndex");
  ULONG dword = 0;
  EXPECT_TRUE(value.GetDword(&dword));
  EXPECT_EQ(dword, 3u);

  // A rewrite under another case changes the data, not the name.
  ASSERT_EQ(store_->SetDword(kProduct, "INSTANCEINDEX", 4), STATUS_SUCCESS);
  std::vector<host::RegistryValue> values;
  ASSERT_EQ(store_->ListValues(kProduct, &values), STATUS_SUCCESS);
  ASSERT_EQ(values.size(), 1u);
  EXPECT_EQ(values[0], host::RegistryValue::Dword("InstanceIndex", 4));

  std::vector<std::string> subkeys;
  ASSERT_EQ(store_->SetString(std::string(kProduct) + "\\CurrentSettings", "", "x"), STATUS_SUCCESS);
  ASSERT_EQ(store_->CreateKey(std::string(kProduct) + "\\currentsettings\\Deeper"), STATUS_SUCCESS);
  ASSERT_EQ(store_->ListSubkeys(kProduct, &subkeys), STATUS_SUCCESS);
  EXPECT_EQ(subkeys, std::vector<std::string>{"CurrentSettings"});
  host::KeyPath stored;
  ASSERT_EQ(store_->GetKeyPath(std::string(kProduct) + "\\CURRENTSETTINGS\\DEEPER", &stored), STATUS_SUCCESS);
  EXPECT_EQ(stored.Native(), std::string(kProduct) + "\\CurrentSettings\\Deeper");
}

TEST_F(RegistryStoreTest, MissingKeysAndValuesAreReportedAsNotFound) {
  host::RegistryValue value;
  std::vector<host::RegistryValue> values;
  std::vector<std::string> subkeys;
  EXPECT_EQ(store_->GetValue(kProduct, "InstanceIndex", &value), STATUS_OBJECT_NAME_NOT_FOUND);
  EXPECT_EQ(store_->ListValues(kProduct, &values), STATUS_OBJECT_NAME_NOT_FOUND);
  EXPECT_EQ(store_->ListSubkeys(kProduct, &subkeys), STATUS_OBJECT_NAME_NOT_FOUND);
  EXPECT_EQ(store_->DeleteValue(kProduct, "InstanceIndex"), STATUS_OBJECT_NAME_NOT_FOUND);
  EXPECT_EQ(store_->DeleteKey(kProduct), STATUS_OBJECT_NAME_NOT_FOUND);
  std::string text;
  EXPECT_EQ(store_->Export(kProduct, &text), STATUS_OBJECT_NAME_NOT_FOUND);
  EXPECT_EQ(store_->GetValue("\\Registry\\Nowhere", "x", &value), STATUS_OBJECT_NAME_INVALID);
}

TEST_F(RegistryStoreTest, DeletingAKeyTakesItsSubtreeAndNothingElse) {
  const std::string key = std::string(kProduct);
  ASSERT_EQ(store_->SetDword(key + "\\DefaultSettings\\OV7630", "VP00", 1), STATUS_SUCCESS);
  ASSERT_EQ(store_->SetDword(key, "QX20P", 1), STATUS_SUCCESS);
  // Names that share the key's prefix, and one that sorts between the key and its children.
  ASSERT_EQ(store_->SetDword(key + "X", "Keep", 1), STATUS_SUCCESS);
  ASSERT_EQ(store_->SetDword(key + " B", "Keep", 1), STATUS_SUCCESS);
  ASSERT_EQ(store_->SetDword(key + "[", "Keep", 1), STATUS_SUCCESS);
  ASSERT_EQ(store_->SetDword(key + "]", "Keep", 1), STATUS_SUCCESS);

  ASSERT_EQ(store_->DeleteKey(key), STATUS_SUCCESS);
  EXPECT_FALSE(store_->KeyExists(key));
  EXPECT_FALSE(store_->KeyExists(key + "\\DefaultSettings\\OV7630"));
  host::RegistryValue value;
  EXPECT_EQ(store_->GetValue(key + "\\DefaultSettings\\OV7630", "VP00", &value), STATUS_OBJECT_NAME_NOT_FOUND);
  for (const char* suffix : {"X", " B", "[", "]"}) EXPECT_EQ(store_->GetValue(key + suffix, "Keep", &value), STATUS_SUCCESS);
  EXPECT_TRUE(store_->KeyExists(host::KeyPath{{"Registry", "MACHINE", "System"}}.Native()));
  EXPECT_EQ(store_->DeleteKey("HKEY_LOCAL_MACHINE"), STATUS_ACCESS_DENIED);
}

TEST_F(RegistryStoreTest, RefusesValuesTheTextFormCouldNotCarry) {
  EXPECT_EQ(store_->SetValue(kProduct, host::RegistryValue::String("Bad", "\xc3\x28")), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(store_->SetValue(kProduct, host::RegistryValue::Dword("Two\nLines", 1)), STATUS_OBJECT_NAME_INVALID);
  // Refused writes leave no key behind.
  EXPECT_FALSE(store_->KeyExists(kProduct));
  // Binary data may hold anything, the empty value included.
  EXPECT_EQ(store_->SetValue(kProduct, host::RegistryValue::Binary("Empty", {})), STATUS_SUCCESS);
  host::RegistryValue value;
  ASSERT_EQ(store_->GetValue(kProduct, "Empty", &value), STATUS_SUCCESS);
  EXPECT_EQ(value.type, static_cast<ULONG>(REG_BINARY));
  EXPECT_TRUE(value.data.empty());
}

TEST_F(RegistryStoreTest, ValuesSurviveClosingAndReopening) {
  ASSERT_EQ(store_->SetString(kProduct, "ii0001", "\\Registry\\MACHINE\\X"), STATUS_SUCCESS);
  store_.reset();
  ASSERT_EQ(host::RegistryStore::Open(folder_ / "registry.db", &store_), STATUS_SUCCESS);
  host::RegistryValue value;
  ASSERT_EQ(store_->GetValue(kProduct, "ii0001", &value), STATUS_SUCCESS);
  EXPECT_EQ(value.Text(), "\\Registry\\MACHINE\\X");
}

TEST(RegistryStoreOpen, AFileThatIsNotAStoreIsRefusedAndLeftAlone) {
  orbcam_test::TempFolder folder;
  {
    std::ofstream file(folder / "registry.db");
    file << "this is not a database, and it is long enough to have a header of sorts........";
  }
  std::unique_ptr<host::RegistryStore> store;
  std::string message;
  EXPECT_FALSE(NT_SUCCESS(host::RegistryStore::Open(folder / "registry.db", &store, &message)));
  EXPECT_EQ(store, nullptr);
  EXPECT_NE(message.find("registry.db"), std::string::npos);
  std::ifstream file(folder / "registry.db");
  std::string first;
  file >> first;
  EXPECT_EQ(first, "this");
}

TEST(RegistryStoreOpen, AMissingFolderIsReported) {
  orbcam_test::TempFolder folder;
  std::unique_ptr<host::RegistryStore> store;
  EXPECT_EQ(host::RegistryStore::Open(folder / "no/such/registry.db", &store), STATUS_OBJECT_PATH_NOT_FOUND);
}

}  // namespace
