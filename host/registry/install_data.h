// The installation's registry contents (install/orbcam.reg), built into the programs that link
// orbcam_install_data, and the way a store is opened with them.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "host/registry/registry_store.h"

namespace host {

// The text of install/orbcam.reg as it was at build time.
std::string_view InstallationRegText();

// Opens the store at `path` and, when it holds nothing yet, fills it from the installation data in
// one transaction. The folder must exist.
NTSTATUS OpenInstalledStore(const std::string& path, std::unique_ptr<RegistryStore>* store,
                            std::string* message = nullptr);

}  // namespace host
