// Test hooks of the registry area: not part of the programming interface, exported for the tests.
#pragma once

#include "platform/base/wintypes.h"

namespace zyn {

// From now on every registry write of this process (a value set or deleted, a key created or deleted) fails with
// `error` and changes nothing, as on a full disk; reads and opening existing keys still work. ERROR_SUCCESS ends it.
void FailRegistryWrites(LONG error);

}  // namespace zyn
