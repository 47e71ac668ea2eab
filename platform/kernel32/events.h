// Events, named (shared by this user's processes, platform/kernel32/namespace.h) or unnamed. A named event exists while
// any process holds a handle to it; WaitForSingleObject and CloseHandle (platform/kernel32/handles.h) work on them.
//
// The state is a word in shared memory waited on with a futex: no lock is ever held across a call, so a
// process that dies at any point (also while waiting) leaves a consistent event behind. Auto-reset events hand
// each SetEvent to one waiter; manual-reset events stay signalled until ResetEvent.
#pragma once

#include "platform/kernel32/handles.h"

struct SECURITY_ATTRIBUTES;
typedef SECURITY_ATTRIBUTES* LPSECURITY_ATTRIBUTES;

#define EVENT_MODIFY_STATE 0x0002UL
#define EVENT_ALL_ACCESS 0x001F0003UL

// Creates an event, or opens the existing one of that name (its own reset mode and state then hold, and the last
// error is ERROR_ALREADY_EXISTS with the handle returned); a new event leaves the last error 0. The handle has
// all access. `security` may be null; the event is owner-only either way (a malformed descriptor fails with
// ERROR_INVALID_SECURITY_DESCR). null with the last error on failure: ERROR_INVALID_HANDLE when the name belongs
// to a file mapping.
HANDLE CreateEventW(LPSECURITY_ATTRIBUTES security, BOOL manualReset, BOOL initialState, LPCWSTR name);

// Opens the named event. `desiredAccess`: SYNCHRONIZE (wait), EVENT_MODIFY_STATE (set, reset) or
// EVENT_ALL_ACCESS; a call the handle has no access for fails with ERROR_ACCESS_DENIED. null with
// ERROR_FILE_NOT_FOUND when no process holds an event of that name.
HANDLE OpenEventW(DWORD desiredAccess, BOOL inheritHandle, LPCWSTR name);

// Signals the event / makes it non-signalled. FALSE with ERROR_INVALID_HANDLE for a handle that is no event.
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);
