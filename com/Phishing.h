// The phishing part of a URL's information.
#pragma once

#include "com/zynMqtIEBrokerLib.h"
#include "module/registration.h"
#include "platform/atl/atl.h"

// Three numbers in one COM object, all 0 until put, so a reader cannot tell a stored 0 from a
// value nobody set. The reference count is not atomic.
class CPhishing : public CComObjectRootEx<CComSingleThreadModel>,
                  public CComCoClass<CPhishing, &CLSID_phishing>,
                  public IPhishing {
 public:
  DECLARE_REGISTRY_RESOURCEID(IDR_PHISHING)
  DECLARE_NOT_AGGREGATABLE(CPhishing)

  BEGIN_COM_MAP(CPhishing)
  COM_INTERFACE_ENTRY(IPhishing)
  END_COM_MAP()

  ZYN_INTERFACE_MEMBERS(IPhishing)

 private:
  LONG m_phishing = 0;
  LONG m_phishingDomain = 0;
  LONG m_ttl = 0;
};
