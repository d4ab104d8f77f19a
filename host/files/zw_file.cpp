// ZwCreateFile and ZwWriteFile over the host folder that "\DosDevices\C:\" maps to.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

#include "driver/platform/io.h"
#include "host/files/files_root.h"
#include "host/kernel/handle.h"
#include "host/registry/text_encoding.h"

namespace host {
namespace {

// Status codes of the file system beyond the shared set.
constexpr NTSTATUS kStatusInvalidHandle = static_cast<NTSTATUS>(0xC0000008L);
// Reached through EEXIST: FILE_CREATE opens with O_EXCL, so a name that is already there ends in
// this status.
constexpr NTSTATUS kStatusObjectNameCollision = static_cast<NTSTATUS>(0xC0000035L);
constexpr NTSTATUS kStatusDiskFull = static_cast<NTSTATUS>(0xC000007FL);

// Access rights that allow writing, and those that allow reading.
constexpr ACCESS_MASK kWriteAccess = 0x40000000L /* GENERIC_WRITE */ | 0x10000000L /* GENERIC_ALL */ |
                                     0x0002 /* FILE_WRITE_DATA */ | 0x0004 /* FILE_APPEND_DATA */;
// GENERIC_ALL stands in both masks, so a request for it alone opens the file O_RDWR.
constexpr ACCESS_MASK kReadAccess = 0x80000000L /* GENERIC_READ */ | 0x10000000L /* GENERIC_ALL */ |
                                    0x0001 /* FILE_READ_DATA */;
constexpr ULONG kFileDirectoryFile = 0x00000001;
// Gets O_TRUNC without O_CREAT in OpenFlags, so a missing file fails instead of being created.
constexpr ULONG kFileOverwrite = 4;

// What ZwCreateFile did, in IoStatusBlock->Information.
constexpr ULONG_PTR kFileSuperseded = 0;
constexpr ULONG_PTR kFileOpened = 1;
constexpr ULONG_PTR kFileCreated = 2;
constexpr ULONG_PTR kFileOverwritten = 3;

// Byte offsets with a meaning of their own.
constexpr LONGLONG kWriteToEndOfFile = -1;
// Has the same effect as a null ByteOffset: the write starts at the current file pointer.
constexpr LONGLONG kUseFilePointerPosition = -2;

// Owns fd from the moment ZwCreateFile hands it over until the object is destroyed. ZwWriteFile
// tells it from other kinds of KernelHandle by dynamic_cast.
class FileHandle : public KernelHandle {
 public:
  explicit FileHandle(int fd) : fd(fd) {}
  ~FileHandle() override { close(fd); }
  std::mutex mutex;  // one write at a time moves the file pointer
  const int fd;
};

// Fits the final component, where ENOENT means the file itself is missing. For the folders on the
// way, ZwCreateFile turns ENOENT and ENOTDIR into a path error before it would come here.
NTSTATUS ErrnoStatus(int error) {
  switch (error) {
    case ENOENT: return STATUS_OBJECT_NAME_NOT_FOUND;
    case ENOTDIR: return STATUS_OBJECT_PATH_NOT_FOUND;
    case EEXIST: return kStatusObjectNameCollision;
    case ELOOP:  // a symbolic link, which could lead out of the folder
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR: return STATUS_ACCESS_DENIED;
    case ENOSPC:
    case EDQUOT: return kStatusDiskFull;
    case ENAMETOOLONG: return STATUS_OBJECT_NAME_INVALID;
    case ENOMEM: return STATUS_INSUFFICIENT_RESOURCES;
    default: return STATUS_IO_DEVICE_ERROR;
  }
}

// Closes its descriptor on the early returns of ZwCreateFile; a negative value means that nothing
// is held.
class ScopedFd {
 public:
  explicit ScopedFd(int fd) : fd_(fd) {}
  ~ScopedFd() {
    if (fd_ >= 0) close(fd_);
  }
  int get() const { return fd_; }
  // Closes the old descriptor, so a child folder must already be open: openat needs its parent
  // until then.
  void reset(int fd) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }
  // Leaves -1 behind, so that the destructor does not close a descriptor that now has another
  // owner.
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

// Length counts bytes: 34 gives 17 UTF-16 units, and an odd value would split one, so it is
// refused. A null Buffer passes only with Length 0.
NTSTATUS ObjectName(const OBJECT_ATTRIBUTES* attributes, std::string* name) {
  const UNICODE_STRING* objectName = attributes->ObjectName;
  if (objectName == nullptr || objectName->Length % sizeof(WCHAR) != 0 ||
      objectName->Length > objectName->MaximumLength || (objectName->Buffer == nullptr && objectName->Length != 0))
    return STATUS_INVALID_PARAMETER;
  if (!Utf16ToUtf8(objectName->Buffer, objectName->Length / sizeof(WCHAR), name)) return STATUS_OBJECT_NAME_INVALID;
  return STATUS_SUCCESS;
}

// Takes the creation bits from the disposition first, because the access mode added afterwards
// depends on them. FILE_SUPERSEDE and FILE_OVERWRITE_IF open alike; only CreateInformation tells
// them apart.
NTSTATUS OpenFlags(ULONG disposition, ACCESS_MASK access, int* flags) {
  switch (disposition) {
    case FILE_SUPERSEDE: *flags = O_CREAT | O_TRUNC; break;
    case FILE_OPEN: *flags = 0; break;
    case FILE_CREATE: *flags = O_CREAT | O_EXCL; break;
    case FILE_OPEN_IF: *flags = O_CREAT; break;
    case kFileOverwrite: *flags = O_TRUNC; break;
    case FILE_OVERWRITE_IF: *flags = O_CREAT | O_TRUNC; break;
    default: return STATUS_INVALID_PARAMETER;
  }
  // Truncating needs a writable descriptor whatever access was asked for: FILE_OVERWRITE_IF with
  // access 0x0001 opens O_RDWR, while FILE_OPEN with the same access stays O_RDONLY.
  bool write = (access & kWriteAccess) != 0 || (*flags & O_TRUNC) != 0;
  bool read = (access & kReadAccess) != 0;
  *flags |= write ? (read ? O_RDWR : O_WRONLY) : O_RDONLY;
  return STATUS_SUCCESS;
}

// Relies on existed being sampled before the open, since afterwards the file is there either way.
// FILE_SUPERSEDE thus reports 2 for a new file and 0 for one it replaced.
ULONG_PTR CreateInformation(ULONG disposition, bool existed) {
  if (!existed) return kFileCreated;
  switch (disposition) {
    case FILE_SUPERSEDE: return kFileSuperseded;
    case kFileOverwrite:
    case FILE_OVERWRITE_IF: return kFileOverwritten;
    default: return kFileOpened;
  }
}

}  // namespace
}  // namespace host

