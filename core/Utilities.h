// Free helpers used by every part of the library: text conversion, hexadecimal text, the host and
// second-level domain of a URL, country and version checks, the security attributes of the broker's
// named objects, the cloud identity and the setting test. None keeps state; all are reentrant.
#pragma once

#include "platform/base/strings.h"

#include <cstdint>
#include <vector>

class CSecurityAttributes;
typedef WCHAR* BSTR;

namespace com::nexil::cloud::sorvat::proto {
class Identity;
}

CStringA WideToUtf8(const CStringW& wide);
CStringW Utf8ToWide(const CStringA& utf8);
// A new BSTR of the decoded text (null for null input); throws CAtlException(E_OUTOFMEMORY) when it
// cannot be allocated, which the calling COM method turns into its result.
BSTR Utf8ToBstr(const char* utf8);

HRESULT BytesToHex(const std::vector<uint8_t>& bytes, CStringW& hex);

HRESULT GetDomainFromUrl(const CStringW& url, CStringW& host);
HRESULT GetSecondLevelDomain(const CStringW& url, CStringW& domain);

CStringW GetUserCountry();
HRESULT GetIEVersion(CStringW& version);
HRESULT IsIE8(bool& isIE8);
HRESULT IsVistaOrLater(bool& isVistaOrLater);

HRESULT CreateLowIntegritySecurityAttributes(CSecurityAttributes& attributes);

void FillIdentity(com::nexil::cloud::sorvat::proto::Identity* identity);

bool IsSettingEnabled(int value);
