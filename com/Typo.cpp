/*
 * Stores the typo details as they are given, passing strings and the interface pointer through the
 * shared property helpers.
 */
#include "com/Typo.h"

#include "com/PropertyAccess.h"

using zyn::com::GetInterface;
using zyn::com::GetNumber;
using zyn::com::GetString;
using zyn::com::PutInterface;
using zyn::com::PutString;

STDMETHODIMP CTypo::get_urlTo(BSTR* pVal) { return GetString(pVal, m_urlTo); }

STDMETHODIMP CTypo::put_urlTo(BSTR newVal) { return PutString(m_urlTo, newVal); }

STDMETHODIMP CTypo::get_brandDomain(BSTR* pVal) { return GetString(pVal, m_brandDomain); }

STDMETHODIMP CTypo::put_brandDomain(BSTR newVal) { return PutString(m_brandDomain, newVal); }

STDMETHODIMP CTypo::get_urlInfo(IUrlInfo** pVal) { return GetInterface(pVal, m_urlInfo); }

STDMETHODIMP CTypo::put_urlInfo(IUrlInfo* newVal) { return PutInterface(m_urlInfo, newVal); }

STDMETHODIMP CTypo::get_isTypo(LONG* pVal) { return GetNumber(pVal, m_isTypo); }

// The number is not reduced to 0 or 1: after a put of 5, CUrlInfo::get_isTypoPage reports 5 for a
// URL holding this part.
STDMETHODIMP CTypo::put_isTypo(LONG newVal) {
  m_isTypo = newVal;
  return S_OK;
}
