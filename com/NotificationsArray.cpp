/*
 * An append-only list that is read by length and zero-based index.
 */
#include "com/NotificationsArray.h"

#include "com/ComFailure.h"

// Keeps the value as given, inside the enumeration or not.
STDMETHODIMP CNotificationsArray::Add(NOTIFICATON_TYPE item) {
  // push_back can run out of memory, and no C++ exception may cross a COM call.
  try {
    m_items.push_back(item);
    return S_OK;
  } catch (...) {
    return zyn::com::LogCaughtException("CNotificationsArray::Add");
  }
}

STDMETHODIMP CNotificationsArray::GetLength(INT* length) {
  if (length == nullptr) return E_INVALIDARG;
  *length = static_cast<INT>(m_items.size());
  return S_OK;
}

STDMETHODIMP CNotificationsArray::GetAt(INT index, NOTIFICATON_TYPE* item) {
  // With 3 items, indexes 0 to 2 are valid; 3 and -1 are refused and leave *item as it was.
  if (index < 0 || static_cast<size_t>(index) >= m_items.size() || item == nullptr) return E_INVALIDARG;
  *item = m_items[static_cast<size_t>(index)];
  return S_OK;
}
