// The reputation part of a URL's information: rating (-1 until set), weight, time to live and flags.
// Its getters write nothing and succeed when given a null out pointer.
#pragma once

#include "com/zynMqtIEBrokerLib.h"
#include "module/registration.h"
#include "platform/atl/atl.h"

class CSorvat : public CComObjectRootEx<CComSingleThreadModel>,
                public CComCoClass<CSorvat, &CLSID_sorvat>,
                public ISorvat {
 public:
  DECLARE_REGISTRY_RESOURCEID(IDR_SORVAT)
  DECLARE_NOT_AGGREGATABLE(CSorvat)

  BEGIN_COM_MAP(CSorvat)
  COM_INTERFACE_ENTRY(ISorvat)
  END_COM_MAP()

  ZYN_INTERFACE_MEMBERS(ISorvat)

 private:
  LONG m_rating = -1;
  ULONG m_weight = 0;
  ULONG m_ttl = 0;
  ULONGLONG m_flags = 0;
};
