// The registry of the layer: HKLM, HKCU and HKCR (the merged class view) over one SQLite database.
// Functions return a Win32 error code (ERROR_SUCCESS on success); a failing call also sets it as the last error.
//
// - The database is one SQLite file under zyn::RegistryDirectory() (ZYNMQT_ROOT), shared safely by processes
//   and threads. An unreachable database gives ERROR_PATH_NOT_FOUND, ERROR_ACCESS_DENIED or ERROR_BADDB, never
//   ERROR_FILE_NOT_FOUND. Keys do not cross fork(): a child opens its own.
// - Key and value names are case-insensitive (zyn::ToLower per UTF-16 unit) and keep the spelling they were
//   created with; they are stored as the exact UTF-16 units given. One view (KEY_WOW64_32KEY is accepted).
// - Paths split at backslashes; a trailing (or repeated) backslash adds nothing, a leading one is
//   ERROR_BAD_PATHNAME (below HKCR one is skipped). A null or empty subkey opens or creates the key itself;
//   RegDeleteKeyW needs a name. A component over ZYN_REG_MAX_KEY_NAME, a value name over ZYN_REG_MAX_VALUE_NAME
//   or data over ZYN_REG_MAX_VALUE_DATA is ERROR_INVALID_PARAMETER, and nothing is written.
// - HKCR reads a key from HKCU\Software\Classes where it exists there, else from HKLM\Software\Classes, and
//   lists the subkeys of both; its writes go to the side ZynSetClassesRootPerUser chooses.
// - Value reads need KEY_QUERY_VALUE, value writes KEY_SET_VALUE, subkey enumeration KEY_ENUMERATE_SUB_KEYS
//   (else ERROR_ACCESS_DENIED). A key deleted under an open handle gives ERROR_KEY_DELETED.
// - Values enumerate in creation order, subkeys by folded name. Keys have no class names or last-write times:
//   those outputs come back empty and a FILETIME is left as it is.
#pragma once

#include "platform/strings.h"

#define HKEY_CLASSES_ROOT ((HKEY)(ULONG_PTR)((LONG)0x80000000))
#define HKEY_CURRENT_USER ((HKEY)(ULONG_PTR)((LONG)0x80000001))
#define HKEY_LOCAL_MACHINE ((HKEY)(ULONG_PTR)((LONG)0x80000002))
#define HKEY_USERS ((HKEY)(ULONG_PTR)((LONG)0x80000003))

#define REG_NONE 0
#define REG_SZ 1
#define REG_EXPAND_SZ 2
#define REG_BINARY 3
#define REG_DWORD 4
#define REG_MULTI_SZ 7
#define REG_QWORD 11

#define KEY_QUERY_VALUE 0x0001
#define KEY_SET_VALUE 0x0002
#define KEY_CREATE_SUB_KEY 0x0004
#define KEY_ENUMERATE_SUB_KEYS 0x0008
#define KEY_NOTIFY 0x0010
#define KEY_WOW64_64KEY 0x0100
#define KEY_WOW64_32KEY 0x0200
#define KEY_READ 0x20019
#define KEY_WRITE 0x20006
#define KEY_ALL_ACCESS 0xF003F

#define REG_OPTION_NON_VOLATILE 0x00000000
#define REG_CREATED_NEW_KEY 0x00000001
#define REG_OPENED_EXISTING_KEY 0x00000002

// Longest key name component and value name, as the platform limits them (in characters).
#define ZYN_REG_MAX_KEY_NAME 255
#define ZYN_REG_MAX_VALUE_NAME 16383
// Largest value data accepted (bytes).
#define ZYN_REG_MAX_VALUE_DATA (1024 * 1024)

struct SECURITY_ATTRIBUTES;
struct FILETIME;

LONG RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD options, REGSAM access, PHKEY result);
LONG RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR className, DWORD options, REGSAM access,
                     SECURITY_ATTRIBUTES* security, PHKEY result, LPDWORD disposition);
LONG RegCloseKey(HKEY key);
LONG RegQueryValueExW(HKEY key, LPCWSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD dataSize);
LONG RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD reserved, DWORD type, const BYTE* data, DWORD dataSize);
LONG RegDeleteValueW(HKEY key, LPCWSTR valueName);
LONG RegDeleteKeyW(HKEY key, LPCWSTR subKey);
LONG RegDeleteKeyExW(HKEY key, LPCWSTR subKey, REGSAM access, DWORD reserved);
LONG RegDeleteTreeW(HKEY key, LPCWSTR subKey);
LONG RegEnumValueW(HKEY key, DWORD index, LPWSTR valueName, LPDWORD valueNameChars, LPDWORD reserved, LPDWORD type,
                   LPBYTE data, LPDWORD dataSize);
