/*
 * Four text properties with the same behaviour: a put copies the text up to its first zero, and a
 * get returns a copy for the caller to free.
 */
#include "com/SearchColoringRule.h"

#include "com/PropertyAccess.h"

using zyn::com::GetString;
using zyn::com::PutString;

STDMETHODIMP CSearchColoringRule::get_domain(BSTR* pVal) { return GetString(pVal, m_domain); }

// Null clears the text, and the get then succeeds with a null BSTR.
STDMETHODIMP CSearchColoringRule::put_domain(BSTR newVal) { return PutString(m_domain, newVal); }

STDMETHODIMP CSearchColoringRule::get_url(BSTR* pVal) { return GetString(pVal, m_url); }

STDMETHODIMP CSearchColoringRule::put_url(BSTR newVal) { return PutString(m_url, newVal); }

STDMETHODIMP CSearchColoringRule::get_selector(BSTR* pVal) { return GetString(pVal, m_selector); }

STDMETHODIMP CSearchColoringRule::put_selector(BSTR newVal) { return PutString(m_selector, newVal); }

STDMETHODIMP CSearchColoringRule::get_css(BSTR* pVal) { return GetString(pVal, m_css); }

STDMETHODIMP CSearchColoringRule::put_css(BSTR newVal) { return PutString(m_css, newVal); }
