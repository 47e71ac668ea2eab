// The system's text for an HRESULT, as every failure line of the log shows it ("0x%x - %s").
#pragma once

#include "platform/base/strings.h"

// The message table's text for `hr` (Win32 codes of FACILITY_WINDOWS HRESULTs by their low 16 bits), usually
// ending in CR LF; "[Could not find a description for error # 0x....]\n" when the table has none.
CStringW GetErrorText(HRESULT hr);

namespace zyn {

// Logs the failure line of `hr` ("0x%x - <text>") at ERROR and returns `hr`.
HRESULT LogFailure(HRESULT hr);

}  // namespace zyn
