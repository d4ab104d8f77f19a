/*
 * Runs host::RegistryStore against real files in a temporary folder, and against memory, and
 * checks what its own calls give back. The fixture opens a fresh store for each test, so a test
 * starts without the product key and may close and reopen the same file. The RegistryStoreOpen
 * tests manage their own folder and store, because the way of opening is what they examine. Keys
 * and values are often written under one spelling and read under another, and several refusals are
 * checked by the state left behind as well as by status.
 */
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/registry/registry_store.h"
#include "tests/registry/temp_folder.h"

namespace {

// Native form of a path that tests may also spell from HKEY_LOCAL_MACHINE; both must reach the
// same key. The key does not exist until a test writes to it.
constexpr const char* kProduct =
    "\\Registry\\MACHINE\\System\\CurrentControlSet\\Hardware Profiles\\Current\\Software\\KESTREL\\ORB700";

class RegistryStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string message;
    // A fatal failure here makes gtest skip the test body, so no test runs with a null store_. The
    // message is printed only on failure.
    ASSERT_EQ(host::RegistryStore::Open(folder_ / "registry.db", &store_, &message), STATUS_SUCCESS) << message;
  }
  // Members are destroyed in reverse order, so the store closes its database before the folder
  // under it is removed. Swapping the two declarations would delete the file while it is still
  // open.
  orbcam_test::TempFolder folder_;
  std::unique_ptr<host::RegistryStore> store_;
};

TEST_F(RegistryStoreTest, NamesCompareWithoutCaseAndKeepTheCaseTheyWereCreatedWith) {
  ASSERT_EQ(store_->SetDword(kProduct, "InstanceIndex", 3), STATUS_SUCCESS);
  host::RegistryValue value;
  // Three things differ from the write: the root is spelled hkey_local_machine instead of
  // \Registry\MACHINE, and both path and value name change case.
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
  // One entry shows that the second write found the first value by name regardless of case; a
  // second entry would mean it had been added beside it.
  std::vector<host::RegistryValue> values;
  ASSERT_EQ(store_->ListValues(kProduct, &values), STATUS_SUCCESS);
  ASSERT_EQ(values.size(), 1u);
  EXPECT_EQ(values[0], host::RegistryValue::Dword("InstanceIndex", 4));

  std::vector<std::string> subkeys;
  // Writing a value creates its missing key, here through the unnamed value. The CreateKey below
  // spells that key in lower case and has to descend into it, so the listing holds one name, not
  // two. Deeper is not listed because it is a grandchild.
  ASSERT_EQ(store_->SetString(std::string(kProduct) + "\\CurrentSettings", "", "x"), STATUS_SUCCESS);
  ASSERT_EQ(store_->CreateKey(std::string(kProduct) + "\\currentsettings\\Deeper"), STATUS_SUCCESS);
  ASSERT_EQ(store_->ListSubkeys(kProduct, &subkeys), STATUS_SUCCESS);
  EXPECT_EQ(subkeys, std::vector<std::string>{"CurrentSettings"});
  host::KeyPath stored;
  // Each level comes back in the case of its own creation: CurrentSettings from SetString, Deeper
  // from CreateKey, whatever case the lookup used.
  ASSERT_EQ(store_->GetKeyPath(std::string(kProduct) + "\\CURRENTSETTINGS\\DEEPER", &stored), STATUS_SUCCESS);
  EXPECT_EQ(stored.Native(), std::string(kProduct) + "\\CurrentSettings\\Deeper");
}

