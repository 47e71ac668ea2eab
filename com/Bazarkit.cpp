/*
 * Stores and hands out the three values of the shopping part through the shared accessors; strings
 * are copied, so the caller keeps what it passes and owns what it receives.
 */
#include "com/Bazarkit.h"

#include "com/PropertyAccess.h"

using zyn::com::GetNumber;
using zyn::com::GetString;
using zyn::com::PutString;

STDMETHODIMP CBazarkit::get_timestamp(LONGLONG* pVal) { return GetNumber(pVal, m_timestamp); }

// Any value is accepted, zero and negative included.
STDMETHODIMP CBazarkit::put_timestamp(LONGLONG newVal) {
  m_timestamp = newVal;
  return S_OK;
}

STDMETHODIMP CBazarkit::get_regex(BSTR* pVal) { return GetString(pVal, m_regex); }

STDMETHODIMP CBazarkit::put_regex(BSTR newVal) { return PutString(m_regex, newVal); }

STDMETHODIMP CBazarkit::get_selector(BSTR* pVal) { return GetString(pVal, m_selector); }

STDMETHODIMP CBazarkit::put_selector(BSTR newVal) { return PutString(m_selector, newVal); }
