#include "core/SettingsStore.h"

#include "platform/registry.h"

#include <vector>

const WCHAR kSettingsKeyPath[] = u"Software\\Nexil Software\\MQTv2\\Settings\\";

namespace {
constexpr REGSAM kReadAccess = KEY_QUERY_VALUE | KEY_WOW64_32KEY;
constexpr REGSAM kWriteAccess = KEY_QUERY_VALUE | KEY_SET_VALUE | KEY_WOW64_32KEY;
}  // namespace

HRESULT SettingsStore::ReadString(LPCWSTR name, CStringW& value) {
  CRegKey key;
  LONG rc = key.Open(HKEY_CURRENT_USER, kSettingsKeyPath, kReadAccess);
  if (rc != ERROR_SUCCESS) return HRESULT_FROM_WIN32(rc);
  ULONG chars = 0;
  rc = key.QueryStringValue(name, nullptr, &chars);
  if (rc != ERROR_SUCCESS) return HRESULT_FROM_WIN32(rc);
  std::vector<WCHAR> buffer(chars + 1, 0);
  rc = key.QueryStringValue(name, buffer.data(), &chars);
  if (rc != ERROR_SUCCESS) return HRESULT_FROM_WIN32(rc);
  value = buffer.data();
  return S_OK;
}

HRESULT SettingsStore::WriteString(LPCWSTR name, const CStringW& value) {
  CRegKey key;
  LONG rc = key.Create(HKEY_CURRENT_USER, kSettingsKeyPath, nullptr, REG_OPTION_NON_VOLATILE, kWriteAccess);
  if (rc != ERROR_SUCCESS) return HRESULT_FROM_WIN32(rc);
  return HRESULT_FROM_WIN32(key.SetStringValue(name, value));
}

HRESULT SettingsStore::GetUserId(CStringW& userId) {
  std::lock_guard<std::mutex> lock(m_userIdLock);
  if (!m_userId.IsEmpty()) userId = m_userId;
  m_userId.Empty();
  CStringW fresh;
  HRESULT hr = ReadString(u"userID", fresh);
  if (FAILED(hr)) return hr;
  m_userId = fresh;
  userId = fresh;
  return S_OK;
}

HRESULT SettingsStore::SetUserId(const CStringW& userId) {
  std::lock_guard<std::mutex> lock(m_userIdLock);
  HRESULT hr = WriteString(u"userID", userId);
  if (SUCCEEDED(hr)) m_userId = userId;
  return hr;
}
