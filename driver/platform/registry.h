// Registry access with absolute paths ("\Registry\MACHINE\...").
#pragma once

#include "driver/platform/types.h"

#ifndef ORB_KIT

#define REG_NONE 0
#define REG_SZ 1
#define REG_EXPAND_SZ 2
#define REG_BINARY 3
#define REG_DWORD 4
#define REG_MULTI_SZ 7

#define RTL_REGISTRY_ABSOLUTE 0
#define RTL_REGISTRY_OPTIONAL 0x80000000

#define RTL_QUERY_REGISTRY_SUBKEY 0x00000001
#define RTL_QUERY_REGISTRY_TOPKEY 0x00000002
#define RTL_QUERY_REGISTRY_REQUIRED 0x00000004
#define RTL_QUERY_REGISTRY_NOVALUE 0x00000008
#define RTL_QUERY_REGISTRY_NOEXPAND 0x00000010
#define RTL_QUERY_REGISTRY_DIRECT 0x00000020
#define RTL_QUERY_REGISTRY_DELETE 0x00000040
// With DIRECT: the expected type sits in the top byte of DefaultType; another type is refused.
#define RTL_QUERY_REGISTRY_TYPECHECK 0x00000100
#define RTL_QUERY_REGISTRY_TYPECHECK_SHIFT 24

typedef NTSTATUS (*PRTL_QUERY_REGISTRY_ROUTINE)(PWSTR ValueName, ULONG ValueType, PVOID ValueData, ULONG ValueLength,
                                                PVOID Context, PVOID EntryContext);

// One entry of a query table; the table ends with an entry whose QueryRoutine and Name are null.
// DIRECT entries: for REG_DWORD, EntryContext points to the ULONG that receives the value; for
// REG_SZ, to a UNICODE_STRING whose buffer receives it; for REG_BINARY, to a buffer whose first
// LONG holds minus its size in bytes. The layout follows the expected type (the TYPECHECK type, else
// DefaultType, else REG_DWORD), never the stored one: a stored value of another type, or a REG_DWORD
// that is not 4 bytes, counts as missing. Entries that read strings set DefaultType = REG_SZ.
typedef struct _RTL_QUERY_REGISTRY_TABLE {
  PRTL_QUERY_REGISTRY_ROUTINE QueryRoutine;
  ULONG Flags;
  PCWSTR Name;
  PVOID EntryContext;
  ULONG DefaultType;
  PVOID DefaultData;
  ULONG DefaultLength;
} RTL_QUERY_REGISTRY_TABLE, *PRTL_QUERY_REGISTRY_TABLE;
ORB_ASSERT_SIZE(RTL_QUERY_REGISTRY_TABLE, 56);

// Entries are processed in table order; the first missing REQUIRED value ends the query with
// STATUS_OBJECT_NAME_NOT_FOUND (entries before it keep what they received).
extern "C" NTSTATUS RtlQueryRegistryValues(ULONG RelativeTo, PCWSTR Path, PRTL_QUERY_REGISTRY_TABLE QueryTable,
                                           PVOID Context, PVOID Environment);
// Creates the key (and its parents) when missing; each value write is atomic.
extern "C" NTSTATUS RtlWriteRegistryValue(ULONG RelativeTo, PCWSTR Path, PCWSTR ValueName, ULONG ValueType,
                                          PVOID ValueData, ULONG ValueLength);
extern "C" NTSTATUS RtlDeleteRegistryValue(ULONG RelativeTo, PCWSTR Path, PCWSTR ValueName);

#endif  // ORB_KIT
