// A Do-Not-Track rule. The one result class that may be aggregated.
#pragma once

#include "com/zynMqtIEBrokerLib.h"
#include "module/registration.h"
#include "platform/atl/atl.h"

// One rule as plain values plus a counted reference to its settings list; the fields are
// independent, and no put touches another.
class CDNTRule : public CComObjectRootEx<CComSingleThreadModel>,
                 public CComCoClass<CDNTRule, &CLSID_dntRule>,
                 public IDNTRule {
 public:
  DECLARE_REGISTRY_RESOURCEID(IDR_DNTRULE)

  BEGIN_COM_MAP(CDNTRule)
  COM_INTERFACE_ENTRY(IDNTRule)
  END_COM_MAP()

  ZYN_INTERFACE_MEMBERS(IDNTRule)

 private:
  CComBSTR m_name;
  CComBSTR m_pattern;
  LONG m_active = 0;
  CComBSTR m_replacement;
  LONG m_ruleID = 0;
  // Null until put_settings, so get_settings can succeed with a null list.
  CComPtr<IBSTRArray> m_settings;
  CATEGORY m_CATEGORY = OTHERS;
};
