// The Service class of every tab process: each IService method builds one task, runs it over the pipe to
// the broker and copies its results out. It holds no state between calls.
#pragma once

#include "com/zynMqtIEBrokerLib.h"
#include "module/registration.h"
#include "platform/atl/atl.h"

template <class T>
class CProxy_IServiceEvents : public IConnectionPointImpl<T, &DIID__IServiceEvents> {};

class CService : public CComObjectRootEx<CComSingleThreadModel>,
                 public CComCoClass<CService, &CLSID_Service>,
                 public ISupportErrorInfoImpl<&IID_IService>,
                 public IConnectionPointContainerImpl<CService>,
                 public CProxy_IServiceEvents<CService>,
                 public IService {
 public:
  DECLARE_REGISTRY_RESOURCEID(IDR_SERVICE)
  DECLARE_NOT_AGGREGATABLE(CService)

  BEGIN_COM_MAP(CService)
  COM_INTERFACE_ENTRY(IService)
  COM_INTERFACE_ENTRY(ISupportErrorInfo)
  COM_INTERFACE_ENTRY(IConnectionPointContainer)
  END_COM_MAP()

  BEGIN_CONNECTION_POINT_MAP(CService)
  CONNECTION_POINT_ENTRY(DIID__IServiceEvents)
  END_CONNECTION_POINT_MAP()

  ZYN_INTERFACE_MEMBERS(IService)
};
