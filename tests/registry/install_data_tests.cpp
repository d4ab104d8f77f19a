/*
 * Checks that opening an installed store fills it with the installation data only when it is
 * empty, and that this data is valid registry text. The first test deletes a key and reopens the
 * same file to see that the key stays deleted.
 */
#include <gtest/gtest.h>

#include "host/registry/install_data.h"
#include "tests/registry/temp_folder.h"

namespace {

constexpr const char* kProduct =
    "\\Registry\\MACHINE\\System\\CurrentControlSet\\Hardware Profiles\\Current\\Software\\KESTREL\\ORB700";

TEST(InstallationData, FillsAnEmptyStoreOnceAndOnlyThen) {
  orbcam_test::TempFolder folder;
  const std::string path = folder / "registry.db";
  std::unique_ptr<host::RegistryStore> store;
  std::string message;
  ASSERT_EQ(host::OpenInstalledStore(path, &store, &message), STATUS_SUCCESS) << message;
  EXPECT_TRUE(store->KeyExists(kProduct));
  std::string installed;
  ASSERT_EQ(store->Export("", &installed), STATUS_SUCCESS);

  // A store that holds anything is the user's: reopening does not bring deleted data back.
  ASSERT_EQ(store->DeleteKey(std::string(kProduct) + "\\DefaultSettings"), STATUS_SUCCESS);
  // Closes the store first, so that the reopening below works from what was saved in the file.
  store.reset();
  ASSERT_EQ(host::OpenInstalledStore(path, &store, &message), STATUS_SUCCESS) << message;
  EXPECT_FALSE(store->KeyExists(std::string(kProduct) + "\\DefaultSettings"));
  EXPECT_TRUE(store->KeyExists(kProduct));
}

TEST(InstallationData, IsValidRegText) {
  std::unique_ptr<host::RegistryStore> store;
  orbcam_test::TempFolder folder;
  // The plain Open is used here so that the product key can only come from the import below.
  ASSERT_EQ(host::RegistryStore::Open(folder / "registry.db", &store), STATUS_SUCCESS);
  std::string message;
  EXPECT_EQ(store->Import(host::InstallationRegText(), &message), STATUS_SUCCESS) << message;
  EXPECT_TRUE(store->KeyExists(kProduct));
}

}  // namespace
