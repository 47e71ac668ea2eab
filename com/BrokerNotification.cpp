/*
 * Stores and returns the notification's kind; a value outside the enumeration is kept too.
 */
#include "com/BrokerNotification.h"

#include "com/PropertyAccess.h"

using zyn::com::GetNumber;

STDMETHODIMP CBrokerNotification::get_type(NOTIFICATON_TYPE* pVal) { return GetNumber(pVal, m_type); }

STDMETHODIMP CBrokerNotification::put_type(NOTIFICATON_TYPE newVal) {
  m_type = newVal;
  return S_OK;
}
