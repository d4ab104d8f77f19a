/*
 * Opens, writes and closes files through ZwCreateFile, ZwWriteFile and ZwClose, then checks both
 * the returned status and what is really on disk through the standard library. SetUp must point
 * the host at a folder before a name can be opened, and since that root is set through a free
 * function, not held by the fixture, TearDown replaces it after each test. Tests pass names to
 * Create, which builds the kernel structures, and look at the result with Read or std::filesystem.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "driver/platform/io.h"
#include "host/files/files_root.h"
#include "tests/registry/temp_folder.h"

namespace {

class ZwFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The root is a subfolder of the temporary folder, so a file that escaped by one level would
    // still land where a test can look for it.
    std::filesystem::create_directory(root_ / "files");
    host::SetFilesRoot(root_ / "files");
  }
  void TearDown() override { host::SetFilesRoot(""); }

  NTSTATUS Create(const std::u16string& name, HANDLE* handle, ULONG disposition = FILE_OVERWRITE_IF,
                  IO_STATUS_BLOCK* io = nullptr) {
    // Lengths count bytes, not characters, and leave out the terminator: u"x.raw" gives 10. The
    // buffer is borrowed from name, so it is valid only while name lives, and beyond 32767 units
    // the USHORT length would wrap.
    UNICODE_STRING objectName = {static_cast<USHORT>(name.size() * 2), static_cast<USHORT>(name.size() * 2),
                                 reinterpret_cast<PWSTR>(const_cast<char16_t*>(name.data()))};
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &objectName, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
    IO_STATUS_BLOCK local;
    // FILE_SYNCHRONOUS_IO_NONALERT needs SYNCHRONIZE access and gives the handle a current
    // position, which lets a later write pass no offset.
    return ZwCreateFile(handle, GENERIC_WRITE | SYNCHRONIZE, &attributes, io != nullptr ? io : &local, nullptr,
                        FILE_ATTRIBUTE_NORMAL, FILE_SHARE_READ, disposition,
                        FILE_SYNCHRONOUS_IO_NONALERT | FILE_NON_DIRECTORY_FILE, nullptr, 0);
  }

  // A file that can't be opened also reads as an empty string, so an empty result alone doesn't
  // prove that the file exists.
  std::string Read(const std::string& relative) {
    std::ifstream file(root_ / ("files/" + relative), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }

  orbcam_test::TempFolder root_;
};

TEST_F(ZwFileTest, WritesLandInTheFilesFolder) {
  HANDLE handle = nullptr;
  IO_STATUS_BLOCK io;
  ASSERT_EQ(Create(u"\\DosDevices\\C:\\img2-001.raw", &handle, FILE_OVERWRITE_IF, &io), STATUS_SUCCESS);
  EXPECT_EQ(io.Information, 2u);  // created
  // Six letters followed by 18 zero bytes; all 24 are written.
  char header[24] = "header";
  ASSERT_EQ(ZwWriteFile(handle, nullptr, nullptr, nullptr, &io, header, sizeof header, nullptr, nullptr),
            STATUS_SUCCESS);
  EXPECT_EQ(io.Information, sizeof header);
  LARGE_INTEGER offset;
  // Offset 2 is the 'a' of "header", so the two bytes replace "ad" and the size stays 24.
  offset.QuadPart = 2;
  ASSERT_EQ(ZwWriteFile(handle, nullptr, nullptr, nullptr, &io, const_cast<char*>("AD"), 2, &offset, nullptr),
            STATUS_SUCCESS);
  EXPECT_EQ(ZwClose(handle), STATUS_SUCCESS);
  std::string content = Read("img2-001.raw");
  ASSERT_EQ(content.size(), sizeof header);
  EXPECT_EQ(content.substr(0, 6), "heADer");

  // Overwriting truncates; FILE_CREATE refuses an existing file.
  ASSERT_EQ(Create(u"\\??\\c:\\img2-001.raw", &handle, FILE_OVERWRITE_IF, &io), STATUS_SUCCESS);
  EXPECT_EQ(io.Information, 3u);  // overwritten
  EXPECT_EQ(ZwClose(handle), STATUS_SUCCESS);
  EXPECT_EQ(Read("img2-001.raw"), "");
  EXPECT_EQ(Create(u"\\DosDevices\\C:\\img2-001.raw", &handle, FILE_CREATE), static_cast<NTSTATUS>(0xC0000035L));
  // The variable still held the handle closed above, so null here shows that a failed create
  // overwrites it.
  EXPECT_EQ(handle, nullptr);
}

TEST_F(ZwFileTest, SubfoldersInsideTheFolderAreUsable) {
  std::filesystem::create_directory(root_ / "files/snaps");
  HANDLE handle = nullptr;
  ASSERT_EQ(Create(u"\\DosDevices\\C:\\snaps/a.raw", &handle), STATUS_SUCCESS);
  EXPECT_EQ(ZwClose(handle), STATUS_SUCCESS);
  EXPECT_TRUE(std::filesystem::exists(root_ / "files/snaps/a.raw"));
  // A missing parent folder is reported, not created on the way.
  EXPECT_EQ(Create(u"\\DosDevices\\C:\\missing\\a.raw", &handle), STATUS_OBJECT_PATH_NOT_FOUND);
}

struct Refusal {
  const char16_t* name;
  NTSTATUS status;
};

// The rows cover parent steps, names made only of dots, empty components, forbidden characters,
// and other drives or prefixes. Several use '/' to show that it separates components just as '\\'
// does. The second row goes down one level and up two, so it aims at the same outside.raw as the
// first.
const Refusal kRefusals[] = {
    {u"\\DosDevices\\C:\\..\\outside.raw", STATUS_OBJECT_NAME_INVALID},
    {u"\\DosDevices\\C:\\snaps\\..\\..\\outside.raw", STATUS_OBJECT_NAME_INVALID},
    {u"\\DosDevices\\C:\\../outside.raw", STATUS_OBJECT_NAME_INVALID},
    {u"\\DosDevices\\C:\\.", STATUS_OBJECT_NAME_INVALID},
    {u"\\DosDevices\\C:\\...", STATUS_OBJECT_NAME_INVALID},
    {u"\\DosDevices\\C:\\", STATUS_OBJECT_NAME_INVALID},
    {u"\\DosDevices\\C:\\\\etc\\passwd", STATUS_OBJECT_NAME_INVALID},
    {u"\\DosDevices\\C:\\/etc/passwd", STATUS_OBJECT_NAME_INVALID},
    {u"\\DosDevices\\C:\\a\\", STATUS_OBJECT_NAME_INVALID},
    {u"\\DosDevices\\C:\\C:\\x.raw", STATUS_OBJECT_NAME_INVALID},
    {u"\\DosDevices\\C:\\x.raw:stream", STATUS_OBJECT_NAME_INVALID},
    {u"\\DosDevices\\C:\\x*.raw", STATUS_OBJECT_NAME_INVALID},
    {u"\\DosDevices\\C:\\x\u0001.raw", STATUS_OBJECT_NAME_INVALID},
    {u"\\DosDevices\\D:\\x.raw", STATUS_OBJECT_NAME_INVALID},
    {u"\\DosDevices\\C:x.raw", STATUS_OBJECT_NAME_INVALID},
    {u"\\Device\\HarddiskVolume1\\x.raw", STATUS_OBJECT_NAME_INVALID},
    {u"\\SystemRoot\\x.raw", STATUS_OBJECT_NAME_INVALID},
    {u"C:\\x.raw", STATUS_OBJECT_NAME_INVALID},
    {u"/tmp/x.raw", STATUS_OBJECT_NAME_INVALID},
    {u"x.raw", STATUS_OBJECT_NAME_INVALID},
};

TEST_F(ZwFileTest, NamesThatWouldLeaveTheFolderAreRefused) {
  // With snaps present, the row that passes through it can't fail merely because the folder is
  // missing.
  std::filesystem::create_directory(root_ / "files/snaps");
  for (const Refusal& refusal : kRefusals) {
    HANDLE handle = nullptr;
    EXPECT_EQ(Create(refusal.name, &handle), refusal.status);
    EXPECT_EQ(handle, nullptr);
  }
  // Nothing was created anywhere.
  EXPECT_FALSE(std::filesystem::exists(root_ / "outside.raw"));
  // The single entry is files itself, and inside it the single entry is snaps.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root_.path()), std::filesystem::directory_iterator()), 1);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root_ / "files"), std::filesystem::directory_iterator()),
            1);
}

TEST_F(ZwFileTest, SymbolicLinksInsideTheFolderAreNotFollowed) {
  std::filesystem::create_directory(root_ / "elsewhere");
  { std::ofstream(root_ / "elsewhere/target.raw") << "keep"; }
  std::filesystem::create_symlink(root_ / "elsewhere/target.raw", root_ / "files/link.raw");
  std::filesystem::create_directory_symlink(root_ / "elsewhere", root_ / "files/dirlink");
  // The target doesn't exist, so following this link would create new.raw in elsewhere.
  std::filesystem::create_symlink(root_ / "elsewhere/new.raw", root_ / "files/dangling.raw");
  HANDLE handle = nullptr;
  EXPECT_EQ(Create(u"\\DosDevices\\C:\\link.raw", &handle), STATUS_ACCESS_DENIED);
  EXPECT_EQ(Create(u"\\DosDevices\\C:\\dirlink\\target.raw", &handle), STATUS_ACCESS_DENIED);
  EXPECT_EQ(Create(u"\\DosDevices\\C:\\dangling.raw", &handle), STATUS_ACCESS_DENIED);
  EXPECT_EQ(handle, nullptr);
  // Create overwrites by default, so following either link to target.raw would have emptied it.
  std::ifstream kept(root_ / "elsewhere/target.raw");
  std::string content;
  kept >> content;
  EXPECT_EQ(content, "keep");
  EXPECT_FALSE(std::filesystem::exists(root_ / "elsewhere/new.raw"));
}

TEST_F(ZwFileTest, BadArgumentsAreRefused) {
  HANDLE handle = nullptr;
  host::SetFilesRoot("");
  EXPECT_EQ(Create(u"\\DosDevices\\C:\\a.raw", &handle), STATUS_OBJECT_PATH_NOT_FOUND);
  IO_STATUS_BLOCK io;
  EXPECT_EQ(ZwWriteFile(nullptr, nullptr, nullptr, nullptr, &io, nullptr, 0, nullptr, nullptr),
            static_cast<NTSTATUS>(0xC0000008L));
  // An unpaired surrogate is not a name.
  const char16_t bad[] = {u'\\', 0xD800, 0};
  // The root replaced above is still in force, so this different status shows that a malformed
  // name is reported ahead of an unusable root.
  EXPECT_EQ(Create(bad, &handle), STATUS_OBJECT_NAME_INVALID);
}

}  // namespace
