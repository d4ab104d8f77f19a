/*
 * Checks how registry paths are parsed: which spellings are accepted, the native form they become,
 * and the length limit of a name. The last test compares the forms a parsed path can be turned
 * into.
 */
#include <gtest/gtest.h>

#include "host/registry/key_path.h"

namespace {

struct PathCase {
  const char* input;
  NTSTATUS status;
  const char* native;  // expected native form when accepted
};

// Accepted roots are matched without regard to case and rewritten in one spelling, while the rest
// of the path keeps its own; one trailing backslash is dropped. Refused are other roots, a bare
// \Registry, an empty name between backslashes, a control character and bytes that are not UTF-8.
const PathCase kPathCases[] = {
    {"\\Registry\\MACHINE\\System\\X", STATUS_SUCCESS, "\\Registry\\MACHINE\\System\\X"},
    {"\\registry\\machine\\System\\X", STATUS_SUCCESS, "\\Registry\\MACHINE\\System\\X"},
    {"HKEY_LOCAL_MACHINE\\System\\X", STATUS_SUCCESS, "\\Registry\\MACHINE\\System\\X"},
    {"hkey_local_machine\\System\\X\\", STATUS_SUCCESS, "\\Registry\\MACHINE\\System\\X"},
    {"HKLM\\Software", STATUS_SUCCESS, "\\Registry\\MACHINE\\Software"},
    {"HKEY_USERS\\S-1", STATUS_SUCCESS, "\\Registry\\USER\\S-1"},
    {"HKEY_LOCAL_MACHINE", STATUS_SUCCESS, "\\Registry\\MACHINE"},
    {"\\Registry\\MACHINE\\Hardware Profiles\\Ünïcode", STATUS_SUCCESS, "\\Registry\\MACHINE\\Hardware Profiles\\Ünïcode"},
    {"", STATUS_OBJECT_NAME_INVALID, nullptr},
    {"\\Registry", STATUS_OBJECT_NAME_INVALID, nullptr},
    {"\\Registry\\SOFTWARE\\X", STATUS_OBJECT_NAME_INVALID, nullptr},
    {"HKEY_CURRENT_CONFIG\\X", STATUS_OBJECT_NAME_INVALID, nullptr},
    {"System\\X", STATUS_OBJECT_NAME_INVALID, nullptr},
    {"HKLM\\A\\\\B", STATUS_OBJECT_NAME_INVALID, nullptr},
    {"HKLM\\A\nB", STATUS_OBJECT_NAME_INVALID, nullptr},
    {"HKLM\\\xff\xfe", STATUS_OBJECT_NAME_INVALID, nullptr},
};

TEST(KeyPath, ParsesBothFormsAndRefusesMalformedPaths) {
  for (const PathCase& c : kPathCases) {
    host::KeyPath path;
    EXPECT_EQ(host::ParseKeyPath(c.input, &path), c.status) << c.input;
    // Refused rows have no native form, and what the failed parse leaves in path is not checked.
    if (c.native != nullptr) {
      EXPECT_EQ(path.Native(), c.native) << c.input;
    }
  }
}

TEST(KeyPath, RefusesNamesLongerThanTheRegistryAllows) {
  host::KeyPath path;
  // The limit applies to a single name, not to the path: 255 characters pass and 256 do not.
  EXPECT_EQ(host::ParseKeyPath("HKLM\\" + std::string(255, 'a'), &path), STATUS_SUCCESS);
  EXPECT_EQ(host::ParseKeyPath("HKLM\\" + std::string(256, 'a'), &path), STATUS_OBJECT_NAME_INVALID);
}

TEST(KeyPath, RegFormAndFoldedFormNameTheSameKey) {
  host::KeyPath a, b;
  ASSERT_EQ(host::ParseKeyPath("\\Registry\\MACHINE\\Software\\Kestrel", &a), STATUS_SUCCESS);
  ASSERT_EQ(host::ParseKeyPath("HKEY_LOCAL_MACHINE\\SOFTWARE\\KESTREL", &b), STATUS_SUCCESS);
  // Folded is the form to compare keys by; RegForm below keeps the case in which the path was
  // written.
  EXPECT_EQ(a.Folded(), b.Folded());
  EXPECT_EQ(a.RegForm(), "HKEY_LOCAL_MACHINE\\Software\\Kestrel");
  host::KeyPath u;
  ASSERT_EQ(host::ParseKeyPath("HKEY_USERS\\x", &u), STATUS_SUCCESS);
  EXPECT_EQ(u.RegForm(), "HKEY_USERS\\x");
}

}  // namespace
