// Test hooks of the kernel area: not part of the programming interface, exported for the tests.
#pragma once

#include "platform/base/wintypes.h"

namespace zyn {

// The user id both ends of a pipe expect of their peer in place of this process's own (-1: its own again).
void SetPeerUidOverrideForTests(long long uid);

// While set, ConnectNamedPipe asks `fault` first and, when it gives an error code other than 0, fails with that
// error at once (as when descriptors run out). Null removes it.
using PipeConnectFault = DWORD (*)();
void SetPipeConnectFaultForTests(PipeConnectFault fault);

// The version GetVersionExW reports from now on (default 10.0).
void SetReportedWindowsVersion(DWORD major, DWORD minor);

// The locale name used in place of the environment's (nullptr: the environment again).
void SetUserLocaleOverride(const char* localeName);

}  // namespace zyn
