// The user's allow lists of domains whose phishing or typo warning is skipped: one HKCU registry key per list
// (32-bit view), one REG_SZ value "allowed" per domain, named by the domain of a page URL. Entries are never
// removed. Lists are read and written one value at a time, so any number of threads may use them at once.
#pragma once

#include "platform/base/strings.h"

inline constexpr WCHAR kPhishingAllowListKey[] = u"Software\\Nexil Software\\MQTv2\\Phishing\\";
inline constexpr WCHAR kTypoAllowListKey[] = u"Software\\Nexil Software\\MQTv2\\Typo\\";
// The data of an allowed domain's value.
inline constexpr WCHAR kAllowedText[] = u"allowed";

// The entry name of `url` (its domain by GetDomainFromUrl); E_INVALIDARG when the URL has none.
HRESULT AllowListDomain(const CStringW& url, CStringW& domain);

// Whether the list under HKCU\`listKey` allows `domain`: its value exists, is REG_SZ, fits in 32 characters
// with the terminator and reads "allowed" exactly. A missing key or value, another type or text is false, not
// an error; the key is never created here. Always S_OK.
HRESULT IsDomainAllowed(LPCWSTR listKey, const CStringW& domain, bool& allowed);

// Creates the list's key when missing and writes "allowed" under `domain` (overwriting what was there): S_OK,
// or HRESULT_FROM_WIN32 of the first registry call that failed.
HRESULT AllowDomain(LPCWSTR listKey, const CStringW& domain);

// IsDomainAllowed and AllowDomain for the entry of a page URL (AllowListDomain): E_INVALIDARG, and not
// allowed, when the URL has no domain.
HRESULT IsUrlAllowed(LPCWSTR listKey, const CStringW& url, bool& allowed);
HRESULT AllowUrl(LPCWSTR listKey, const CStringW& url);
