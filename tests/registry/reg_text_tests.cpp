/*
 * Checks the text format of registry files in both directions. Exported text is imported into a
 * second store and compared, hand-written files cover the forms the registry editor produces, and
 * a table of faulty files checks the reported line and that the store is left as it was. The last
 * two tests call the parser and the formatter directly, without a store.
 */
#include <gtest/gtest.h>

#include "host/registry/reg_text.h"
#include "host/registry/registry_store.h"
#include "tests/registry/temp_folder.h"

namespace {

constexpr const char* kKey = "HKEY_LOCAL_MACHINE\\Software\\KESTREL\\ORB700";

class RegTextTest : public ::testing::Test {
 protected:
  // Uses EXPECT because the fatal ASSERT macros only work in functions returning void. On failure
  // the caller receives whatever pointer Open left.
  std::unique_ptr<host::RegistryStore> OpenStore(const std::string& name) {
    std::unique_ptr<host::RegistryStore> store;
    EXPECT_EQ(host::RegistryStore::Open(folder_ / name, &store), STATUS_SUCCESS);
    return store;
  }
  // Belongs to the fixture, so each test has a folder of its own while stores opened within one
  // test lie side by side.
  orbcam_test::TempFolder folder_;
};

std::vector<host::RegistryValue> AllKinds() {
  // Values that are hard to write as text: quotes, backslashes and line breaks in data or names,
  // an embedded NUL (hence the explicit length 3), empty data, unusual type numbers, and a
  // REG_DWORD of two bytes, which cannot be written as a plain dword.
  std::vector<host::RegistryValue> values = {
      host::RegistryValue::Dword("", 0xabcd),  // the default value
      host::RegistryValue::Dword("InstanceIndex", 0xffffffff),
      host::RegistryValue::String("SnapShotFileName", "img2-001.raw"),
      host::RegistryValue::String("Quoted", "a \"b\" \\c\\ ;d= [e]"),
      host::RegistryValue::String("Empty", ""),
      host::RegistryValue::String("Lines", "one\ntwo\r\nthree"),
      host::RegistryValue::String("NulInside", std::string("a\0b", 3)),
      host::RegistryValue::String("Unicode \xe2\x82\xac", "\xf0\x9f\x93\xb7 Kamera \xc3\xa4"),
      host::RegistryValue::String("Expand", "%SystemRoot%\\x", REG_EXPAND_SZ),
      host::RegistryValue::Binary("EEPROMData", {}),
      host::RegistryValue::Binary("Short", {0x00, 0xff}),
      host::RegistryValue::Binary("Multi", {'a', 0, 0, 0, 'b', 0, 0, 0, 0, 0}, REG_MULTI_SZ),
      host::RegistryValue::Binary("Qword", {1, 2, 3, 4, 5, 6, 7, 8}, 11),
      host::RegistryValue::Binary("DwordOfTwoBytes", {1, 2}, REG_DWORD),
      host::RegistryValue::Binary("None", {9}, REG_NONE),
      host::RegistryValue::Binary("HighType", {7}, 0x12345678),
      host::RegistryValue::Binary("with \"quotes\" and \\", {1}),
  };
  std::vector<uint8_t> big;
  // Keeps the low byte of i * 7, so i = 37 gives 259 - 256 = 3. Because 7 is odd, all 256 byte
  // values occur, and 300 bytes are enough to need several lines.
  for (int i = 0; i < 300; ++i) big.push_back(static_cast<uint8_t>(i * 7));
  values.push_back(host::RegistryValue::Binary("Long", big));
  return values;
}

TEST_F(RegTextTest, ExportThenImportReproducesEveryValueAndType) {
  auto source = OpenStore("a.db");
  const std::vector<std::string> keys = {kKey, std::string(kKey) + "\\DefaultSettings\\OV7630",
                                         std::string(kKey) + "\\Empty Key", "HKEY_USERS\\S-1-5\\Orbcam"};
  for (const std::string& key : keys)
    for (const host::RegistryValue& value : AllKinds())
      if (key.find("Empty Key") == std::string::npos) {
        ASSERT_EQ(source->SetValue(key, value), STATUS_SUCCESS) << value.name;
      }
  // The loop above skipped this key, so it exists without values and the export must still carry
  // it.
  ASSERT_EQ(source->CreateKey(keys[2]), STATUS_SUCCESS);
  // A value directly on the root, which is not in keys and is therefore looked up separately
  // below.
  ASSERT_EQ(source->SetDword("HKEY_LOCAL_MACHINE", "AtTheHive", 5), STATUS_SUCCESS);

  std::string text;
  // An empty path exports the whole store.
  ASSERT_EQ(source->Export("", &text), STATUS_SUCCESS);
  auto copy = OpenStore("b.db");
  std::string message;
  ASSERT_EQ(copy->Import(text, &message), STATUS_SUCCESS) << message << "\n" << text;

  for (const std::string& key : keys) {
    std::vector<host::RegistryValue> expected, actual;
    ASSERT_EQ(source->ListValues(key, &expected), STATUS_SUCCESS);
    ASSERT_EQ(copy->ListValues(key, &actual), STATUS_SUCCESS) << key;
    EXPECT_EQ(actual, expected) << key;
  }
  host::RegistryValue hive;
  EXPECT_EQ(copy->GetValue("HKLM", "AtTheHive", &hive), STATUS_SUCCESS);
  std::string again;
  ASSERT_EQ(copy->Export("", &again), STATUS_SUCCESS);
  // Comparing the complete texts also catches differences in keys that the loop above does not
  // visit.
  EXPECT_EQ(again, text);
}

TEST_F(RegTextTest, ExportOfAKeyCoversItsSubtreeOnly) {
  auto store = OpenStore("a.db");
  ASSERT_EQ(store->SetDword(std::string(kKey) + "\\DefaultSettings\\OV7630", "VP00", 0x0c456120), STATUS_SUCCESS);
  // Lands in ORB700Other, a key whose name merely begins like ORB700 and which lies outside the
  // exported subtree.
  ASSERT_EQ(store->SetDword(std::string(kKey) + "Other", "Outside", 1), STATUS_SUCCESS);
  std::string text;
  ASSERT_EQ(store->Export("\\Registry\\MACHINE\\Software\\KESTREL\\ORB700\\DefaultSettings", &text), STATUS_SUCCESS);
  // DefaultSettings was never created explicitly; setting a value below it created it, so it
  // appears without values. The path was given in native form, but the text uses the HKEY form.
  EXPECT_EQ(text,
            "Windows Registry Editor Version 5.00\n\n"
            "[HKEY_LOCAL_MACHINE\\Software\\KESTREL\\ORB700\\DefaultSettings]\n\n"
            "[HKEY_LOCAL_MACHINE\\Software\\KESTREL\\ORB700\\DefaultSettings\\OV7630]\n"
            "\"VP00\"=dword:0c456120\n\n");
}

TEST_F(RegTextTest, ImportsTheEditorsForms) {
  auto store = OpenStore("a.db");
  const std::string text =
      "Windows Registry Editor Version 5.00\r\n"
      "\r\n"
      "; a comment\r\n"
      "[HKEY_LOCAL_MACHINE\\Software\\Test]\r\n"
      "@=\"default\"\r\n"
      "\"Path\"=\"C:\\\\Windows\\\\\"\r\n"
      "\"Say\"=\"\\\"hi\\\"\"\r\n"
      "\"D\"=dword:0000002A\r\n"
      "\"Bin\"=hex:01,02,\\\r\n"
      "  03,04,\\\r\n"
      "  05\r\n"
      "\"Exp\"=hex(2):25,00,41,00,25,00,00,00\r\n"
      "\"Gone\"=\"soon\"\r\n"
      "\"Gone\"=-\r\n"
      "\r\n"
      "[HKEY_LOCAL_MACHINE\\Software\\Test\\Sub\\Deeper]\r\n"
      "\"X\"=dword:1\r\n"
      "[-HKEY_LOCAL_MACHINE\\Software\\Test\\Sub]\r\n";
  std::string message;
  ASSERT_EQ(store->Import(text, &message), STATUS_SUCCESS) << message;
  std::vector<host::RegistryValue> values;
  ASSERT_EQ(store->ListValues("HKLM\\Software\\Test", &values), STATUS_SUCCESS);
  // Expected in name order with the default value first, not in file order. 0000002A is 42, the
  // continued hex lines join into five bytes, and the hex(2) bytes are UTF-16 with the low byte
  // first, giving "%A%" without its terminator. "Gone" is absent because the file deletes it
  // again.
  std::vector<host::RegistryValue> expected = {
      host::RegistryValue::String("", "default"),
      host::RegistryValue::Binary("Bin", {1, 2, 3, 4, 5}),
      host::RegistryValue::Dword("D", 42),
      host::RegistryValue::String("Exp", "%A%", REG_EXPAND_SZ),
      host::RegistryValue::String("Path", "C:\\Windows\\"),
      host::RegistryValue::String("Say", "\"hi\""),
  };
  EXPECT_EQ(values, expected);
  // Deleting Sub also removes Deeper, which the file created just before.
  EXPECT_FALSE(store->KeyExists("HKLM\\Software\\Test\\Sub"));
}

TEST_F(RegTextTest, ImportsTheEditorsUtf16Files) {
  auto store = OpenStore("a.db");
  std::u16string wide = u"Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\T]\r\n\"N\"=\"\u00e4\"\r\n";
  std::string bytes = "\xff\xfe";
  for (char16_t c : wide) {
    bytes.push_back(static_cast<char>(c & 0xff));
    bytes.push_back(static_cast<char>(c >> 8));
  }
  std::string message;
  ASSERT_EQ(store->Import(bytes, &message), STATUS_SUCCESS) << message;
  host::RegistryValue value;
  // The file names the value "N"; finding it as "n" shows that case does not matter in value
  // names.
  ASSERT_EQ(store->GetValue("HKLM\\Software\\T", "n", &value), STATUS_SUCCESS);
  EXPECT_EQ(value.Text(), "\xc3\xa4");
}

struct BadFile {
  const char* body;  // after the header line and a [key] line (lines 1 and 2)
  int line;
  const char* says;
};

const BadFile kBadFiles[] = {
    {"\"A\"=dword:1\n\"B\"=dword:123456789\n", 4, "dword"},
    {"\"A\"=dword:xyz\n", 3, "dword"},
    {"\"A\"=hex:01,02,\\\n  03,zz\n", 4, "hex byte"},
    {"\"A\"=hex:01,,02\n", 3, "hex byte"},
    {"\"A\"=hex:01,02,\\\n", 4, "after the line continuation"},
    {"\"A\"=hex(2):41,00,42\n", 3, "odd"},
    {"\"A\"=hex(zz):01\n", 3, "hex(TYPE)"},
    {"\"A\"=\"unterminated\n", 3, "unterminated"},
    {"\"A\"=\"bad \\n escape\"\n", 3, "escape"},
    {"\"A\"=\"x\" trailing\n", 3, "after the string"},
    {"\"A\" dword:1\n", 3, "expected '='"},
    {"\"A\"=word:1\n", 3, "after '='"},
    {"\n\n[HKEY_CLASSES_ROOT\\X]\n", 5, "invalid key name"},
    {"[HKEY_LOCAL_MACHINE\\X\n", 3, "']'"},
    {"[-HKEY_LOCAL_MACHINE]\n", 3, "root"},
    {"[-HKEY_LOCAL_MACHINE\\X]\n\"A\"=dword:1\n", 4, "deleted"},
    {"garbage\n", 3, "expected a [key] line"},
    {"\"A\"=\"\xc3\x28\"\n", 3, "UTF-8"},
};

TEST_F(RegTextTest, AFaultyFileNamesItsLineAndChangesNothing) {
  // One store serves all rows, so a change left behind by any faulty file would show in the
  // comparison with before.
  auto store = OpenStore("a.db");
  ASSERT_EQ(store->SetDword("HKLM\\Software\\Test", "Before", 1), STATUS_SUCCESS);
  std::string before;
  ASSERT_EQ(store->Export("", &before), STATUS_SUCCESS);
  for (const BadFile& bad : kBadFiles) {
    // Every file first changes something valid, which must not survive the fault.
    std::string text = std::string("Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\Software\\Test]\n") +
                       bad.body + "\n[HKEY_LOCAL_MACHINE\\Software\\Late]\n\"Late\"=dword:1\n";
    std::string message;
    EXPECT_EQ(store->Import(text, &message), STATUS_INVALID_PARAMETER) << bad.body;
    // rfind with position 0 can only match at the start, which makes this a prefix test.
    EXPECT_EQ(message.rfind("line " + std::to_string(bad.line) + ": ", 0), 0u) << bad.body << " -> " << message;
    EXPECT_NE(message.find(bad.says), std::string::npos) << bad.body << " -> " << message;
    std::string after;
    ASSERT_EQ(store->Export("", &after), STATUS_SUCCESS);
    EXPECT_EQ(after, before) << bad.body;
  }
}

TEST_F(RegTextTest, AFileWithoutTheHeaderIsRefused) {
  auto store = OpenStore("a.db");
  for (const char* text : {"", "[HKEY_LOCAL_MACHINE\\X]\n", "Windows Registry Editor Version 4.00\n"}) {
    std::string message;
    EXPECT_EQ(store->Import(text, &message), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(message.rfind("line 1: expected \"Windows Registry Editor Version 5.00\"", 0), 0u) << message;
  }
  // The second text names this key, so its absence shows that nothing after the missing header was
  // applied.
  EXPECT_FALSE(store->KeyExists("HKLM\\X"));
}

TEST(RegText, AContinuationAtTheEndOfTheFileIsAFault) {
  std::vector<host::RegOperation> operations;
  std::string message;
  EXPECT_EQ(host::ParseRegText("Windows Registry Editor Version 5.00\n[HKLM\\X]\n\"A\"=hex:01,\\", &operations,
                               &message),
            STATUS_INVALID_PARAMETER);
  // No next line exists to report, so the message names the line with the backslash itself.
  EXPECT_EQ(message, "line 3: the line continues past the end of the file");
}

TEST(RegText, LongBinaryDataWrapsLikeTheEditor) {
  // 40 bytes written as "ab" with commas between take 119 characters, so they cannot fit in one
  // line of 80.
  std::vector<uint8_t> bytes(40, 0xab);
  std::string line = host::FormatRegValue(host::RegistryValue::Binary("B", bytes));
  size_t start = 0;
  int lines = 0;
  while (start < line.size()) {
    size_t end = line.find('\n', start);
    // The last line has no newline after it, so it ends where the text does.
    if (end == std::string::npos) end = line.size();
    EXPECT_LE(end - start, 80u);
    // Each line except the last must end in the backslash that continues it, and that backslash
    // counts towards the 80.
    if (end < line.size()) {
      EXPECT_EQ(line[end - 1], '\\');
    }
    ++lines;
    start = end + 1;
  }
  EXPECT_GT(lines, 1);
}

}  // namespace
