// Connection points in ATL's form, and the enumerators they hand out.
//
//   template <class T> class CProxy_IServiceEvents : public IConnectionPointImpl<T, &DIID__IServiceEvents> {};
//
//   class CService : ..., public IConnectionPointContainerImpl<CService>, public CProxy_IServiceEvents<CService>,
//                    public IService {
//     BEGIN_COM_MAP(CService) ... COM_INTERFACE_ENTRY(IConnectionPointContainer) END_COM_MAP()
//     BEGIN_CONNECTION_POINT_MAP(CService)
//       CONNECTION_POINT_ENTRY(DIID__IServiceEvents)
//     END_CONNECTION_POINT_MAP()
//   };
//
// A connection point is a COM object of its own whose references count on the object that holds it. Advise
// keeps the sink's answer to the point's interface id (CONNECT_E_CANNOTCONNECT when it has none).
#pragma once

#include "platform/atl/com_object.h"

#include <memory>
#include <vector>

// ---- enumerators ------------------------------------------------------------------------------------------

// Copy policies: a copy of an item carries its own reference.
template <class T>
struct _CopyInterface {
  static void copy(T** to, T* const* from) noexcept {
    *to = *from;
    if (*to != nullptr) (*to)->AddRef();
  }
  static void destroy(T** p) noexcept {
    if (*p != nullptr) (*p)->Release();
    *p = nullptr;
  }
};

struct _CopyConnectData {
  static void copy(CONNECTDATA* to, const CONNECTDATA* from) noexcept {
    *to = *from;
    if (to->pUnk != nullptr) to->pUnk->AddRef();
  }
  static void destroy(CONNECTDATA* p) noexcept {
    if (p->pUnk != nullptr) p->pUnk->Release();
    p->pUnk = nullptr;
  }
};

// An enumerator over a snapshot of items (clones share the snapshot).
template <class Base, const IID* piid, class T, class Copy>
class CComEnum : public Base, public CComObjectRootEx<CComSingleThreadModel> {
 public:
  typedef CComEnum<Base, piid, T, Copy> _CComEnum;

  BEGIN_COM_MAP(_CComEnum)
  COM_INTERFACE_ENTRY_IID(*piid, Base)
  END_COM_MAP()

  // Copies [begin, end) into a new snapshot.
  HRESULT Init(const T* begin, const T* end) noexcept {
    try {
      m_items = std::make_shared<Items>();
      m_items->values.reserve(static_cast<size_t>(end - begin));
      for (const T* it = begin; it != end; ++it) {
        T item;
        Copy::copy(&item, it);
        m_items->values.push_back(item);
      }
      m_pos = 0;
      return S_OK;
    } catch (...) {
      return zyn::com::HResultFromCurrentException();
    }
  }

