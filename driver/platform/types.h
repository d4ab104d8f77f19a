// Base types and status codes of the kernel platform, with the driver kit's names and x64 widths.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Wide string literals: 16-bit UTF-16 units, as on the target platform.
#ifdef _WIN32
#define ORB_WIDE(s) L"" s
#else
// The empty prefixed literal joins s by literal concatenation and gives the whole string 16-bit
// units, so s must itself be a string literal; a pointer or variable does not compile here.
#define ORB_WIDE(s) u"" s
#endif

// Quoted sizes of the x64 records; a mismatch is a layout fault.
#define ORB_ASSERT_SIZE(type, bytes) static_assert(sizeof(type) == (bytes), #type " has the wrong size")

#ifdef ORB_KIT
#include "driver/platform/kit.h"
#else

typedef void VOID;
typedef void* PVOID;
typedef char CHAR;
typedef CHAR* PCHAR;
typedef unsigned char UCHAR;
typedef UCHAR* PUCHAR;
typedef int16_t SHORT;
typedef uint16_t USHORT;
typedef USHORT* PUSHORT;
#ifdef _WIN32
// LLP64: long is 32 bits, and the kit's LONG and ULONG are long.
typedef long LONG;
typedef unsigned long ULONG;
#else
// Where long is 64 bits wide, as on x64 Linux, using it here would widen these types and break the
// asserted record sizes, hence the fixed-width types.
typedef int32_t LONG;
typedef uint32_t ULONG;
#endif
typedef LONG* PLONG;
typedef ULONG* PULONG;
typedef int64_t LONGLONG;
typedef uint64_t ULONGLONG;
typedef int64_t LONG64;
typedef uint64_t ULONG64;
typedef int64_t LONG_PTR;
typedef uint64_t ULONG_PTR;
typedef ULONG_PTR SIZE_T;
typedef ULONG_PTR KAFFINITY;
typedef UCHAR BOOLEAN;
typedef BOOLEAN* PBOOLEAN;
// Signed on purpose: NT_SUCCESS tests the sign, so a code with bit 31 set, such as 0xC0000001,
// must read as negative.
typedef LONG NTSTATUS;
typedef PVOID HANDLE;
typedef HANDLE* PHANDLE;
typedef ULONG ACCESS_MASK;
typedef UCHAR KIRQL;
typedef LONG KPRIORITY;
typedef ULONG DEVICE_TYPE;
typedef UCHAR BYTE;
typedef USHORT WORD;
typedef ULONG DWORD;

// Wide characters are 16-bit UTF-16 units, as on the target platform.
#ifdef _WIN32
typedef wchar_t WCHAR;
#else
typedef char16_t WCHAR;
#endif
typedef WCHAR* PWCHAR;
typedef WCHAR* PWSTR;
typedef const WCHAR* PCWSTR;

#define TRUE 1
#define FALSE 0

// Both views share the same eight bytes. On little-endian x64 LowPart is the low half, and only
// HighPart carries the sign: a QuadPart of -1 reads as LowPart 0xFFFFFFFF and HighPart -1.
typedef union _LARGE_INTEGER {
  struct {
    ULONG LowPart;
    LONG HighPart;
  } u;
  LONGLONG QuadPart;
} LARGE_INTEGER, *PLARGE_INTEGER;

typedef struct _UNICODE_STRING {
  // Counting bytes means that two UTF-16 units give a Length of 4. Divide by sizeof(WCHAR) before
  // indexing Buffer, and do not rely on a terminator at that index.
  USHORT Length;         // bytes, without a terminator
  USHORT MaximumLength;  // bytes
  PWSTR Buffer;
} UNICODE_STRING, *PUNICODE_STRING;
typedef const UNICODE_STRING* PCUNICODE_STRING;

typedef struct _GUID {
  ULONG Data1;
  USHORT Data2;
  USHORT Data3;
  UCHAR Data4[8];
} GUID;
typedef const GUID& REFGUID;