LONG RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD nameChars, LPDWORD reserved, LPWSTR className,
                   LPDWORD classChars, FILETIME* lastWrite);
LONG RegQueryInfoKeyW(HKEY key, LPWSTR className, LPDWORD classChars, LPDWORD reserved, LPDWORD subKeys,
                      LPDWORD maxSubKeyLen, LPDWORD maxClassLen, LPDWORD values, LPDWORD maxValueNameLen,
                      LPDWORD maxValueLen, LPDWORD securityDescriptor, FILETIME* lastWrite);
LONG RegGetValueW(HKEY key, LPCWSTR subKey, LPCWSTR value, DWORD flags, LPDWORD type, LPVOID data, LPDWORD dataSize);
#define RRF_RT_REG_NONE 0x00000001
#define RRF_RT_REG_SZ 0x00000002
#define RRF_RT_REG_EXPAND_SZ 0x00000004
#define RRF_RT_REG_BINARY 0x00000008
#define RRF_RT_REG_DWORD 0x00000010
#define RRF_RT_REG_MULTI_SZ 0x00000020
#define RRF_RT_REG_QWORD 0x00000040
#define RRF_RT_ANY 0x0000ffff
#ifndef ERROR_UNSUPPORTED_TYPE
#define ERROR_UNSUPPORTED_TYPE 1630L
#endif

// HKCR writes go to HKLM\Software\Classes by default; a per-user registration redirects them to
// HKCU\Software\Classes for the calling thread while it runs.
void ZynSetClassesRootPerUser(bool perUser);

namespace zyn::registry {

// Test hook: from now on every write of this process (a value set or deleted, a key created or deleted) fails
// with `error` and changes nothing, as on a full disk; reads and opening existing keys still work.
// ERROR_SUCCESS ends it.
void FailWrites(LONG error);

}  // namespace zyn::registry

// ATL's registry key holder.
class CRegKey {
 public:
  CRegKey() noexcept = default;
  explicit CRegKey(HKEY key) noexcept : m_hKey(key) {}
  CRegKey(CRegKey&& other) noexcept : m_hKey(other.Detach()) {}
  CRegKey& operator=(CRegKey&& other) noexcept;
  CRegKey(const CRegKey&) = delete;
  CRegKey& operator=(const CRegKey&) = delete;
  ~CRegKey() noexcept { Close(); }

  operator HKEY() const noexcept { return m_hKey; }  // NOLINT(google-explicit-constructor)
  LONG Open(HKEY parent, LPCWSTR keyName, REGSAM access = KEY_READ | KEY_WRITE) noexcept;
  LONG Create(HKEY parent, LPCWSTR keyName, LPWSTR className = nullptr, DWORD options = REG_OPTION_NON_VOLATILE,
              REGSAM access = KEY_READ | KEY_WRITE, SECURITY_ATTRIBUTES* security = nullptr,
              LPDWORD disposition = nullptr) noexcept;
  LONG Close() noexcept;
  HKEY Detach() noexcept;
  void Attach(HKEY key) noexcept;

  LONG QueryStringValue(LPCWSTR valueName, LPWSTR value, ULONG* chars) noexcept;
  LONG QueryDWORDValue(LPCWSTR valueName, DWORD& value) noexcept;
  LONG QueryQWORDValue(LPCWSTR valueName, ULONGLONG& value) noexcept;
  LONG QueryBinaryValue(LPCWSTR valueName, void* value, ULONG* bytes) noexcept;
  LONG QueryValue(LPCWSTR valueName, DWORD* type, void* data, ULONG* bytes) noexcept;
  LONG SetStringValue(LPCWSTR valueName, LPCWSTR value, DWORD type = REG_SZ) noexcept;
  LONG SetDWORDValue(LPCWSTR valueName, DWORD value) noexcept;
  LONG SetQWORDValue(LPCWSTR valueName, ULONGLONG value) noexcept;
  LONG SetBinaryValue(LPCWSTR valueName, const void* value, ULONG bytes) noexcept;
  LONG SetValue(LPCWSTR valueName, DWORD type, const void* value, ULONG bytes) noexcept;
  LONG SetKeyValue(LPCWSTR keyName, LPCWSTR value, LPCWSTR valueName = nullptr) noexcept;
  LONG DeleteValue(LPCWSTR valueName) noexcept;
  LONG DeleteSubKey(LPCWSTR subKey) noexcept;
  LONG RecurseDeleteKey(LPCWSTR subKey) noexcept;
  LONG EnumKey(DWORD index, LPWSTR name, LPDWORD nameChars, FILETIME* lastWrite = nullptr) noexcept;

  HKEY m_hKey = nullptr;
};
