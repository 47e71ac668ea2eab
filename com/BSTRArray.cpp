#include "com/BSTRArray.h"

#include "com/ComFailure.h"

// Keeps a copy of the text up to its first zero; a null BSTR is kept as a null entry.
STDMETHODIMP CBSTRArray::Add(BSTR item) {
  try {
    CComBSTR copy;
    copy.Attach(SysAllocString(item));
    if (!copy && item != nullptr) return E_OUTOFMEMORY;
    m_items.push_back(std::move(copy));
    return S_OK;
  } catch (...) {
    return zyn::com::LogCaughtException("CBSTRArray::Add");
  }
}

STDMETHODIMP CBSTRArray::GetLength(INT* length) {
  if (length == nullptr) return E_INVALIDARG;
  *length = static_cast<INT>(m_items.size());
  return S_OK;
}

// A new full-length copy, owned by the caller; E_OUTOFMEMORY when it cannot be made.
STDMETHODIMP CBSTRArray::GetAt(INT index, BSTR* item) {
  if (index < 0 || static_cast<size_t>(index) >= m_items.size() || item == nullptr) return E_INVALIDARG;
  return m_items[static_cast<size_t>(index)].CopyTo(item);
}
