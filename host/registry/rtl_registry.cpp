// The driver's registry calls (driver/platform/registry.h) over the process's registry store.
#include <string.h>

#include "driver/platform/registry.h"
#include "host/registry/process_registry.h"
#include "host/registry/text_encoding.h"

namespace host {
namespace {

// The key a query is reading, loaded once per key: a query of 132 tuning values reads the store once,
// and a query routine may call back into the registry without meeting a held lock.
struct KeySnapshot {
  std::string path;
  bool exists = false;
  std::vector<RegistryValue> values;
  std::vector<std::string> folded;  // the values' names folded once, as lookups compare them

  const RegistryValue* Find(std::string_view name) const {
    const std::string wanted = FoldCase(name);
    for (size_t i = 0; i < values.size(); ++i)
      if (folded[i] == wanted) return &values[i];
    return nullptr;
  }
};

NTSTATUS LoadKey(RegistryStore* store, const std::string& path, KeySnapshot* snapshot) {
  snapshot->path = path;
  snapshot->values.clear();
  snapshot->folded.clear();
  NTSTATUS status = store->ListValues(path, &snapshot->values);
  snapshot->exists = NT_SUCCESS(status);
  for (const RegistryValue& value : snapshot->values) snapshot->folded.push_back(FoldCase(value.name));
  return status;
}

NTSTATUS WidePath(PCWSTR path, std::string* out) {
  if (path == nullptr) return STATUS_INVALID_PARAMETER;
  if (!Utf16ToUtf8(path, WideLength(path), out)) return STATUS_OBJECT_NAME_INVALID;
  KeyPath parsed;
  return ParseKeyPath(*out, &parsed);
}

NTSTATUS CheckRelativeTo(ULONG relativeTo) {
  return (relativeTo & ~RTL_REGISTRY_OPTIONAL) == RTL_REGISTRY_ABSOLUTE ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
}

// A value of the type the entry expects. A DWORD must be exactly 4 bytes: anything else written
// under a DWORD's name by another process is treated as missing, never copied into the ULONG.
bool TypeMatches(ULONG expected, const RegistryValue& value) {
  if (expected == REG_DWORD) return value.type == REG_DWORD && value.data.size() == sizeof(ULONG);
  if (expected == REG_SZ || expected == REG_EXPAND_SZ) return value.IsString();
  return value.type == expected;
}

// The type a DIRECT entry's EntryContext is laid out for. Without it the destination's layout would
// follow whatever type the store holds, and a string where a ULONG is expected would overrun it. So:
// the TYPECHECK type, else the default's type, else a DWORD (the driver's most common entry).
ULONG ExpectedDirectType(const RTL_QUERY_REGISTRY_TABLE& entry) {
  if (entry.Flags & RTL_QUERY_REGISTRY_TYPECHECK) return entry.DefaultType >> RTL_QUERY_REGISTRY_TYPECHECK_SHIFT;
  if (entry.DefaultType != REG_NONE) return entry.DefaultType;
  return REG_DWORD;
}

ULONG DefaultTypeOf(const RTL_QUERY_REGISTRY_TABLE& entry) {
  if (entry.Flags & RTL_QUERY_REGISTRY_TYPECHECK)
    return entry.DefaultType & ((1u << RTL_QUERY_REGISTRY_TYPECHECK_SHIFT) - 1);
  return entry.DefaultType;
}

// The entry's default as a value; false when it has none or it cannot be read.
bool DefaultValue(const RTL_QUERY_REGISTRY_TABLE& entry, RegistryValue* value) {
  ULONG type = DefaultTypeOf(entry);
  if (type == REG_NONE || entry.DefaultData == nullptr) return false;
  value->type = type;
  if (type == REG_SZ || type == REG_EXPAND_SZ) {
    const WCHAR* text = static_cast<const WCHAR*>(entry.DefaultData);
    size_t units = entry.DefaultLength != 0 ? entry.DefaultLength / sizeof(WCHAR) : WideLength(text);
    if (units > 0 && text[units - 1] == 0) --units;
    std::string utf8;
    if (!Utf16ToUtf8(text, units, &utf8)) return false;
    value->data.assign(utf8.begin(), utf8.end());
    return true;
  }
  ULONG length = entry.DefaultLength;
  if (length == 0 && type == REG_DWORD) length = sizeof(ULONG);
  const uint8_t* bytes = static_cast<const uint8_t*>(entry.DefaultData);
  value->data.assign(bytes, bytes + length);
  return true;
}

NTSTATUS StoreDirect(const RTL_QUERY_REGISTRY_TABLE& entry, ULONG expected, const RegistryValue& value) {
  if (entry.EntryContext == nullptr) return STATUS_INVALID_PARAMETER;
  if (expected == REG_DWORD) {
    ULONG dword = 0;
    value.GetDword(&dword);
    *static_cast<ULONG*>(entry.EntryContext) = dword;
    return STATUS_SUCCESS;
  }
  if (expected == REG_SZ || expected == REG_EXPAND_SZ) {
    UNICODE_STRING* out = static_cast<UNICODE_STRING*>(entry.EntryContext);
    std::u16string wide;
    if (!Utf8ToUtf16(value.Text(), &wide)) return STATUS_INVALID_PARAMETER;
    size_t bytes = wide.size() * sizeof(WCHAR);
    // The text and its terminator must fit the caller's buffer; this host does not allocate one.
    if (out->Buffer == nullptr || bytes + sizeof(WCHAR) > out->MaximumLength) return STATUS_BUFFER_TOO_SMALL;
    memcpy(out->Buffer, wide.data(), bytes);
    out->Buffer[wide.size()] = 0;
    out->Length = static_cast<USHORT>(bytes);
    return STATUS_SUCCESS;
  }
  // Binary: the first LONG of the buffer holds minus its size; a buffer without one is a ULONG.
  LONG first = *static_cast<LONG*>(entry.EntryContext);
  int64_t capacity = first < 0 ? -static_cast<int64_t>(first) : static_cast<int64_t>(sizeof(ULONG));
  if (static_cast<int64_t>(value.data.size()) > capacity) return STATUS_BUFFER_TOO_SMALL;
  if (!value.data.empty()) memcpy(entry.EntryContext, value.data.data(), value.data.size());
  return STATUS_SUCCESS;
}

// Calls a query routine with the value as the platform would hand it over: strings as UTF-16 with a
// terminator counted in the length.
NTSTATUS CallRoutine(const RTL_QUERY_REGISTRY_TABLE& entry, const RegistryValue& value, PVOID context) {
  std::u16string name;
  if (!Utf8ToUtf16(value.name, &name)) return STATUS_INVALID_PARAMETER;
  std::u16string text;
  PVOID data;
  ULONG length;
  std::vector<uint8_t> bytes = value.data;
  if (value.IsString()) {
    if (!Utf8ToUtf16(value.Text(), &text)) return STATUS_INVALID_PARAMETER;
    text.push_back(0);
    data = text.data();
    length = static_cast<ULONG>(text.size() * sizeof(WCHAR));
  } else {
    data = bytes.data();
    length = static_cast<ULONG>(bytes.size());
  }
  return entry.QueryRoutine(reinterpret_cast<PWSTR>(name.data()), value.type, data, length, context,
                            entry.EntryContext);
}

NTSTATUS QueryAllValues(const RTL_QUERY_REGISTRY_TABLE& entry, const KeySnapshot& key, PVOID context) {
  if (key.values.empty()) {
    if (entry.Flags & RTL_QUERY_REGISTRY_REQUIRED) return STATUS_OBJECT_NAME_NOT_FOUND;
    if (entry.Flags & RTL_QUERY_REGISTRY_NOVALUE)
      return entry.QueryRoutine(nullptr, REG_NONE, nullptr, 0, context, entry.EntryContext);
    return STATUS_SUCCESS;
  }
  for (const RegistryValue& value : key.values) {
    NTSTATUS status = CallRoutine(entry, value, context);
    if (!NT_SUCCESS(status)) return status;
  }
  return STATUS_SUCCESS;
}

}  // namespace
}  // namespace host

