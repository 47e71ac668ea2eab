// The failure of a COM method that caught a C++ exception: logged, and returned as its HRESULT.
#pragma once

#include "platform/atl/com_errors.h"

namespace zyn::com {

// Inside a catch block: logs "<method>: 0x%x - <text>" at ERROR and returns the exception's HRESULT
// (E_OUTOFMEMORY for an allocation failure, E_FAIL for anything else).
HRESULT LogCaughtException(const char* method) noexcept;

}  // namespace zyn::com
