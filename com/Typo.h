// The typo part of a URL's information: where the mistyped URL should lead, and the information of that URL.
#pragma once

#include "com/zynMqtIEBrokerLib.h"
#include "module/registration.h"
#include "platform/atl/atl.h"

class CTypo : public CComObjectRootEx<CComSingleThreadModel>,
              public CComCoClass<CTypo, &CLSID_typo>,
              public ITypo {
 public:
  DECLARE_REGISTRY_RESOURCEID(IDR_TYPO)
  DECLARE_NOT_AGGREGATABLE(CTypo)

  BEGIN_COM_MAP(CTypo)
  COM_INTERFACE_ENTRY(ITypo)
  END_COM_MAP()

  ZYN_INTERFACE_MEMBERS(ITypo)

 private:
  CComBSTR m_urlTo;
  CComBSTR m_brandDomain;
  CComPtr<IUrlInfo> m_urlInfo;
  LONG m_isTypo = 0;
};