using host::KeySnapshot;
using host::RegistryValue;

extern "C" NTSTATUS RtlQueryRegistryValues(ULONG RelativeTo, PCWSTR Path, PRTL_QUERY_REGISTRY_TABLE QueryTable,
                                           PVOID Context, PVOID Environment) {
  host::RegistryStore* store = host::ProcessRegistry();
  if (store == nullptr) return STATUS_UNSUCCESSFUL;
  NTSTATUS status = host::CheckRelativeTo(RelativeTo);
  if (!NT_SUCCESS(status)) return status;
  if (QueryTable == nullptr) return STATUS_INVALID_PARAMETER;
  std::string topPath;
  status = host::WidePath(Path, &topPath);
  if (!NT_SUCCESS(status)) return status;

  KeySnapshot key;
  status = host::LoadKey(store, topPath, &key);
  if (status == STATUS_OBJECT_NAME_NOT_FOUND && (RelativeTo & RTL_REGISTRY_OPTIONAL)) return STATUS_SUCCESS;
  if (!NT_SUCCESS(status)) return status;

  for (PRTL_QUERY_REGISTRY_TABLE entry = QueryTable; entry->QueryRoutine != nullptr || entry->Name != nullptr;
       ++entry) {
    const ULONG flags = entry->Flags;
    if ((flags & RTL_QUERY_REGISTRY_TOPKEY) && key.path != topPath) {
      status = host::LoadKey(store, topPath, &key);
      if (!NT_SUCCESS(status)) return status;
    }
    if (flags & RTL_QUERY_REGISTRY_SUBKEY) {
      if (entry->Name == nullptr) return STATUS_INVALID_PARAMETER;
      std::string subkey;
      if (!host::Utf16ToUtf8(entry->Name, host::WideLength(entry->Name), &subkey)) return STATUS_OBJECT_NAME_INVALID;
      status = host::LoadKey(store, topPath + "\\" + subkey, &key);
      if (status == STATUS_OBJECT_NAME_NOT_FOUND) {
        if (flags & RTL_QUERY_REGISTRY_REQUIRED) return status;
      } else if (!NT_SUCCESS(status)) {
        return status;
      }
      if (entry->QueryRoutine != nullptr) {
        status = host::QueryAllValues(*entry, key, Context);
        if (!NT_SUCCESS(status)) return status;
      }
      continue;
    }
    if (entry->Name == nullptr) {
      if (flags & RTL_QUERY_REGISTRY_DIRECT) return STATUS_INVALID_PARAMETER;
      status = host::QueryAllValues(*entry, key, Context);
      if (!NT_SUCCESS(status)) return status;
      continue;
    }

    std::string name;
    if (!host::Utf16ToUtf8(entry->Name, host::WideLength(entry->Name), &name)) return STATUS_OBJECT_NAME_INVALID;
    const RegistryValue* found = key.Find(name);
    RegistryValue fallback;
    if (flags & RTL_QUERY_REGISTRY_DIRECT) {
      const ULONG expected = host::ExpectedDirectType(*entry);
      if (found != nullptr && !host::TypeMatches(expected, *found)) found = nullptr;
      if (found == nullptr) {
        if (flags & RTL_QUERY_REGISTRY_REQUIRED) return STATUS_OBJECT_NAME_NOT_FOUND;
        if (host::DefaultValue(*entry, &fallback) && host::TypeMatches(expected, fallback)) {
          status = host::StoreDirect(*entry, expected, fallback);
          if (!NT_SUCCESS(status)) return status;
        }
        continue;
      }
      status = host::StoreDirect(*entry, expected, *found);
    } else if (found != nullptr) {
      status = host::CallRoutine(*entry, *found, Context);
    } else if (flags & RTL_QUERY_REGISTRY_REQUIRED) {
      return STATUS_OBJECT_NAME_NOT_FOUND;
    } else {
      if (host::DefaultValue(*entry, &fallback)) {
        fallback.name = name;
        status = host::CallRoutine(*entry, fallback, Context);
        if (!NT_SUCCESS(status)) return status;
      }
      continue;
    }
    if (!NT_SUCCESS(status)) return status;
    if (flags & RTL_QUERY_REGISTRY_DELETE) store->DeleteValue(key.path, found->name);
  }
  return STATUS_SUCCESS;
}

