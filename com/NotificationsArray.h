// A list of notification kinds for the add-on.
#pragma once

#include "com/zynMqtIEBrokerLib.h"
#include "module/registration.h"
#include "platform/atl/atl.h"

#include <vector>

// Wraps a vector of notification kinds as a COM object: entries keep the order of Add, and
// duplicates stay. Nothing here locks and the reference count is not atomic, so one apartment
// should use it.
class CNotificationsArray : public CComObjectRootEx<CComSingleThreadModel>,
                            public CComCoClass<CNotificationsArray, &CLSID_NotificationsArray>,
                            public INotificationsArray {
 public:
  DECLARE_REGISTRY_RESOURCEID(IDR_NOTIFICATIONSARRAY)
  DECLARE_NOT_AGGREGATABLE(CNotificationsArray)

  BEGIN_COM_MAP(CNotificationsArray)
  COM_INTERFACE_ENTRY(INotificationsArray)
  END_COM_MAP()

  ZYN_INTERFACE_MEMBERS(INotificationsArray)

 private:
  std::vector<NOTIFICATON_TYPE> m_items;
};