// Compares field by field and leaves at the first difference; the eight bytes of Data4 are reached
// only when the three leading fields agree.
inline bool IsEqualGUID(const GUID& a, const GUID& b) {
  if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
  for (int i = 0; i < 8; ++i)
    if (a.Data4[i] != b.Data4[i]) return false;
  return true;
}

typedef struct _LIST_ENTRY {
  struct _LIST_ENTRY* Flink;
  struct _LIST_ENTRY* Blink;
} LIST_ENTRY, *PLIST_ENTRY;

// The union is as wide as Pointer, so on x64 Information starts at offset 8. Storing Status writes
// four bytes and leaves the other half of Pointer as it was.
typedef struct _IO_STATUS_BLOCK {
  union {
    NTSTATUS Status;
    PVOID Pointer;
  };
  ULONG_PTR Information;
} IO_STATUS_BLOCK, *PIO_STATUS_BLOCK;

// Status codes. Negative (severity error) means failure.
#define NT_SUCCESS(s) (((NTSTATUS)(s)) >= 0)
#define STATUS_SUCCESS ((NTSTATUS)0x00000000L)
// This code and STATUS_PENDING are positive, so NT_SUCCESS accepts both. A caller that must tell a
// timed-out wait or an unfinished request from a completed one has to compare with the code
// itself.
#define STATUS_TIMEOUT ((NTSTATUS)0x00000102L)
#define STATUS_PENDING ((NTSTATUS)0x00000103L)
// Codes that begin with 0x8 are warnings, yet bit 31 makes them negative, so NT_SUCCESS rejects
// them just like the 0xC errors.
#define STATUS_BUFFER_OVERFLOW ((NTSTATUS)0x80000005L)
#define STATUS_NO_MORE_ENTRIES ((NTSTATUS)0x8000001AL)
#define STATUS_UNSUCCESSFUL ((NTSTATUS)0xC0000001L)
#define STATUS_NOT_IMPLEMENTED ((NTSTATUS)0xC0000002L)
#define STATUS_INVALID_HANDLE ((NTSTATUS)0xC0000008L)
#define STATUS_INVALID_PARAMETER ((NTSTATUS)0xC000000DL)
#define STATUS_NO_SUCH_DEVICE ((NTSTATUS)0xC000000EL)
#define STATUS_NO_SUCH_FILE ((NTSTATUS)0xC000000FL)
#define STATUS_MORE_PROCESSING_REQUIRED ((NTSTATUS)0xC0000016L)
#define STATUS_ACCESS_DENIED ((NTSTATUS)0xC0000022L)
#define STATUS_BUFFER_TOO_SMALL ((NTSTATUS)0xC0000023L)
#define STATUS_OBJECT_NAME_INVALID ((NTSTATUS)0xC0000033L)
#define STATUS_OBJECT_NAME_NOT_FOUND ((NTSTATUS)0xC0000034L)
#define STATUS_OBJECT_NAME_COLLISION ((NTSTATUS)0xC0000035L)
#define STATUS_SHARING_VIOLATION ((NTSTATUS)0xC0000043L)
#define STATUS_DISK_FULL ((NTSTATUS)0xC000007FL)
#define STATUS_OBJECT_PATH_NOT_FOUND ((NTSTATUS)0xC000003AL)
#define STATUS_OBJECT_TYPE_MISMATCH ((NTSTATUS)0xC0000024L)
#define STATUS_INSUFFICIENT_RESOURCES ((NTSTATUS)0xC000009AL)
#define STATUS_IO_DEVICE_ERROR ((NTSTATUS)0xC0000185L)
#define STATUS_DEVICE_NOT_CONNECTED ((NTSTATUS)0xC000009DL)
#define STATUS_NOT_SUPPORTED ((NTSTATUS)0xC00000BBL)
#define STATUS_CANCELLED ((NTSTATUS)0xC0000120L)
#define STATUS_NO_MATCH ((NTSTATUS)0xC0000272L)
#define STATUS_NO_DATA_DETECTED ((NTSTATUS)0x80000022L)
#define STATUS_IO_TIMEOUT ((NTSTATUS)0xC00000B5L)

#endif  // ORB_KIT
