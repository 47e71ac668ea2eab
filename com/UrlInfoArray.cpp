/*
 * Appends interface pointers to a vector and hands them out again by position, turning bad
 * arguments and exceptions into HRESULTs.
 */
#include "com/UrlInfoArray.h"

#include "com/ComFailure.h"

STDMETHODIMP CUrlInfoArray::Add(IUrlInfo* urlInfo) {
  if (urlInfo == nullptr) return E_INVALIDARG;
  try {
    // Growing the vector can throw, and no C++ exception may cross a COM call.
    m_items.emplace_back(urlInfo);
    return S_OK;
  } catch (...) {
    return zyn::com::LogCaughtException("CUrlInfoArray::Add");
  }
}

STDMETHODIMP CUrlInfoArray::GetLength(INT* length) {
  if (length == nullptr) return E_INVALIDARG;
  *length = static_cast<INT>(m_items.size());
  return S_OK;
}

STDMETHODIMP CUrlInfoArray::GetAt(INT index, IUrlInfo** urlInfo) {
  if (index < 0 || static_cast<size_t>(index) >= m_items.size() || urlInfo == nullptr) return E_INVALIDARG;
  // CopyTo adds a reference for the caller, who must release it.
  return m_items[static_cast<size_t>(index)].CopyTo(urlInfo);
}