TEST_F(RegistryStoreTest, MissingKeysAndValuesAreReportedAsNotFound) {
  host::RegistryValue value;
  std::vector<host::RegistryValue> values;
  std::vector<std::string> subkeys;
  // The whole key is missing here, not just the value, and the status is the same for reading,
  // listing, deleting and exporting.
  EXPECT_EQ(store_->GetValue(kProduct, "InstanceIndex", &value), STATUS_OBJECT_NAME_NOT_FOUND);
  EXPECT_EQ(store_->ListValues(kProduct, &values), STATUS_OBJECT_NAME_NOT_FOUND);
  EXPECT_EQ(store_->ListSubkeys(kProduct, &subkeys), STATUS_OBJECT_NAME_NOT_FOUND);
  EXPECT_EQ(store_->DeleteValue(kProduct, "InstanceIndex"), STATUS_OBJECT_NAME_NOT_FOUND);
  EXPECT_EQ(store_->DeleteKey(kProduct), STATUS_OBJECT_NAME_NOT_FOUND);
  std::string text;
  EXPECT_EQ(store_->Export(kProduct, &text), STATUS_OBJECT_NAME_NOT_FOUND);
  // A path under no known root is an invalid name rather than a missing one, so callers can tell a
  // wrong path from an absent key.
  EXPECT_EQ(store_->GetValue("\\Registry\\Nowhere", "x", &value), STATUS_OBJECT_NAME_INVALID);
}

TEST_F(RegistryStoreTest, DeletingAKeyTakesItsSubtreeAndNothingElse) {
  const std::string key = std::string(kProduct);
  // This also creates DefaultSettings on the way, a key without values, so the subtree to delete
  // is two levels deep.
  ASSERT_EQ(store_->SetDword(key + "\\DefaultSettings\\OV7630", "VP00", 1), STATUS_SUCCESS);
  ASSERT_EQ(store_->SetDword(key, "QX20P", 1), STATUS_SUCCESS);
  // Names that share the key's prefix, and one that sorts between the key and its children.
  ASSERT_EQ(store_->SetDword(key + "X", "Keep", 1), STATUS_SUCCESS);
  // Children continue the key with a backslash, 0x5C. A space (0x20), X (0x58) and [ (0x5B) sort
  // before it and ] (0x5D) directly after it, so a delete that matched the bare prefix, or set its
  // range one character too wide, would take one of these siblings.
  ASSERT_EQ(store_->SetDword(key + " B", "Keep", 1), STATUS_SUCCESS);
  ASSERT_EQ(store_->SetDword(key + "[", "Keep", 1), STATUS_SUCCESS);
  ASSERT_EQ(store_->SetDword(key + "]", "Keep", 1), STATUS_SUCCESS);

  ASSERT_EQ(store_->DeleteKey(key), STATUS_SUCCESS);
  EXPECT_FALSE(store_->KeyExists(key));
  EXPECT_FALSE(store_->KeyExists(key + "\\DefaultSettings\\OV7630"));
  host::RegistryValue value;
  // The value is asked for as well as the key, since rows left in the value table would not show
  // in KeyExists.
  EXPECT_EQ(store_->GetValue(key + "\\DefaultSettings\\OV7630", "VP00", &value), STATUS_OBJECT_NAME_NOT_FOUND);
  for (const char* suffix : {"X", " B", "[", "]"}) EXPECT_EQ(store_->GetValue(key + suffix, "Keep", &value), STATUS_SUCCESS);
  // The ancestors were created only as a side effect of the first write, yet they stay when the
  // key below them goes.
  EXPECT_TRUE(store_->KeyExists(host::KeyPath{{"Registry", "MACHINE", "System"}}.Native()));
  // A root itself cannot be deleted, and the refusal differs from that for a missing key.
  EXPECT_EQ(store_->DeleteKey("HKEY_LOCAL_MACHINE"), STATUS_ACCESS_DENIED);
}

TEST_F(RegistryStoreTest, RefusesValuesTheTextFormCouldNotCarry) {
  // 0xC3 opens a two-byte UTF-8 sequence, but 0x28 is a plain parenthesis and not a continuation
  // byte, so the string is not valid UTF-8.
  EXPECT_EQ(store_->SetValue(kProduct, host::RegistryValue::String("Bad", "\xc3\x28")), STATUS_INVALID_PARAMETER);
  // The fault lies in the name here, so the status is the one for names, although the data is a
  // valid dword.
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
  // Closing first means the value read below can come only from the file, not from anything the
  // old store still held in memory.
  store_.reset();
  ASSERT_EQ(host::RegistryStore::Open(folder_ / "registry.db", &store_), STATUS_SUCCESS);
  host::RegistryValue value;
  ASSERT_EQ(store_->GetValue(kProduct, "ii0001", &value), STATUS_SUCCESS);
  EXPECT_EQ(value.Text(), "\\Registry\\MACHINE\\X");
}

