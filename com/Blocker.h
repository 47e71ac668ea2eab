// The blocker part of a URL's information.
#pragma once

#include "com/zynMqtIEBrokerLib.h"
#include "module/registration.h"
#include "platform/atl/atl.h"

// A COM object around one 64-bit number that reads 0 until it is put. The reference count is not
// atomic, so an object belongs to one apartment.
class CBlocker : public CComObjectRootEx<CComSingleThreadModel>,
                 public CComCoClass<CBlocker, &CLSID_blocker>,
                 public IBlocker {
 public:
  DECLARE_REGISTRY_RESOURCEID(IDR_BLOCKER)
  DECLARE_NOT_AGGREGATABLE(CBlocker)

  BEGIN_COM_MAP(CBlocker)
  COM_INTERFACE_ENTRY(IBlocker)
  END_COM_MAP()

  ZYN_INTERFACE_MEMBERS(IBlocker)

 private:
  LONGLONG m_block = 0;
};
