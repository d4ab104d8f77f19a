/*
 * Opens a store and seeds it if empty; the caller's pointer is set once both steps succeed, so on
 * a failure it keeps what it held.
 */
#include "host/registry/install_data.h"

namespace host {

NTSTATUS OpenInstalledStore(const std::string& path, std::unique_ptr<RegistryStore>* store, std::string* message) {
  std::unique_ptr<RegistryStore> opened;
  NTSTATUS status = RegistryStore::Open(path, &opened, message);
  if (!NT_SUCCESS(status)) return status;
  bool imported = false;
  std::string why;
  // A store that already holds data passes unchanged.
  status = opened->ImportIfEmpty(InstallationRegText(), &imported, &why);
  if (!NT_SUCCESS(status)) {
    if (message != nullptr) *message = "installation data: " + why;
    return status;
  }
  *store = std::move(opened);
  return STATUS_SUCCESS;
}

}  // namespace host
