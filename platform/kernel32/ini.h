// Reading initialization files with the platform's rules:
// - "[section]" lines open a section, "key=value" lines hold values; section and key names ignore case, and
//   blanks around names and values are dropped ("[ Common ]", "  LogMaxSize = 4 ");
// - a line whose first non-blank character is ';' is a comment; a ';' after a value is part of the value;
// - a value enclosed in matching double or single quotes loses them;
// - the first matching section and key count; lines without '=' are ignored;
// - the file is UTF-8 (a UTF-8 byte order mark is skipped; invalid bytes read as U+FFFD) or UTF-16LE with its
//   byte order mark; CR LF, LF and CR all end lines;
// - a missing file, section or key gives the default, with ERROR_FILE_NOT_FOUND as the last error.
// The path is in Windows or native form (platform/kernel32/paths.h).
#pragma once

#include "platform/base/base.h"

// The value of `keyName`, as a decimal number the way the platform reads it: blanks, an optional sign, then the
// leading digits (wrapping modulo 2^32); no digits give 0, "0x10" gives 0 ("-7" gives (UINT)-7). An empty
// value gives the default.
UINT GetPrivateProfileIntW(LPCWSTR appName, LPCWSTR keyName, INT defaultValue, LPCWSTR fileName);

// Copies the value of `keyName` (or `defaultValue`, without its trailing blanks; null counts as empty) into
// `returnedString`, cut to size-1 characters (last error ERROR_MORE_DATA), always terminated. Returns the
// characters copied, without the zero. Enumerating sections or keys (a null `appName` or `keyName`) is not
// supported: the default is copied and the last error is ERROR_NOT_SUPPORTED.
DWORD GetPrivateProfileStringW(LPCWSTR appName, LPCWSTR keyName, LPCWSTR defaultValue, LPWSTR returnedString,
                               DWORD size, LPCWSTR fileName);
