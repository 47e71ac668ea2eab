// A search-result colour rule.
#pragma once

#include "com/zynMqtIEBrokerLib.h"
#include "module/registration.h"
#include "platform/atl/atl.h"

// Holds the four texts of one rule as owned strings, each null until it is put and freed with the
// object. Nothing checks that they fit together, and the reference count is not atomic.
class CSearchColoringRule : public CComObjectRootEx<CComSingleThreadModel>,
                            public CComCoClass<CSearchColoringRule, &CLSID_SearchColoringRule>,
                            public ISearchColoringRule {
 public:
  DECLARE_REGISTRY_RESOURCEID(IDR_SEARCHCOLORINGRULE)
  DECLARE_NOT_AGGREGATABLE(CSearchColoringRule)

  BEGIN_COM_MAP(CSearchColoringRule)
  COM_INTERFACE_ENTRY(ISearchColoringRule)
  END_COM_MAP()

  ZYN_INTERFACE_MEMBERS(ISearchColoringRule)

 private:
  CComBSTR m_domain;
  CComBSTR m_url;
  CComBSTR m_selector;
  CComBSTR m_css;
};