TEST(RegistryStoreOpen, AFileThatIsNotAStoreIsRefusedAndLeftAlone) {
  orbcam_test::TempFolder folder;
  {
    // The inner block closes the stream, so the text is on disk before Open looks at it. It is
    // longer than the 16-byte signature SQLite expects, so the file is refused for its content and
    // not for being too short.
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
  // The first word is enough to show that the refused file was neither truncated nor replaced by a
  // new database.
  file >> first;
  EXPECT_EQ(first, "this");
}

TEST(RegistryStoreOpen, AMissingFolderIsReported) {
  orbcam_test::TempFolder folder;
  std::unique_ptr<host::RegistryStore> store;
  // Open creates a missing file but not missing folders, and the status names the path rather than
  // the file.
  EXPECT_EQ(host::RegistryStore::Open(folder / "no/such/registry.db", &store), STATUS_OBJECT_PATH_NOT_FOUND);
}

TEST_F(RegistryStoreTest, ImportsHoldToTheRegistrysLimitsNamingTheLine) {
  const std::string root = "[HKEY_LOCAL_MACHINE\\Software\\Deep";
  std::string deepest = root;
  // Software is level 1 and Deep level 2, so the 510 rounds from 2 to 511 end at level 512, the
  // deepest one accepted. tooDeep adds one more.
  for (int level = 2; level < 512; ++level) deepest += "\\K";  // 512 levels below the hive
  std::string tooDeep = deepest + "\\K";
  std::string manyKeys = "Windows Registry Editor Version 5.00\n\n";
  for (int i = 0; i <= 16'384; ++i) manyKeys += "[HKEY_LOCAL_MACHINE\\Software\\Many\\k" + std::to_string(i) + "]\n";
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::string> message;  // fragments of the refusal; none: accepted
  };
  const Case cases[] = {
      {"512 levels", "Windows Registry Editor Version 5.00\n\n" + deepest + "]\n", {}},
      {"513 levels", "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\Software\\A]\n\n" + tooDeep + "]\n",
       {"line 5: key \"HKEY_LOCAL_MACHINE\\Software\\Deep\\K\\K", "...\" is deeper than 512 levels"}},
      {"255 characters", "Windows Registry Editor Version 5.00\n\n" + root + "\\" + std::string(255, 'n') + "]\n", {}},
      {"256 characters", "Windows Registry Editor Version 5.00\n\n" + root + "\\" + std::string(256, 'n') + "]\n",
       {"line 3: key \"HKEY_LOCAL_MACHINE\\Software\\Deep\\nnnn", "nnn...\" has a name longer than 255 characters"}},
      {"too many keys", manyKeys, {"line 1638", ": one import may add at most 16384 keys"}},
  };
  // The cases share one store and run in order, so keys from accepted imports are still there for
  // later ones.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string message;
    const NTSTATUS status = store_->Import(c.text, &message);
    if (c.message.empty()) {
      EXPECT_EQ(status, STATUS_SUCCESS) << message;
      continue;
    }
    EXPECT_FALSE(NT_SUCCESS(status));
    EXPECT_EQ(message.rfind(c.message[0], 0), 0u) << message;
    EXPECT_NE(message.find(c.message[1]), std::string::npos) << message;
    // The refused key alone may exceed 1000 characters, so this bound holds only if the message
    // shortens it.
    EXPECT_LT(message.size(), 200u);
  }
  // A refused import changed nothing.
  EXPECT_FALSE(store_->KeyExists("HKEY_LOCAL_MACHINE\\Software\\Many"));
  EXPECT_FALSE(store_->KeyExists("HKEY_LOCAL_MACHINE\\Software\\A"));
}

