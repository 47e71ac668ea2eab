// CRegKey: the key holder over the Reg* functions, with ATL's result rules.
#include "platform/advapi32/registry.h"

namespace {

LONG Fail(LONG code) {
  SetLastError(static_cast<DWORD>(code));
  return code;
}

}  // namespace

CRegKey& CRegKey::operator=(CRegKey&& other) noexcept {
  if (this != &other) {
    Close();
    m_hKey = other.Detach();
  }
  return *this;
}

LONG CRegKey::Open(HKEY parent, LPCWSTR keyName, REGSAM access) noexcept {
  HKEY key = nullptr;
  LONG rc = RegOpenKeyExW(parent, keyName, 0, access, &key);
  if (rc == ERROR_SUCCESS) {
    Close();
    m_hKey = key;
  }
  return rc;
}

LONG CRegKey::Create(HKEY parent, LPCWSTR keyName, LPWSTR className, DWORD options, REGSAM access,
                     SECURITY_ATTRIBUTES* security, LPDWORD disposition) noexcept {
  HKEY key = nullptr;
  DWORD disp = 0;
  LONG rc = RegCreateKeyExW(parent, keyName, 0, className, options, access, security, &key, &disp);
  if (disposition != nullptr) *disposition = disp;
  if (rc == ERROR_SUCCESS) {
    Close();
    m_hKey = key;
  }
  return rc;
}

LONG CRegKey::Close() noexcept {
  LONG rc = ERROR_SUCCESS;
  if (m_hKey != nullptr) {
    rc = RegCloseKey(m_hKey);
    m_hKey = nullptr;
  }
  return rc;
}

HKEY CRegKey::Detach() noexcept {
  HKEY key = m_hKey;
  m_hKey = nullptr;
  return key;
}

void CRegKey::Attach(HKEY key) noexcept {
  if (key != m_hKey) Close();
  m_hKey = key;
}

LONG CRegKey::QueryStringValue(LPCWSTR valueName, LPWSTR value, ULONG* chars) noexcept {
  if (chars == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  DWORD bytes = *chars * sizeof(WCHAR);
  DWORD type = 0;
  *chars = 0;
  LONG rc = RegQueryValueExW(m_hKey, valueName, nullptr, &type, reinterpret_cast<LPBYTE>(value), &bytes);
  if (rc != ERROR_SUCCESS) return rc;
  if (type != REG_SZ && type != REG_EXPAND_SZ) return Fail(ERROR_INVALID_DATA);
  if (value != nullptr) {
    if (bytes == 0) {
      value[0] = u'\0';
    } else if (bytes % sizeof(WCHAR) != 0 || value[bytes / sizeof(WCHAR) - 1] != u'\0') {
      // Not a terminated string.
      return Fail(ERROR_INVALID_DATA);
    }
  }
  *chars = bytes / sizeof(WCHAR);
  return ERROR_SUCCESS;
}

LONG CRegKey::QueryDWORDValue(LPCWSTR valueName, DWORD& value) noexcept {
  DWORD result = 0;
  DWORD bytes = sizeof(result);
  DWORD type = 0;
  LONG rc = RegQueryValueExW(m_hKey, valueName, nullptr, &type, reinterpret_cast<LPBYTE>(&result), &bytes);
  if (rc != ERROR_SUCCESS) return rc;
  if (type != REG_DWORD || bytes != sizeof(result)) return Fail(ERROR_INVALID_DATA);
  value = result;
  return ERROR_SUCCESS;
}

LONG CRegKey::QueryQWORDValue(LPCWSTR valueName, ULONGLONG& value) noexcept {
  ULONGLONG result = 0;
  DWORD bytes = sizeof(result);
  DWORD type = 0;
  LONG rc = RegQueryValueExW(m_hKey, valueName, nullptr, &type, reinterpret_cast<LPBYTE>(&result), &bytes);
  if (rc != ERROR_SUCCESS) return rc;
  if (type != REG_QWORD || bytes != sizeof(result)) return Fail(ERROR_INVALID_DATA);
  value = result;
  return ERROR_SUCCESS;
}

LONG CRegKey::QueryBinaryValue(LPCWSTR valueName, void* value, ULONG* bytes) noexcept {
  if (bytes == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  DWORD type = 0;
  LONG rc = RegQueryValueExW(m_hKey, valueName, nullptr, &type, static_cast<LPBYTE>(value), bytes);
  if (rc != ERROR_SUCCESS) return rc;
  if (type != REG_BINARY) return Fail(ERROR_INVALID_DATA);
  return ERROR_SUCCESS;
}

LONG CRegKey::QueryValue(LPCWSTR valueName, DWORD* type, void* data, ULONG* bytes) noexcept {
  return RegQueryValueExW(m_hKey, valueName, nullptr, type, static_cast<LPBYTE>(data), bytes);
}

LONG CRegKey::SetStringValue(LPCWSTR valueName, LPCWSTR value, DWORD type) noexcept {
  if (value == nullptr || (type != REG_SZ && type != REG_EXPAND_SZ)) return Fail(ERROR_INVALID_PARAMETER);
  const size_t bytes = (wcslen16(value) + 1) * sizeof(WCHAR);
  if (bytes > ZYN_REG_MAX_VALUE_DATA) return Fail(ERROR_INVALID_PARAMETER);
  return RegSetValueExW(m_hKey, valueName, 0, type, reinterpret_cast<const BYTE*>(value), static_cast<DWORD>(bytes));
}

LONG CRegKey::SetDWORDValue(LPCWSTR valueName, DWORD value) noexcept {
  return RegSetValueExW(m_hKey, valueName, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
}

LONG CRegKey::SetQWORDValue(LPCWSTR valueName, ULONGLONG value) noexcept {
  return RegSetValueExW(m_hKey, valueName, 0, REG_QWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
}

LONG CRegKey::SetBinaryValue(LPCWSTR valueName, const void* value, ULONG bytes) noexcept {
  return RegSetValueExW(m_hKey, valueName, 0, REG_BINARY, static_cast<const BYTE*>(value), bytes);
}

LONG CRegKey::SetValue(LPCWSTR valueName, DWORD type, const void* value, ULONG bytes) noexcept {
  return RegSetValueExW(m_hKey, valueName, 0, type, static_cast<const BYTE*>(value), bytes);
}

LONG CRegKey::SetKeyValue(LPCWSTR keyName, LPCWSTR value, LPCWSTR valueName) noexcept {
  CRegKey key;
  LONG rc = key.Create(m_hKey, keyName);
  if (rc != ERROR_SUCCESS) return rc;
  return key.SetStringValue(valueName, value);
}

LONG CRegKey::DeleteValue(LPCWSTR valueName) noexcept { return RegDeleteValueW(m_hKey, valueName); }

LONG CRegKey::DeleteSubKey(LPCWSTR subKey) noexcept { return RegDeleteKeyW(m_hKey, subKey); }

LONG CRegKey::RecurseDeleteKey(LPCWSTR subKey) noexcept {
  // As DeleteSubKey, the key to delete is always named.
  if (subKey == nullptr || *subKey == u'\0') return Fail(ERROR_INVALID_PARAMETER);
  return RegDeleteTreeW(m_hKey, subKey);
}

LONG CRegKey::EnumKey(DWORD index, LPWSTR name, LPDWORD nameChars, FILETIME* lastWrite) noexcept {
  return RegEnumKeyExW(m_hKey, index, name, nameChars, nullptr, nullptr, nullptr, lastWrite);
}
