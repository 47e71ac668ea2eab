// Data protection for the current user: a blob sealed with a per-user key that only this user's
// processes can read: AES-256-GCM under a 0600 key file beside the registry database, in its 0700 folder.
#pragma once

#include "platform/base/wintypes.h"

typedef struct _CRYPTOAPI_BLOB {
  DWORD cbData;
  BYTE* pbData;
} DATA_BLOB, *PDATA_BLOB;

typedef struct _CRYPTPROTECT_PROMPTSTRUCT {
  DWORD cbSize;
  DWORD dwPromptFlags;
  void* hwndApp;
  LPCWSTR szPrompt;
} CRYPTPROTECT_PROMPTSTRUCT, *PCRYPTPROTECT_PROMPTSTRUCT;

#define CRYPTPROTECT_UI_FORBIDDEN 0x1

// Seals `dataIn` for the current user into `dataOut` (released with LocalFree). There is no user interface,
// so the prompt is ignored; descriptions, extra entropy and flags other than CRYPTPROTECT_UI_FORBIDDEN are
// not offered (ERROR_NOT_SUPPORTED / ERROR_INVALID_PARAMETER). FALSE with the last error set on failure.
BOOL CryptProtectData(DATA_BLOB* dataIn, LPCWSTR description, DATA_BLOB* optionalEntropy, void* reserved,
                      CRYPTPROTECT_PROMPTSTRUCT* prompt, DWORD flags, DATA_BLOB* dataOut);

// Opens a blob sealed by CryptProtectData for the same user into `dataOut` (released with LocalFree).
// `description`, when given, receives null. A blob that is not authentic for this user, or a missing key,
// gives FALSE with ERROR_INVALID_DATA; `dataOut` is then untouched.
BOOL CryptUnprotectData(DATA_BLOB* dataIn, LPWSTR* description, DATA_BLOB* optionalEntropy, void* reserved,
                        CRYPTPROTECT_PROMPTSTRUCT* prompt, DWORD flags, DATA_BLOB* dataOut);