TEST_F(RegistryStoreTest, ADeepKeyCostsItsNamesNotItsPathOncePerLevel) {
  // 512 levels of 255-character names: 130 KB of names, which stored as whole paths per key
  // came to 170 MB.
  std::string key = "[HKEY_LOCAL_MACHINE\\Software";
  // Software is the first level and the loop adds 511 more. The letter changes with the level, so
  // neighbouring names differ and a level stored or exported out of place would break the
  // comparison at the end.
  for (int level = 1; level < 512; ++level) key += "\\" + std::string(255, static_cast<char>('a' + level % 26));
  std::string message;
  ASSERT_EQ(store_->Import("Windows Registry Editor Version 5.00\n\n" + key + "]\n\"v\"=dword:00000001\n", &message),
            STATUS_SUCCESS)
      << message;
  store_.reset();  // checkpoints the log into the file
  struct stat info {};
  ASSERT_EQ(stat((folder_ / "registry.db").c_str(), &info), 0);
  // 2 << 20 is 2 MiB: ample room for 130 KB of names with their overhead, and far below what whole
  // paths would take.
  EXPECT_LT(info.st_size, 2 << 20);
  ASSERT_EQ(host::RegistryStore::Open(folder_ / "registry.db", &store_), STATUS_SUCCESS);
  std::string text;
  ASSERT_EQ(store_->Export("HKEY_LOCAL_MACHINE\\Software", &text), STATUS_SUCCESS);
  // substr(1) drops the opening bracket. The match runs from the hive name to the value, so it
  // proves that all 512 names were joined again in order.
  EXPECT_NE(text.find(key.substr(1) + "]\n\"v\"=dword:00000001"), std::string::npos);
}

TEST(RegistryStoreOpen, AStoreOfTheFirstLayoutKeepsItsKeysAndValues) {
  orbcam_test::TempFolder folder;
  sqlite3* db = nullptr;
  // The old file is built with SQLite directly, because the store's own calls are not used to
  // produce this layout.
  ASSERT_EQ(sqlite3_open((folder / "registry.db").c_str(), &db), SQLITE_OK);
  // Whole paths per key, as the first stores were written.
  ASSERT_EQ(sqlite3_exec(db,
                         "PRAGMA journal_mode=WAL;"
                         "CREATE TABLE keys(folded TEXT PRIMARY KEY, native TEXT NOT NULL, parent TEXT) WITHOUT ROWID;"
                         "CREATE INDEX keys_by_parent ON keys(parent);"
                         "CREATE TABLE vals(key TEXT NOT NULL, folded TEXT NOT NULL, name TEXT NOT NULL,"
                         " type INTEGER NOT NULL, data BLOB NOT NULL, PRIMARY KEY(key, folded)) WITHOUT ROWID;"
                         "INSERT INTO keys VALUES('\\REGISTRY\\MACHINE', '\\Registry\\MACHINE', NULL),"
                         " ('\\REGISTRY\\USER', '\\Registry\\USER', NULL),"
                         " ('\\REGISTRY\\MACHINE\\SOFTWARE', '\\Registry\\MACHINE\\Software', '\\REGISTRY\\MACHINE'),"
                         " ('\\REGISTRY\\MACHINE\\SOFTWARE\\KESTREL', '\\Registry\\MACHINE\\Software\\Kestrel',"
                         "  '\\REGISTRY\\MACHINE\\SOFTWARE');"
                         "INSERT INTO vals VALUES('\\REGISTRY\\MACHINE\\SOFTWARE\\KESTREL', 'RATE', 'Rate', 4,"
                         " x'0f000000');"
                         "PRAGMA user_version=1;",
                         nullptr, nullptr, nullptr),
            SQLITE_OK)
      << sqlite3_errmsg(db);
  // The raw connection has to be gone before the store opens the file, or the two would share it.
  sqlite3_close(db);
  std::unique_ptr<host::RegistryStore> store;
  std::string message;
  ASSERT_EQ(host::RegistryStore::Open(folder / "registry.db", &store, &message), STATUS_SUCCESS) << message;
  host::RegistryValue value;
  ASSERT_EQ(store->GetValue("HKLM\\SOFTWARE\\KESTREL", "rate", &value), STATUS_SUCCESS);
  EXPECT_EQ(value, host::RegistryValue::Dword("Rate", 15));
  host::KeyPath path;
  // The lookup is all upper case, so the mixed case in the result must come from the old native
  // column.
  ASSERT_EQ(store->GetKeyPath("HKLM\\SOFTWARE\\KESTREL", &path), STATUS_SUCCESS);
  EXPECT_EQ(path.Native(), "\\Registry\\MACHINE\\Software\\Kestrel");
}

