// A notification for the add-on.
#pragma once

#include "com/zynMqtIEBrokerLib.h"
#include "module/registration.h"
#include "platform/atl/atl.h"

// A COM object that carries a single notification kind, with a reference count that is not atomic
// and so fits one apartment.
class CBrokerNotification : public CComObjectRootEx<CComSingleThreadModel>,
                            public CComCoClass<CBrokerNotification, &CLSID_BrokerNotification>,
                            public IBrokerNotification {
 public:
  DECLARE_REGISTRY_RESOURCEID(IDR_BROKERNOTIFICATION)
  DECLARE_NOT_AGGREGATABLE(CBrokerNotification)

  BEGIN_COM_MAP(CBrokerNotification)
  COM_INTERFACE_ENTRY(IBrokerNotification)
  END_COM_MAP()

  ZYN_INTERFACE_MEMBERS(IBrokerNotification)

 private:
  // A new object reads as buttonClicked, so the default cannot be told from a value that was put.
  NOTIFICATON_TYPE m_type = buttonClicked;
};
