#include "core/Utilities.h"

#include "platform/advapi32/registry.h"

HRESULT GetIEVersion(CStringW& version) {
  CRegKey key;
  LONG rc = key.Open(HKEY_LOCAL_MACHINE, u"Software\\Microsoft\\Internet Explorer", KEY_QUERY_VALUE);
  if (rc != ERROR_SUCCESS) return HRESULT_FROM_WIN32(rc);
  WCHAR buffer[32] = {0};
  ULONG chars = 32;
  rc = key.QueryStringValue(u"Version", buffer, &chars);
  if (rc != ERROR_SUCCESS) return HRESULT_FROM_WIN32(rc);
  version = buffer;
  return S_OK;
}

HRESULT IsIE8(bool& isIE8) {
  isIE8 = false;
  CStringW version;
  HRESULT hr = GetIEVersion(version);
  if (FAILED(hr)) return hr;
  int dot = version.Find(u'.');
  // Requires at least one character before the first dot: "8.0.6001" gives "8", while "8" alone or
  // ".8" is E_FAIL.
  if (dot <= 0) return E_FAIL;
  isIE8 = StrToIntW(version.Left(dot)) == 8;
  return S_OK;
}
