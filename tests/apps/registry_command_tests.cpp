/*
 * Runs the registry subcommands against a fresh store and compares what they print with exact
 * text, mostly in-process through Cli. State passes from one command to the next through the store
 * file alone, so a set is checked by a later get or export. Export output doubles as a snapshot:
 * import, a failed import and reset are judged by whether a second export equals the first. The
 * last test starts the real program from two processes at once, then opens the store directly to
 * count what arrived.
 */
#include <gtest/gtest.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "host/registry/registry_store.h"
#include "tests/apps/cli_test_support.h"

namespace {

// Spelled with the full root name, as export prints it, so the same text serves as the operand and
// as the expected section heading.
constexpr const char* kOv7630 =
    "HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Hardware Profiles\\Current\\Software\\KESTREL\\ORB700\\"
    "DefaultSettings\\OV7630";

class RegistryCommandTest : public ::testing::Test, public orbcam_test::CliFixture {};

TEST_F(RegistryCommandTest, ANewStoreHoldsTheInstallationData) {
  orbcam_test::CliResult result = Cli({"registry", "export", kOv7630});
  ASSERT_EQ(result.status, 0) << result.err;
  // Searching backwards from position 0 can match only at the start, so this tests that the output
  // begins with the header and the key's section.
  EXPECT_EQ(result.out.rfind("Windows Registry Editor Version 5.00\n\n[" + std::string(kOv7630) + "]\n", 0), 0u);
  EXPECT_NE(result.out.find("\"VP00\"=dword:"), std::string::npos);
}

struct DataCase {
  const char* data;
  const char* printed;
};

TEST_F(RegistryCommandTest, SetThenGetInEveryDataForm) {
  // Numbers are read as hexadecimal and printed as eight lower-case digits, so dword:2A comes back
  // as dword:0000002a. Text without a known prefix becomes a string, and sz: lets a string begin
  // with another prefix: sz:dword:1 stores the text dword:1, not a number.
  const DataCase cases[] = {
      {"dword:0000abcd", "dword:0000abcd"},
      {"dword:2A", "dword:0000002a"},
      {"hex:01,02,ff", "hex:01,02,ff"},
      {"hex:", "hex:"},
      {"hex(7):61,00,00,00,00,00", "hex(7):61,00,00,00,00,00"},
      {"sz:img2-001.raw", "sz:img2-001.raw"},
      {"sz:dword:1", "sz:dword:1"},
      {"plain text", "sz:plain text"},
      // The prefixes are not case-sensitive; other text stays as written.
      {"DWORD:10", "dword:00000010"},
      {"Hex(7):61,00,00,00", "hex(7):61,00,00,00"},
      {"SZ:Mixed Case", "sz:Mixed Case"},
      {"Plain: Text", "sz:Plain: Text"},
      {"", "sz:"},
  };
  for (const DataCase& c : cases) {
    ASSERT_EQ(Cli({"registry", "set", "\\Registry\\MACHINE\\Software\\Test", "Value", c.data}).status, 0) << c.data;
    // Set and get name the key by different roots and in different case, so each row also checks
    // that both spellings reach one value.
    orbcam_test::CliResult result = Cli({"registry", "get", "HKEY_LOCAL_MACHINE\\software\\test", "value"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, std::string(c.printed) + "\n") << c.data;
  }
  // The default value is '@'; operands after "--" may begin with '-'.
  ASSERT_EQ(Cli({"registry", "set", "HKLM\\Software\\Test", "@", "--", "-5"}).status, 0);
  // Without a type prefix, -5 is stored as a string and not as a number.
  EXPECT_EQ(Cli({"registry", "get", "HKLM\\Software\\Test", "@"}).out, "sz:-5\n");
}

TEST_F(RegistryCommandTest, GetPrintsAKeyAsRegTextOrJson) {
  ASSERT_EQ(Cli({"registry", "set", "HKLM\\Software\\Test", "Count", "dword:7"}).status, 0);
  ASSERT_EQ(Cli({"registry", "set", "HKLM\\Software\\Test", "Name", "a\"b"}).status, 0);
  ASSERT_EQ(Cli({"registry", "set", "HKLM\\Software\\Test\\Sub", "X", "hex:01"}).status, 0);
  // The key is asked for in lower case, but the heading shows the spelling it was created with.
  // The text form leaves out the subkey Sub, which the JSON form below lists by name.
  orbcam_test::CliResult text = Cli({"registry", "get", "hklm\\software\\test"});
  EXPECT_EQ(text.out,
            "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\Software\\Test]\n\"Count\"=dword:00000007\n"
            "\"Name\"=\"a\\\"b\"\n\n");
  orbcam_test::CliResult json = Cli({"--json", "registry", "get", "HKLM\\Software\\Test"});
  EXPECT_EQ(json.out,
            "{\"key\": \"\\\\Registry\\\\MACHINE\\\\Software\\\\Test\", \"values\": [{\"name\": \"Count\", \"type\": "
            "\"REG_DWORD\", \"data\": 7}, {\"name\": \"Name\", \"type\": \"REG_SZ\", \"data\": \"a\\\"b\"}], "
            "\"subkeys\": [\"Sub\"]}\n");
  // Here --json follows the operands, while the call above puts it first; both places are
  // accepted.
  EXPECT_EQ(Cli({"registry", "get", "HKLM\\Software\\Test\\Sub", "X", "--json"}).out,
            "{\"name\": \"X\", \"type\": \"REG_BINARY\", \"data\": \"01\"}\n");
}

TEST_F(RegistryCommandTest, MissingKeysAndValuesFailNamingTheStatus) {
  const std::vector<std::vector<std::string>> cases = {
      {"registry", "get", "HKLM\\Software\\Nothing", "V"},
      {"registry", "get", "HKLM\\Software\\Nothing"},
      {"registry", "export", "HKLM\\Software\\Nothing"},
      {"registry", "delete", "HKLM\\Software\\Nothing"},
      {"registry", "delete", "HKLM\\Software\\Nothing", "V"},
  };
  for (const auto& args : cases) {
    orbcam_test::CliResult result = Cli(args);
    // Status 1 marks a well-formed command that failed; usage errors end with 2.
    EXPECT_EQ(result.status, 1) << args[1];
    EXPECT_NE(result.err.find("STATUS_OBJECT_NAME_NOT_FOUND"), std::string::npos) << result.err;
  }
}

TEST_F(RegistryCommandTest, DeleteRemovesAValueOrAWholeKey) {
  ASSERT_EQ(Cli({"registry", "set", "HKLM\\Software\\Test\\Sub", "X", "1"}).status, 0);
  ASSERT_EQ(Cli({"registry", "set", "HKLM\\Software\\Test", "Y", "1"}).status, 0);
  // The value was set as Y and is deleted as y, so value names match without regard to case here
  // too.
  ASSERT_EQ(Cli({"registry", "delete", "HKLM\\Software\\Test", "y"}).status, 0);
  EXPECT_EQ(Cli({"registry", "get", "HKLM\\Software\\Test", "Y"}).status, 1);
  ASSERT_EQ(Cli({"registry", "delete", "\\Registry\\MACHINE\\Software\\Test"}).status, 0);
  // Sub was never deleted by name; it must go along with its parent key.
  EXPECT_EQ(Cli({"registry", "get", "HKLM\\Software\\Test\\Sub", "X"}).status, 1);
}

TEST_F(RegistryCommandTest, ExportImportRoundTripAndABadFileChangesNothing) {
  ASSERT_EQ(Cli({"registry", "set", "HKLM\\Software\\Test", "B", "hex:00,01"}).status, 0);
  orbcam_test::CliResult exported = Cli({"registry", "export"});
  ASSERT_EQ(exported.status, 0);
  std::string file = WriteFile("all.reg", exported.out);

  // Without this delete the import could do nothing and the exports would still match.
  ASSERT_EQ(Cli({"registry", "delete", "HKLM\\Software\\Test"}).status, 0);
  ASSERT_EQ(Cli({"registry", "import", file}).status, 0);
  EXPECT_EQ(Cli({"registry", "export"}).out, exported.out);

  std::string bad = WriteFile("bad.reg",
                              "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\Software\\Test]\n"
                              "\"B\"=dword:1\n\"C\"=hex:0g\n");
  orbcam_test::CliResult failed = Cli({"registry", "import", bad});
  EXPECT_EQ(failed.status, 1);
  EXPECT_NE(failed.err.find("line 5: expected a hex byte"), std::string::npos) << failed.err;
  EXPECT_NE(failed.err.find("STATUS_INVALID_PARAMETER"), std::string::npos) << failed.err;
  EXPECT_EQ(Cli({"registry", "export"}).out, exported.out);
  EXPECT_EQ(Cli({"registry", "import", folder_ / "missing.reg"}).status, 1);
}

TEST_F(RegistryCommandTest, ExportToAFileIsWhatTheRegistryEditorWrites) {
  // A multi-string with a character outside ASCII, which a reader of 8-bit text would double.
  ASSERT_EQ(Cli({"registry", "set", "HKLM\\Software\\Test", "Names", "hex(7):e9,00,61,00,00,00,00,00"}).status, 0);
  const orbcam_test::CliResult utf8 = Cli({"registry", "export", "HKLM\\Software\\Test"});
  ASSERT_EQ(utf8.status, 0);
  const std::string path = folder_ / "test.reg";
  ASSERT_EQ(Cli({"registry", "export", "-o", path, "HKLM\\Software\\Test"}).status, 0);
  std::ifstream file(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(file)), {});
  // The byte order mark of little-endian UTF-16, which the file must begin with.
  std::string expected = "\xFF\xFE";
  // Widening each char with a zero byte is right only for ASCII, which this output is: the
  // multi-string is printed as hex bytes, so its e9 never appears as a character. A newline
  // becomes the four bytes 0D 00 0A 00.
  for (char c : utf8.out) {
    // The length is given because a plain literal would end at its zero byte and lose half of the
    // carriage return.
    if (c == '\n') expected += std::string("\r\0", 2);
    expected += c;
    expected += '\0';
  }
  EXPECT_EQ(bytes, expected);
  // Imports read it back.
  ASSERT_EQ(Cli({"registry", "delete", "HKLM\\Software\\Test"}).status, 0);
  ASSERT_EQ(Cli({"registry", "import", path}).status, 0);
  EXPECT_EQ(Cli({"registry", "export", "HKLM\\Software\\Test"}).out, utf8.out);
  // A folder that is missing is reported, not made.
  EXPECT_EQ(Cli({"registry", "export", "-o", folder_ / "missing/test.reg"}).status, 1);
  EXPECT_FALSE(std::filesystem::exists(folder_ / "missing"));
}

TEST_F(RegistryCommandTest, ResetWritesTheInstallationDataAgain) {
  const std::string defaults =
      "HKLM\\System\\CurrentControlSet\\Hardware Profiles\\Current\\Software\\KESTREL\\ORB700\\DefaultSettings";
  const std::string live =
      "HKLM\\System\\CurrentControlSet\\Control\\Class\\{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}\\0000\\Settings";
  // The snapshot is taken before the three edits: a default key removed, a value added to another,
  // and a setting made outside the defaults.
  const orbcam_test::CliResult installed = Cli({"registry", "export", defaults});
  ASSERT_EQ(installed.status, 0);
  ASSERT_EQ(Cli({"registry", "delete", defaults + "\\OV7630"}).status, 0);
  ASSERT_EQ(Cli({"registry", "set", defaults + "\\MI0360", "Extra", "dword:1"}).status, 0);
  ASSERT_EQ(Cli({"registry", "set", live, "Brightness", "dword:9"}).status, 0);

  ASSERT_EQ(Cli({"registry", "reset"}).status, 0);
  // Equal exports show that the deleted OV7630 key is back and that the added Extra value is gone,
  // so reset replaces the defaults and does not merge into them.
  EXPECT_EQ(Cli({"registry", "export", defaults}).out, installed.out);
  EXPECT_EQ(Cli({"registry", "get", live, "Brightness"}).out, "dword:00000009\n");  // kept

  ASSERT_EQ(Cli({"registry", "reset", "--all"}).status, 0);
  // With --all the setting outside the defaults goes as well.
  EXPECT_EQ(Cli({"registry", "get", live, "Brightness"}).status, 1);
  EXPECT_EQ(Cli({"registry", "export", defaults}).out, installed.out);
}

// Runs `orbcam --registry STORE registry set ...` as a separate process; returns its exit status.
int RunProgram(const std::string& store, const std::string& value, const std::string& data) {
  std::vector<std::string> args = {ORBCAM_BINARY, "--registry", store, "registry", "set", "HKLM\\Software\\Race",
                                   value, data};
  std::vector<char*> argv;
  // The pointers lead into the strings of args, which must stay alive and unresized until the
  // spawn has been made.
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawn(&pid, ORBCAM_BINARY, nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  // A program ended by a signal has no exit status and gives -1, which the caller counts as a
  // failure like any nonzero status.
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST_F(RegistryCommandTest, TwoProcessesSettingAtOnceLoseNothing) {
  constexpr int kValues = 12;
  // Two chains of `orbcam registry set` run side by side on a new store.
  std::vector<pid_t> chains;
  for (const char* writer : {"A", "B"}) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Each chain writes names of its own, A0 to A11 or B0 to B11, so no write may replace
      // another and a missing name means a lost update.
      for (int i = 0; i < kValues; ++i)
        if (RunProgram(StorePath(), writer + std::to_string(i), "dword:" + std::to_string(i)) != 0) _exit(1);
      // Leaving by _exit skips destructors and the test framework's own shutdown, which belong to
      // the parent; the fixture's folder is still in use there.
      _exit(0);
    }
    chains.push_back(pid);
  }
  // Both chains must have ended before the store is opened and counted.
  for (pid_t pid : chains) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::unique_ptr<host::RegistryStore> store;
  ASSERT_EQ(host::RegistryStore::Open(StorePath(), &store), STATUS_SUCCESS);
  std::vector<host::RegistryValue> values;
  ASSERT_EQ(store->ListValues("HKLM\\Software\\Race", &values), STATUS_SUCCESS);
  // Two chains of 12 distinct names make 24 values.
  EXPECT_EQ(values.size(), 2u * kValues);
  // The installation data went in once, whichever process created the store.
  EXPECT_TRUE(store->KeyExists(kOv7630));
}

}  // namespace
