#include "reputation/DomainAllowList.h"

#include "core/Utilities.h"
#include "platform/advapi32/registry.h"

#include <string_view>

namespace {

// The value is read into a buffer of this many characters, terminator included.
constexpr ULONG kValueChars = 32;

}  // namespace

HRESULT AllowListDomain(const CStringW& url, CStringW& domain) {
  // An empty name would address the registry key's default value, so it is refused like a failed
  // parse.
  if (FAILED(GetDomainFromUrl(url, domain)) || domain.IsEmpty()) return E_INVALIDARG;
  return S_OK;
}

HRESULT IsDomainAllowed(LPCWSTR listKey, const CStringW& domain, bool& allowed) {
  allowed = false;
  CRegKey key;
  if (key.Open(HKEY_CURRENT_USER, listKey, KEY_QUERY_VALUE | KEY_WOW64_32KEY) != ERROR_SUCCESS) return S_OK;
  WCHAR buffer[kValueChars] = {};
  ULONG bytes = sizeof(buffer);
  DWORD type = REG_NONE;
  // Data larger than the buffer fails the query and so counts as not allowed.
  if (key.QueryValue(domain.GetString(), &type, buffer, &bytes) != ERROR_SUCCESS || type != REG_SZ) return S_OK;
  // The text ends at its terminator or at the end of the data.
  const size_t stored = bytes / sizeof(WCHAR);
  // "allowed" stored with its terminator is 16 bytes, 8 characters, and stops at length 7; stored
  // without it, 14 bytes also give 7.
  size_t length = 0;
  while (length < stored && buffer[length] != 0) ++length;
  allowed = std::u16string_view(buffer, length) == kAllowedText;
  return S_OK;
}

HRESULT AllowDomain(LPCWSTR listKey, const CStringW& domain) {
  CRegKey key;
  LONG status = key.Create(HKEY_CURRENT_USER, listKey, nullptr, REG_OPTION_NON_VOLATILE,
                           KEY_QUERY_VALUE | KEY_SET_VALUE | KEY_WOW64_32KEY);
  if (status == ERROR_SUCCESS) status = key.SetStringValue(domain.GetString(), kAllowedText, REG_SZ);
  return status == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(status);
}

HRESULT IsUrlAllowed(LPCWSTR listKey, const CStringW& url, bool& allowed) {
  allowed = false;
  CStringW domain;
  if (FAILED(AllowListDomain(url, domain))) return E_INVALIDARG;
  return IsDomainAllowed(listKey, domain, allowed);
}

HRESULT AllowUrl(LPCWSTR listKey, const CStringW& url) {
  CStringW domain;
  if (FAILED(AllowListDomain(url, domain))) return E_INVALIDARG;
  return AllowDomain(listKey, domain);
}
