// A list of URL information objects, each held with one reference.
#pragma once

#include "com/zynMqtIEBrokerLib.h"
#include "module/registration.h"
#include "platform/atl/atl.h"

#include <vector>

class CUrlInfoArray : public CComObjectRootEx<CComSingleThreadModel>,
                      public CComCoClass<CUrlInfoArray, &CLSID_UrlInfoArray>,
                      public IUrlInfoArray {
 public:
  DECLARE_REGISTRY_RESOURCEID(IDR_URLINFOARRAY)
  DECLARE_NOT_AGGREGATABLE(CUrlInfoArray)

  BEGIN_COM_MAP(CUrlInfoArray)
  COM_INTERFACE_ENTRY(IUrlInfoArray)
  END_COM_MAP()

  ZYN_INTERFACE_MEMBERS(IUrlInfoArray)

 private:
  // Each CComPtr releases its object when the vector is destroyed, so the class needs no cleanup
  // of its own. Storing a raw pointer here instead would need matching AddRef and Release calls.
  std::vector<CComPtr<IUrlInfo>> m_items;
};
