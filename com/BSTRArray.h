// A list of texts, each an owned BSTR (null entries allowed).
#pragma once

#include "com/zynMqtIEBrokerLib.h"
#include "module/registration.h"
#include "platform/atl/atl.h"

#include <vector>

class CBSTRArray : public CComObjectRootEx<CComSingleThreadModel>,
                   public CComCoClass<CBSTRArray, &CLSID_BSTRArray>,
                   public IBSTRArray {
 public:
  DECLARE_REGISTRY_RESOURCEID(IDR_BSTRARRAY)
  DECLARE_NOT_AGGREGATABLE(CBSTRArray)

  BEGIN_COM_MAP(CBSTRArray)
  COM_INTERFACE_ENTRY(IBSTRArray)
  END_COM_MAP()

  ZYN_INTERFACE_MEMBERS(IBSTRArray)

 private:
  std::vector<CComBSTR> m_items;
};
