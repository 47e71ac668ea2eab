/*
 * Gives access to three independent numbers; a put replaces just its own value and accepts any
 * LONG, and a get with a null pointer is refused without touching the object.
 */
#include "com/Phishing.h"

#include "com/PropertyAccess.h"

using zyn::com::GetNumber;

STDMETHODIMP CPhishing::get_phishing(LONG* pVal) { return GetNumber(pVal, m_phishing); }

STDMETHODIMP CPhishing::put_phishing(LONG newVal) {
  m_phishing = newVal;
  return S_OK;
}

STDMETHODIMP CPhishing::get_phishingDomain(LONG* pVal) { return GetNumber(pVal, m_phishingDomain); }

STDMETHODIMP CPhishing::put_phishingDomain(LONG newVal) {
  m_phishingDomain = newVal;
  return S_OK;
}

STDMETHODIMP CPhishing::get_ttl(LONG* pVal) { return GetNumber(pVal, m_ttl); }

STDMETHODIMP CPhishing::put_ttl(LONG newVal) {
  m_ttl = newVal;
  return S_OK;
}
