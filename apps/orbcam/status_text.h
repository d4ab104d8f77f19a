// Status codes as the command line names them.
#pragma once

#include <string>

#include "driver/platform/types.h"

namespace orbcam {

// "STATUS_OBJECT_NAME_NOT_FOUND", or "status 0xc0001234" for a code without a name.
std::string StatusName(NTSTATUS status);

}  // namespace orbcam
