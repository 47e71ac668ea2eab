// The shopping part of a URL's information: the pattern of shop pages and the selector of their offers.
#pragma once

#include "com/zynMqtIEBrokerLib.h"
#include "module/registration.h"
#include "platform/atl/atl.h"

class CBazarkit : public CComObjectRootEx<CComSingleThreadModel>,
                  public CComCoClass<CBazarkit, &CLSID_bazarkit>,
                  public IBazarkit {
 public:
  DECLARE_REGISTRY_RESOURCEID(IDR_BAZARKIT)
  DECLARE_NOT_AGGREGATABLE(CBazarkit)

  BEGIN_COM_MAP(CBazarkit)
  COM_INTERFACE_ENTRY(IBazarkit)
  END_COM_MAP()

  ZYN_INTERFACE_MEMBERS(IBazarkit)

 private:
  LONGLONG m_timestamp = 0;
  CComBSTR m_regex;
  CComBSTR m_selector;
};