// Checks the arguments and the name in full before it touches the file system, then walks to the
// parent folder and opens the last component there. The caller's handle stays null unless the
// whole call succeeds.
extern "C" NTSTATUS ZwCreateFile(PHANDLE FileHandle, ACCESS_MASK DesiredAccess, OBJECT_ATTRIBUTES* ObjectAttributes,
                                 PIO_STATUS_BLOCK IoStatusBlock, PLARGE_INTEGER AllocationSize, ULONG FileAttributes,
                                 ULONG ShareAccess, ULONG CreateDisposition, ULONG CreateOptions, PVOID EaBuffer,
                                 ULONG EaLength) {
  if (FileHandle == nullptr || ObjectAttributes == nullptr || IoStatusBlock == nullptr) return STATUS_INVALID_PARAMETER;
  *FileHandle = nullptr;
  // Keeps the status block and the return value in step on each exit below.
  const auto finish = [&](NTSTATUS status, ULONG_PTR information) {
    IoStatusBlock->Status = status;
    IoStatusBlock->Information = information;
    return status;
  };
  // Opens relative to another handle and directory opens are not needed by the driver.
  if (ObjectAttributes->RootDirectory != nullptr || (CreateOptions & host::kFileDirectoryFile))
    return finish(STATUS_INVALID_PARAMETER, 0);
  int flags;
  NTSTATUS status = host::OpenFlags(CreateDisposition, DesiredAccess, &flags);
  if (!NT_SUCCESS(status)) return finish(status, 0);
  std::string name;
  status = host::ObjectName(ObjectAttributes, &name);
  if (!NT_SUCCESS(status)) return finish(status, 0);
  std::vector<std::string> components;
  status = host::MapDosDevicesName(name, &components);
  if (!NT_SUCCESS(status)) return finish(status, 0);
  // A copy, so a later SetFilesRoot does not affect a call already under way.
  std::string root = host::FilesRoot();
  if (root.empty()) return finish(STATUS_OBJECT_PATH_NOT_FOUND, 0);

  // Walk one component at a time without following symbolic links, so that no link inside the
  // folder (planted before or during the walk) leads the file out of it.
  host::ScopedFd dir(open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return finish(STATUS_OBJECT_PATH_NOT_FOUND, 0);
  // Stops before the last component, which is the file: for a\b\f.bin it opens a, then b. A
  // successful mapping yields at least one component, so back() below is valid.
  for (size_t i = 0; i + 1 < components.size(); ++i) {
    int next = openat(dir.get(), components[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) {
      // Saved first, because fstatat may overwrite errno.
      int error = errno;
      struct stat link;
      // Opening a link with O_DIRECTORY and O_NOFOLLOW can fail with ENOTDIR, just as a plain file
      // does, so the entry itself is examined to report a link as access denied.
      if (fstatat(dir.get(), components[i].c_str(), &link, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(link.st_mode))
        return finish(STATUS_ACCESS_DENIED, 0);
      return finish(error == ENOENT || error == ENOTDIR ? STATUS_OBJECT_PATH_NOT_FOUND : host::ErrnoStatus(error), 0);
    }
    dir.reset(next);
  }
  const std::string& leaf = components.back();
  struct stat before;
  // Describes a link itself, not its target, so a link fails the regular-file test below. If this
  // call fails for another reason than a missing file, the open reports it.
  bool existed = fstatat(dir.get(), leaf.c_str(), &before, AT_SYMLINK_NOFOLLOW) == 0;
  if (existed && !S_ISREG(before.st_mode)) return finish(STATUS_ACCESS_DENIED, 0);

  // Non-blocking for the open only: a FIFO swapped in after the check must not hang the caller.
  host::ScopedFd file(openat(dir.get(), leaf.c_str(), flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0644));
  if (file.get() < 0) return finish(host::ErrnoStatus(errno), 0);
  struct stat after;
  // Repeats the check on the open descriptor, which cannot be swapped for another file as the name
  // can.
  if (fstat(file.get(), &after) != 0 || !S_ISREG(after.st_mode)) return finish(STATUS_ACCESS_DENIED, 0);
  fcntl(file.get(), F_SETFL, fcntl(file.get(), F_GETFL) & ~O_NONBLOCK);

  // Converted to the base pointer before it becomes a HANDLE, because ZwWriteFile casts the HANDLE
  // back to KernelHandle* and a void pointer must return to the type it came from.
  host::KernelHandle* handle = new host::FileHandle(file.release());
  *FileHandle = static_cast<HANDLE>(handle);
  return finish(STATUS_SUCCESS, host::CreateInformation(CreateDisposition, existed));
}

// Positions the file pointer if an offset is given, then writes until all bytes are out or an
// error stops it.
extern "C" NTSTATUS ZwWriteFile(HANDLE FileHandle, HANDLE Event, PVOID ApcRoutine, PVOID ApcContext,
                                PIO_STATUS_BLOCK IoStatusBlock, PVOID Buffer, ULONG Length, PLARGE_INTEGER ByteOffset,
                                PULONG Key) {
  if (FileHandle == nullptr) return host::kStatusInvalidHandle;
  auto* file = dynamic_cast<host::FileHandle*>(static_cast<host::KernelHandle*>(FileHandle));
  if (file == nullptr) return STATUS_OBJECT_TYPE_MISMATCH;
  // A null Buffer is accepted with Length 0; the write loop then does not run.
  if (IoStatusBlock == nullptr || (Buffer == nullptr && Length != 0)) return STATUS_INVALID_PARAMETER;
  IoStatusBlock->Information = 0;

  // Held over both the seek and the write, or another thread could move the shared file pointer
  // between them.
  std::lock_guard<std::mutex> lock(file->mutex);
  if (ByteOffset != nullptr && ByteOffset->QuadPart != host::kUseFilePointerPosition) {
    off_t target;
    if (ByteOffset->QuadPart == host::kWriteToEndOfFile) {
      target = lseek(file->fd, 0, SEEK_END);
    } else if (ByteOffset->QuadPart >= 0) {
      // Seeking past the end is allowed; the gap reads as zeros once something is written there.
      target = lseek(file->fd, static_cast<off_t>(ByteOffset->QuadPart), SEEK_SET);
    } else {
      IoStatusBlock->Status = STATUS_INVALID_PARAMETER;
      return STATUS_INVALID_PARAMETER;
    }
    if (target < 0) {
      IoStatusBlock->Status = host::ErrnoStatus(errno);
      return IoStatusBlock->Status;
    }
  }
  const uint8_t* bytes = static_cast<const uint8_t*>(Buffer);
  size_t written = 0;
  NTSTATUS status = STATUS_SUCCESS;
  // write may take fewer bytes than asked: if 600 of 1000 go out, the next round sends 400 from
  // offset 600.
  while (written < Length) {
    ssize_t n = write(file->fd, bytes + written, Length - written);
    if (n < 0) {
      // Interrupted by a signal before anything was written, so the same piece is tried again.
      if (errno == EINTR) continue;
      status = host::ErrnoStatus(errno);
      break;
    }
    written += static_cast<size_t>(n);
  }
  IoStatusBlock->Status = status;
  // Set after a failure too, so the caller learns how many bytes went out before it.
  IoStatusBlock->Information = written;
  return status;
}