TEST(RegistryStoreOpen, AReadOnlyOpenReadsAndRefusesWrites) {
  orbcam_test::TempFolder folder;
  {
    // The scope closes the writing store, leaving a finished file for the read-only open.
    std::unique_ptr<host::RegistryStore> store;
    ASSERT_EQ(host::RegistryStore::Open(folder / "registry.db", &store), STATUS_SUCCESS);
    ASSERT_EQ(store->SetDword(kProduct, "Rate", 15), STATUS_SUCCESS);
  }
  std::unique_ptr<host::RegistryStore> store;
  std::string message;
  ASSERT_EQ(host::RegistryStore::Open(folder / "registry.db", &store, &message, host::RegistryStore::Mode::kReadOnly),
            STATUS_SUCCESS)
      << message;
  host::RegistryValue value;
  ASSERT_EQ(store->GetValue(kProduct, "Rate", &value), STATUS_SUCCESS);
  EXPECT_EQ(store->SetDword(kProduct, "Rate", 30), STATUS_ACCESS_DENIED);
  // A read-only open never creates a store.
  EXPECT_EQ(host::RegistryStore::Open(folder / "none.db", &store, &message, host::RegistryStore::Mode::kReadOnly),
            STATUS_OBJECT_NAME_NOT_FOUND);
  EXPECT_FALSE(std::ifstream(folder / "none.db").good());
}

TEST(RegistryStoreOpen, ADeviceOrFolderIsNoStore) {
  orbcam_test::TempFolder folder;
  // Both paths exist but are not regular files. The message is checked too, so that the refusal
  // says what is wrong with the path.
  for (const std::string& path : {std::string("/dev/null"), folder.path()}) {
    std::unique_ptr<host::RegistryStore> store;
    std::string message;
    EXPECT_FALSE(NT_SUCCESS(host::RegistryStore::Open(path, &store, &message))) << path;
    EXPECT_NE(message.find("not a registry store"), std::string::npos) << message;
  }
}

}  // namespace

namespace {

TEST(RegistryStoreOpen, AStoreInMemoryStartsEmptyAndIsNobodyElses) {
  std::unique_ptr<host::RegistryStore> first;
  std::unique_ptr<host::RegistryStore> second;
  ASSERT_EQ(host::RegistryStore::Open(host::RegistryStore::kInMemory, &first), STATUS_SUCCESS);
  ASSERT_EQ(host::RegistryStore::Open(host::RegistryStore::kInMemory, &second), STATUS_SUCCESS);
  ASSERT_EQ(first->SetDword(kProduct, "InstanceIndex", 3), STATUS_SUCCESS);
  // This text uses CRLF line endings, where the other imports use bare line feeds; both have to
  // parse.
  ASSERT_EQ(first->Import("Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Kestrel]\r\n"
                          "\"Rate\"=dword:0000000f\r\n"),
            STATUS_SUCCESS);
  host::RegistryValue value;
  EXPECT_EQ(first->GetValue(kProduct, "InstanceIndex", &value), STATUS_SUCCESS);
  EXPECT_EQ(first->GetValue("\\Registry\\MACHINE\\Software\\Kestrel", "Rate", &value), STATUS_SUCCESS);
  EXPECT_EQ(second->GetValue(kProduct, "InstanceIndex", &value), STATUS_OBJECT_NAME_NOT_FOUND);
  std::vector<std::string> subkeys;
  // The MACHINE root is present even in a new store, so listing it succeeds and gives an empty
  // list.
  ASSERT_EQ(second->ListSubkeys("\\Registry\\MACHINE", &subkeys), STATUS_SUCCESS);
  EXPECT_TRUE(subkeys.empty());
  // SQLite's name for a memory database must not have been taken for a file name in the working
  // directory.
  EXPECT_TRUE(std::filesystem::exists(":memory:") == false);
}

}  // namespace