  HRESULT STDMETHODCALLTYPE Next(ULONG celt, T* rgelt, ULONG* pceltFetched) noexcept override {
    if (pceltFetched != nullptr) *pceltFetched = 0;
    if (rgelt == nullptr || (celt > 1 && pceltFetched == nullptr)) return E_POINTER;
    ULONG fetched = 0;
    const auto& values = m_items->values;
    while (fetched < celt && m_pos < values.size()) Copy::copy(&rgelt[fetched++], &values[m_pos++]);
    if (pceltFetched != nullptr) *pceltFetched = fetched;
    return fetched == celt ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Skip(ULONG celt) noexcept override {
    size_t left = m_items->values.size() - m_pos;
    if (celt > left) {
      m_pos = m_items->values.size();
      return S_FALSE;
    }
    m_pos += celt;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Reset() noexcept override {
    m_pos = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Clone(Base** ppEnum) noexcept override {
    if (ppEnum == nullptr) return E_POINTER;
    *ppEnum = nullptr;
    CComObject<_CComEnum>* clone = nullptr;
    HRESULT hr = CComObject<_CComEnum>::CreateInstance(&clone);
    if (FAILED(hr)) return hr;
    clone->m_items = m_items;
    clone->m_pos = m_pos;
    return clone->QueryInterface(*piid, reinterpret_cast<void**>(ppEnum));
  }

 private:
  struct Items {
    std::vector<T> values;
    ~Items() {
      for (T& value : values) Copy::destroy(&value);
    }
  };
  std::shared_ptr<Items> m_items = std::make_shared<Items>();
  size_t m_pos = 0;
};

// A new enumerator object over [begin, end), handed out as Base.
template <class Base, const IID* piid, class T, class Copy>
HRESULT AtlCreateEnumerator(const T* begin, const T* end, Base** ppEnum) noexcept {
  if (ppEnum == nullptr) return E_POINTER;
  *ppEnum = nullptr;
  typedef CComEnum<Base, piid, T, Copy> Enum;
  CComObject<Enum>* e = nullptr;
  HRESULT hr = CComObject<Enum>::CreateInstance(&e);
  if (FAILED(hr)) return hr;
  e->AddRef();
  hr = e->Init(begin, end);
  if (SUCCEEDED(hr)) hr = e->QueryInterface(*piid, reinterpret_cast<void**>(ppEnum));
  e->Release();
  return hr;
}

// ---- connection points ------------------------------------------------------------------------------------

template <class T, const IID* piid>
class IConnectionPointImpl {
 public:
  class ConnectionPoint final : public IConnectionPoint {
   public:
    ~ConnectionPoint() {
      for (CONNECTDATA& sink : m_sinks) _CopyConnectData::destroy(&sink);
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) noexcept override {
      if (ppvObject == nullptr) return E_POINTER;
      *ppvObject = nullptr;
      if (!InlineIsEqualUnknown(riid) && !InlineIsEqualGUID(riid, IID_IConnectionPoint)) return E_NOINTERFACE;
      *ppvObject = static_cast<IConnectionPoint*>(this);
      AddRef();
      return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() noexcept override { return m_owner->AddRef(); }
    ULONG STDMETHODCALLTYPE Release() noexcept override { return m_owner->Release(); }

    HRESULT STDMETHODCALLTYPE GetConnectionInterface(IID* pIID) noexcept override {
      if (pIID == nullptr) return E_POINTER;
      *pIID = *piid;
      return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetConnectionPointContainer(IConnectionPointContainer** ppCPC) noexcept override {
      if (ppCPC == nullptr) return E_POINTER;
      return m_owner->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(ppCPC));
    }
    HRESULT STDMETHODCALLTYPE Advise(IUnknown* pUnkSink, DWORD* pdwCookie) noexcept override {
      if (pdwCookie == nullptr) return E_POINTER;
      *pdwCookie = 0;
      if (pUnkSink == nullptr) return E_POINTER;
      IUnknown* sink = nullptr;
      if (FAILED(pUnkSink->QueryInterface(*piid, reinterpret_cast<void**>(&sink))) || sink == nullptr) {
        return CONNECT_E_CANNOTCONNECT;
      }
      try {
        DWORD cookie = ++m_lastCookie;
        m_sinks.push_back(CONNECTDATA{sink, cookie});
        *pdwCookie = cookie;
        return S_OK;
      } catch (...) {
        sink->Release();
        return zyn::com::HResultFromCurrentException();
      }
    }
    HRESULT STDMETHODCALLTYPE Unadvise(DWORD dwCookie) noexcept override {
      for (auto it = m_sinks.begin(); it != m_sinks.end(); ++it) {
        if (it->dwCookie == dwCookie) {
          CONNECTDATA sink = *it;
          m_sinks.erase(it);
          _CopyConnectData::destroy(&sink);
          return S_OK;
        }
      }
      return CONNECT_E_NOCONNECTION;
    }
    HRESULT STDMETHODCALLTYPE EnumConnections(IEnumConnections** ppEnum) noexcept override {
      return AtlCreateEnumerator<IEnumConnections, &IID_IEnumConnections, CONNECTDATA, _CopyConnectData>(
          m_sinks.data(), m_sinks.data() + m_sinks.size(), ppEnum);
    }

    // The sinks advised so far, each the answer to the point's interface id.
    const std::vector<CONNECTDATA>& Sinks() const noexcept { return m_sinks; }

    IUnknown* m_owner = nullptr;

   private:
    std::vector<CONNECTDATA> m_sinks;
    DWORD m_lastCookie = 0;
  };

  // The point, counting on `owner`'s IUnknown.
  IConnectionPoint* _GetConnectionPoint(T* owner) noexcept {
    m_point.m_owner = owner->GetUnknown();
    return &m_point;
  }

 protected:
  ConnectionPoint m_point;
};

template <class T>
struct _ATL_CONNMAP_ENTRY {
  const IID* piid;  // null ends the map
  IConnectionPoint* (*get)(T*) noexcept;
};

#define BEGIN_CONNECTION_POINT_MAP(x)                                  \
  typedef x _CPMapClass;                                               \
  static const _ATL_CONNMAP_ENTRY<x>* GetConnMap() noexcept {          \
    static const _ATL_CONNMAP_ENTRY<x> _entries[] = {
#define CONNECTION_POINT_ENTRY(iid)                                                                  \
  {&iid, [](_CPMapClass* p) noexcept -> IConnectionPoint* {                                          \
     return static_cast<IConnectionPointImpl<_CPMapClass, &iid>*>(p)->_GetConnectionPoint(p);        \
   }},
#define END_CONNECTION_POINT_MAP() \
  {nullptr, nullptr}               \
  }                                \
  ;                                \
  return _entries;                 \
  }

template <class T>
class IConnectionPointContainerImpl : public IConnectionPointContainer {
 public:
  HRESULT STDMETHODCALLTYPE EnumConnectionPoints(IEnumConnectionPoints** ppEnum) noexcept override {
    if (ppEnum == nullptr) return E_POINTER;
    *ppEnum = nullptr;
    try {
      std::vector<IConnectionPoint*> points;
      for (const _ATL_CONNMAP_ENTRY<T>* e = T::GetConnMap(); e->piid != nullptr; ++e) {
        points.push_back(e->get(static_cast<T*>(this)));
      }
      return AtlCreateEnumerator<IEnumConnectionPoints, &IID_IEnumConnectionPoints, IConnectionPoint*,
                                 _CopyInterface<IConnectionPoint>>(points.data(), points.data() + points.size(),
                                                                   ppEnum);
    } catch (...) {
      return zyn::com::HResultFromCurrentException();
    }
  }

  // CONNECT_E_NOCONNECTION for an interface id without a point.
  HRESULT STDMETHODCALLTYPE FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) noexcept override {
    if (ppCP == nullptr) return E_POINTER;
    *ppCP = nullptr;
    for (const _ATL_CONNMAP_ENTRY<T>* e = T::GetConnMap(); e->piid != nullptr; ++e) {
      if (InlineIsEqualGUID(*e->piid, riid)) {
        IConnectionPoint* point = e->get(static_cast<T*>(this));
        point->AddRef();
        *ppCP = point;
        return S_OK;
      }
    }
    return CONNECT_E_NOCONNECTION;
  }
};
