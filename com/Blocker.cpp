/*
 * Reads and writes one number, which is kept as given without a check.
 */
#include "com/Blocker.h"

#include "com/PropertyAccess.h"

using zyn::com::GetNumber;

STDMETHODIMP CBlocker::get_block(LONGLONG* pVal) { return GetNumber(pVal, m_block); }

STDMETHODIMP CBlocker::put_block(LONGLONG newVal) {
  m_block = newVal;
  return S_OK;
}
