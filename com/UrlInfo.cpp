#include "com/UrlInfo.h"

#include "com/ComFailure.h"
#include "com/PropertyAccess.h"
#include "core/Log.h"
#include "platform/regex.h"

#include <string_view>

using zyn::com::GetInterface;
using zyn::com::GetString;
using zyn::com::PutInterface;
using zyn::com::PutString;

namespace {

std::u16string_view View(BSTR s) { return s ? std::u16string_view(s, SysStringLen(s)) : std::u16string_view(); }

}  // namespace

STDMETHODIMP CUrlInfo::get_sorvat(ISorvat** pVal) { return GetInterface(pVal, m_sorvat); }
STDMETHODIMP CUrlInfo::put_sorvat(ISorvat* newVal) { return PutInterface(m_sorvat, newVal); }
STDMETHODIMP CUrlInfo::get_phishing(IPhishing** pVal) { return GetInterface(pVal, m_phishing); }
STDMETHODIMP CUrlInfo::put_phishing(IPhishing* newVal) { return PutInterface(m_phishing, newVal); }
STDMETHODIMP CUrlInfo::get_blocker(IBlocker** pVal) { return GetInterface(pVal, m_blocker); }
STDMETHODIMP CUrlInfo::put_blocker(IBlocker* newVal) { return PutInterface(m_blocker, newVal); }
STDMETHODIMP CUrlInfo::get_typo(ITypo** pVal) { return GetInterface(pVal, m_typo); }
STDMETHODIMP CUrlInfo::put_typo(ITypo* newVal) { return PutInterface(m_typo, newVal); }
STDMETHODIMP CUrlInfo::get_bazarkit(IBazarkit** pVal) { return GetInterface(pVal, m_bazarkit); }
STDMETHODIMP CUrlInfo::put_bazarkit(IBazarkit* newVal) { return PutInterface(m_bazarkit, newVal); }
STDMETHODIMP CUrlInfo::get_url(BSTR* pVal) { return GetString(pVal, m_url); }
STDMETHODIMP CUrlInfo::put_url(BSTR newVal) { return PutString(m_url, newVal); }

// The computed getters: a part that is not set leaves the caller's variable as it was; the part's own getter
// result is not looked at.

STDMETHODIMP CUrlInfo::get_isPhishingPage(LONG* pVal) {
  if (pVal == nullptr) return E_INVALIDARG;
  if (!m_phishing) return S_OK;
  LONG phishing = 0;
  m_phishing->get_phishing(&phishing);
  *pVal = phishing > 1 ? 1 : 0;
  return S_OK;
}

STDMETHODIMP CUrlInfo::get_isTypoPage(LONG* pVal) {
  if (pVal == nullptr) return E_INVALIDARG;
  if (!m_typo) return S_OK;
  LONG isTypo = 0;
  m_typo->get_isTypo(&isTypo);
  *pVal = isTypo;
  return S_OK;
}

STDMETHODIMP CUrlInfo::get_isBlockerPage(LONG* pVal) {
  if (pVal == nullptr) return E_INVALIDARG;
  if (!m_blocker) return S_OK;
  LONGLONG block = 0;
  m_blocker->get_block(&block);
  *pVal = block > 0 ? 1 : 0;
  return S_OK;
}

// The shop pattern, searched anywhere in the url (case-sensitive, compiled on every call). No pattern gives 0; a
// url never set is searched as empty text; a pattern that is not a valid expression is E_FAIL, one whose copy
// cannot be made E_OUTOFMEMORY; a search that runs into the match limits counts as no match.
STDMETHODIMP CUrlInfo::get_isBazarkitPage(LONG* pVal) {
  if (pVal == nullptr) return E_INVALIDARG;
  if (!m_bazarkit) return S_OK;
  try {
    CComBSTR pattern;
    const HRESULT hr = m_bazarkit->get_regex(&pattern);
    if (FAILED(hr)) return hr;
    if (!pattern) {
      *pVal = 0;
      return S_OK;
    }
    zyn::Regex regex(View(pattern));
    if (!regex.IsValid()) return E_FAIL;
    switch (regex.Search(View(m_url))) {
      case zyn::RegexResult::kMatch:
        *pVal = 1;
        return S_OK;
      case zyn::RegexResult::kNoMatch:
        *pVal = 0;
        return S_OK;
      case zyn::RegexResult::kLimitExceeded:
        Log(u"CUrlInfo::get_isBazarkitPage: the pattern \"%s\" ran into the match limits", kLogError,
            pattern.m_str);
        *pVal = 0;
        return S_OK;
      case zyn::RegexResult::kError:
        break;
    }
    return E_OUTOFMEMORY;
  } catch (...) {
    return zyn::com::LogCaughtException("CUrlInfo::get_isBazarkitPage");
  }
}
