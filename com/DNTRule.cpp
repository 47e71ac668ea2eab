/*
 * Property accessors of the rule object. Each get checks its out pointer and each put stores
 * without judging the value; strings are copied in both directions, while the settings list is
 * shared by reference.
 */
#include "com/DNTRule.h"

#include "com/PropertyAccess.h"

using zyn::com::GetInterface;
using zyn::com::GetNumber;
using zyn::com::GetString;
using zyn::com::PutInterface;
using zyn::com::PutString;

STDMETHODIMP CDNTRule::get_name(BSTR* pVal) { return GetString(pVal, m_name); }

STDMETHODIMP CDNTRule::put_name(BSTR newVal) { return PutString(m_name, newVal); }

STDMETHODIMP CDNTRule::get_pattern(BSTR* pVal) { return GetString(pVal, m_pattern); }

STDMETHODIMP CDNTRule::put_pattern(BSTR newVal) { return PutString(m_pattern, newVal); }

STDMETHODIMP CDNTRule::get_active(LONG* pVal) { return GetNumber(pVal, m_active); }

// Kept as the number given, not reduced to 0 or 1.
STDMETHODIMP CDNTRule::put_active(LONG newVal) {
  m_active = newVal;
  return S_OK;
}

STDMETHODIMP CDNTRule::get_replacement(BSTR* pVal) { return GetString(pVal, m_replacement); }

STDMETHODIMP CDNTRule::put_replacement(BSTR newVal) { return PutString(m_replacement, newVal); }

STDMETHODIMP CDNTRule::get_ruleID(LONG* pVal) { return GetNumber(pVal, m_ruleID); }

STDMETHODIMP CDNTRule::put_ruleID(LONG newVal) {
  m_ruleID = newVal;
  return S_OK;
}

STDMETHODIMP CDNTRule::get_settings(IBSTRArray** pVal) { return GetInterface(pVal, m_settings); }

// The rule holds a reference to the caller's list, not a copy, so items added to the list later
// show up in the rule too.
STDMETHODIMP CDNTRule::put_settings(IBSTRArray* newVal) { return PutInterface(m_settings, newVal); }

STDMETHODIMP CDNTRule::get_CATEGORY(CATEGORY* pVal) { return GetNumber(pVal, m_CATEGORY); }

STDMETHODIMP CDNTRule::put_CATEGORY(CATEGORY newVal) {
  m_CATEGORY = newVal;
  return S_OK;
}
