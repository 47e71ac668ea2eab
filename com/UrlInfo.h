// The information of one URL: its reputation, phishing, blocker, typo and shopping parts, the URL itself, and the
// page kinds computed from the parts.
#pragma once

#include "com/zynMqtIEBrokerLib.h"
#include "module/registration.h"
#include "platform/atl/atl.h"

class CUrlInfo : public CComObjectRootEx<CComSingleThreadModel>,
                 public CComCoClass<CUrlInfo, &CLSID_urlInfo>,
                 public IUrlInfo {
 public:
  DECLARE_REGISTRY_RESOURCEID(IDR_URLINFO)
  DECLARE_NOT_AGGREGATABLE(CUrlInfo)

  BEGIN_COM_MAP(CUrlInfo)
  COM_INTERFACE_ENTRY(IUrlInfo)
  END_COM_MAP()

  ZYN_INTERFACE_MEMBERS(IUrlInfo)

 private:
  CComPtr<ISorvat> m_sorvat;
  CComPtr<IPhishing> m_phishing;
  CComPtr<IBlocker> m_blocker;
  CComPtr<ITypo> m_typo;
  CComPtr<IBazarkit> m_bazarkit;
  CComBSTR m_url;
};