extern "C" NTSTATUS RtlWriteRegistryValue(ULONG RelativeTo, PCWSTR Path, PCWSTR ValueName, ULONG ValueType,
                                          PVOID ValueData, ULONG ValueLength) {
  host::RegistryStore* store = host::ProcessRegistry();
  if (store == nullptr) return STATUS_UNSUCCESSFUL;
  NTSTATUS status = host::CheckRelativeTo(RelativeTo);
  if (!NT_SUCCESS(status)) return status;
  std::string path;
  status = host::WidePath(Path, &path);
  if (!NT_SUCCESS(status)) return status;
  if (ValueData == nullptr && ValueLength != 0) return STATUS_INVALID_PARAMETER;

  RegistryValue value;
  if (ValueName != nullptr && !host::Utf16ToUtf8(ValueName, host::WideLength(ValueName), &value.name))
    return STATUS_OBJECT_NAME_INVALID;
  value.type = ValueType;
  if (ValueType == REG_SZ || ValueType == REG_EXPAND_SZ) {
    if (ValueLength % sizeof(WCHAR) != 0) return STATUS_INVALID_PARAMETER;
    const WCHAR* text = static_cast<const WCHAR*>(ValueData);
    size_t units = ValueLength / sizeof(WCHAR);
    if (units > 0 && text[units - 1] == 0) --units;  // the terminator is not part of the text
    std::string utf8;
    if (!host::Utf16ToUtf8(text, units, &utf8)) return STATUS_INVALID_PARAMETER;
    value.data.assign(utf8.begin(), utf8.end());
  } else if (ValueLength != 0) {
    const uint8_t* bytes = static_cast<const uint8_t*>(ValueData);
    value.data.assign(bytes, bytes + ValueLength);
  }
  host::ObserveRegistryWrite(path, value);
  return store->SetValue(path, value);
}

extern "C" NTSTATUS RtlDeleteRegistryValue(ULONG RelativeTo, PCWSTR Path, PCWSTR ValueName) {
  host::RegistryStore* store = host::ProcessRegistry();
  if (store == nullptr) return STATUS_UNSUCCESSFUL;
  NTSTATUS status = host::CheckRelativeTo(RelativeTo);
  if (!NT_SUCCESS(status)) return status;
  std::string path;
  status = host::WidePath(Path, &path);
  if (!NT_SUCCESS(status)) return status;
  std::string name;
  if (ValueName != nullptr && !host::Utf16ToUtf8(ValueName, host::WideLength(ValueName), &name))
    return STATUS_OBJECT_NAME_INVALID;
  return store->DeleteValue(path, name);
}
