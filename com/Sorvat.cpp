/*
 * Keeps four independent numbers in plain members: each put overwrites its value unchecked, each
 * get copies it out.
 */
#include "com/Sorvat.h"

STDMETHODIMP CSorvat::get_rating(LONG* pVal) {
  if (pVal != nullptr) *pVal = m_rating;
  return S_OK;
}

STDMETHODIMP CSorvat::put_rating(LONG newVal) {
  // Takes -1 as well, after which the object reads as it did before its first put.
  m_rating = newVal;
  return S_OK;
}

STDMETHODIMP CSorvat::get_weight(ULONG* pVal) {
  if (pVal != nullptr) *pVal = m_weight;
  return S_OK;
}

STDMETHODIMP CSorvat::put_weight(ULONG newVal) {
  m_weight = newVal;
  return S_OK;
}

STDMETHODIMP CSorvat::get_ttl(ULONG* pVal) {
  if (pVal != nullptr) *pVal = m_ttl;
  return S_OK;
}

STDMETHODIMP CSorvat::put_ttl(ULONG newVal) {
  m_ttl = newVal;
  return S_OK;
}

STDMETHODIMP CSorvat::get_flags(ULONGLONG* pVal) {
  if (pVal != nullptr) *pVal = m_flags;
  return S_OK;
}

STDMETHODIMP CSorvat::put_flags(ULONGLONG newVal) {
  m_flags = newVal;
  return S_OK;
}
