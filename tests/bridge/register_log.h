// What the bridge tests compare: the bridge register requests as they reached the camera.
#pragma once

#include "tests/support/register_access.h"

namespace bridge_test {

using testsupport::RegisterAccess;
using testsupport::Write;

}  // namespace bridge_test
