// .reg files imported into the registry store, as `orbcam registry import` does: within the
// registry's limits an import either applies whole or changes nothing, names the line it refuses,
// and leaves a store that still opens and exports.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "host/registry/registry_store.h"

namespace {

host::RegistryStore& Store() {
  static std::unique_ptr<host::RegistryStore> store = [] {
    std::string folder = (std::filesystem::temp_directory_path() / "orbcam-reg-fuzz-XXXXXX").string();
    if (mkdtemp(folder.data()) == nullptr) abort();
    std::unique_ptr<host::RegistryStore> opened;
    if (!NT_SUCCESS(host::RegistryStore::Open(folder + "/registry.db", &opened))) abort();
    return opened;
  }();
  return *store;
}

// Empties the store between inputs, so that each starts from the same state.
void Clear(host::RegistryStore& store) {
  for (const char* hive : {"\\Registry\\MACHINE", "\\Registry\\USER"}) {
    std::vector<std::string> subkeys;
    if (!NT_SUCCESS(store.ListSubkeys(hive, &subkeys))) abort();
    for (const std::string& name : subkeys)
      if (!NT_SUCCESS(store.DeleteKey(std::string(hive) + "\\" + name))) abort();
    std::vector<host::RegistryValue> values;
    if (!NT_SUCCESS(store.ListValues(hive, &values))) abort();
    for (const host::RegistryValue& value : values)
      if (!NT_SUCCESS(store.DeleteValue(hive, value.name))) abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  host::RegistryStore& store = Store();
  // A key and a value the input may delete or keep.
  if (!NT_SUCCESS(store.SetDword("\\Registry\\MACHINE\\Software\\Kestrel", "Rate", 15))) abort();
  std::string before;
  if (!NT_SUCCESS(store.Export("", &before))) abort();
  std::string message;
  const NTSTATUS status =
      store.Import(std::string_view(reinterpret_cast<const char*>(data), size), &message);
  std::string after;
  if (!NT_SUCCESS(store.Export("", &after))) abort();
  if (!NT_SUCCESS(status)) {
    if (after != before) abort();  // all or nothing
    if (!message.empty() && message.rfind("line ", 0) != 0) abort();
  }
  Clear(store);
  return 0;
}
