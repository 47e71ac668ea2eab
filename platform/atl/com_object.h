// COM objects in ATL's form: thread models, CComObjectRootEx, the interface map, CComObject (and its
// aggregated and contained forms), the creators and the class factory, CComCoClass, and the registry macros
// of a class.
//
//   class CSorvat : public CComObjectRootEx<CComSingleThreadModel>,
//                   public CComCoClass<CSorvat, &CLSID_sorvat>,
//                   public ISorvat {
//    public:
//     DECLARE_REGISTRY_RESOURCEID(IDR_SORVAT)
//     DECLARE_NOT_AGGREGATABLE(CSorvat)
//     BEGIN_COM_MAP(CSorvat)
//       COM_INTERFACE_ENTRY(ISorvat)
//     END_COM_MAP()
//     ...ISorvat's methods...
//   };
//
// The first entry of the interface map is the object's IUnknown; QueryInterface answers IID_IUnknown and the
// ids of the map. A class is aggregatable unless it says DECLARE_NOT_AGGREGATABLE.
#pragma once

#include "platform/atl/com_errors.h"
#include "platform/atl/com_module.h"

#include <cstdint>
#include <new>

// ---- thread models ----------------------------------------------------------------------------------------

class CComFakeCriticalSection {
 public:
  void Lock() noexcept {}
  void Unlock() noexcept {}
};

class CComAutoCriticalSection {
 public:
  void Lock() noexcept { m_mutex.lock(); }
  void Unlock() noexcept { m_mutex.unlock(); }

 private:
  std::recursive_mutex m_mutex;
};

// Plain counts: the object is used on its apartment's thread only.
class CComSingleThreadModel {
 public:
  static ULONG Increment(LONG* p) noexcept { return static_cast<ULONG>(++(*p)); }
  static ULONG Decrement(LONG* p) noexcept { return static_cast<ULONG>(--(*p)); }
  typedef CComFakeCriticalSection AutoCriticalSection;
  typedef CComSingleThreadModel ThreadModelNoCS;
};

// Interlocked counts and a real lock.
class CComMultiThreadModelNoCS {
 public:
  static ULONG Increment(LONG* p) noexcept { return static_cast<ULONG>(InterlockedIncrement(p)); }
  static ULONG Decrement(LONG* p) noexcept { return static_cast<ULONG>(InterlockedDecrement(p)); }
  typedef CComFakeCriticalSection AutoCriticalSection;
  typedef CComMultiThreadModelNoCS ThreadModelNoCS;
};

class CComMultiThreadModel {
 public:
  static ULONG Increment(LONG* p) noexcept { return static_cast<ULONG>(InterlockedIncrement(p)); }
  static ULONG Decrement(LONG* p) noexcept { return static_cast<ULONG>(InterlockedDecrement(p)); }
  typedef CComAutoCriticalSection AutoCriticalSection;
  typedef CComMultiThreadModelNoCS ThreadModelNoCS;
};

typedef CComMultiThreadModel CComGlobalsThreadModel;

// ---- the interface map ------------------------------------------------------------------------------------

template <class T>
struct _ATL_INTMAP_ENTRY {
  const IID* piid;                 // null ends the map
  IUnknown* (*cast)(T*) noexcept;  // the interface pointer of the object
};

// QueryInterface over an interface map: IID_IUnknown gives the first entry; each answer is counted through the
// interface handed out (so an aggregated object counts on its outer object).
template <class T>
HRESULT AtlInternalQueryInterface(T* pThis, const _ATL_INTMAP_ENTRY<T>* pEntries, REFIID iid,
                                  void** ppvObject) noexcept {
  if (ppvObject == nullptr) return E_POINTER;
  *ppvObject = nullptr;
  const _ATL_INTMAP_ENTRY<T>* found = InlineIsEqualUnknown(iid) ? pEntries : nullptr;
  for (const _ATL_INTMAP_ENTRY<T>* e = pEntries; found == nullptr && e->piid != nullptr; ++e) {
    if (InlineIsEqualGUID(*e->piid, iid)) found = e;
  }
  if (found == nullptr || found->piid == nullptr) return E_NOINTERFACE;
  IUnknown* unknown = found->cast(pThis);
  unknown->AddRef();
  *ppvObject = unknown;
  return S_OK;
}

#define BEGIN_COM_MAP(x)                                                             \
 public:                                                                             \
  typedef x _ComMapClass;                                                            \
  static const _ATL_INTMAP_ENTRY<x>* _GetEntries() noexcept {                       \
    static const _ATL_INTMAP_ENTRY<x> _entries[] = {
#define COM_INTERFACE_ENTRY_IID(iid, I) \
  {&iid, [](_ComMapClass* p) noexcept -> IUnknown* { return static_cast<I*>(p); }},
#define COM_INTERFACE_ENTRY(I) COM_INTERFACE_ENTRY_IID(ZynInterfaceTraits<I>::iid, I)
// An interface reached through one of several bases (I through I2).
#define COM_INTERFACE_ENTRY2(I, I2) \
  {&ZynInterfaceTraits<I>::iid, [](_ComMapClass* p) noexcept -> IUnknown* { return static_cast<I2*>(p); }},
#define END_COM_MAP()                                                                                      \
  {nullptr, nullptr}                                                                                       \
  }                                                                                                        \
  ;                                                                                                        \
  return _entries;                                                                                         \
  }                                                                                                        \
  IUnknown* GetUnknown() noexcept { return _GetEntries()[0].cast(this); }                                  \
  HRESULT _InternalQueryInterface(REFIID iid, void** ppvObject) noexcept {                                 \
    return AtlInternalQueryInterface(this, _GetEntries(), iid, ppvObject);                                 \
  }                                                                                                        \
  virtual ULONG STDMETHODCALLTYPE AddRef() noexcept override = 0;                                                   \
  virtual ULONG STDMETHODCALLTYPE Release() noexcept override = 0;                                                  \
  virtual HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) noexcept override = 0;

// ---- object roots -----------------------------------------------------------------------------------------

class CComObjectRootBase {
 public:
  HRESULT FinalConstruct() noexcept { return S_OK; }
  void FinalRelease() noexcept {}
  HRESULT _AtlInitialConstruct() noexcept { return S_OK; }
  HRESULT _AtlFinalConstruct() noexcept { return S_OK; }
  void SetVoid(void*) noexcept {}
  void InternalFinalConstructAddRef() noexcept {}
  void InternalFinalConstructRelease() noexcept {}

  ULONG OuterAddRef() noexcept { return m_pOuterUnknown->AddRef(); }
  ULONG OuterRelease() noexcept { return m_pOuterUnknown->Release(); }
  HRESULT OuterQueryInterface(REFIID iid, void** ppvObject) noexcept {
    return m_pOuterUnknown->QueryInterface(iid, ppvObject);
  }

  LONG m_dwRef = 0;
  IUnknown* m_pOuterUnknown = nullptr;
};

template <class ThreadModel>
class CComObjectRootEx : public CComObjectRootBase {
 public:
  typedef ThreadModel _ThreadModel;
  typedef typename ThreadModel::AutoCriticalSection _CritSec;

  ULONG InternalAddRef() noexcept { return ThreadModel::Increment(&m_dwRef); }
  ULONG InternalRelease() noexcept { return ThreadModel::Decrement(&m_dwRef); }
  void Lock() noexcept { m_critsec.Lock(); }
  void Unlock() noexcept { m_critsec.Unlock(); }

 private:
  _CritSec m_critsec;
};

// Keeps the object alive while FinalConstruct hands out and drops references to itself.
#define DECLARE_PROTECT_FINAL_CONSTRUCT()                                 \
  void InternalFinalConstructAddRef() noexcept { this->InternalAddRef(); } \
  void InternalFinalConstructRelease() noexcept { this->InternalRelease(); }

// ---- objects ----------------------------------------------------------------------------------------------

// A creatable object: counts its references and holds a module lock while alive. Slots: those of the class's
// interfaces, then the deleting destructor.
template <class Base>
class CComObject : public Base {
 public:
  typedef Base _BaseClass;

  explicit CComObject(void* = nullptr) noexcept { AtlModuleLock(); }
  virtual ~CComObject() noexcept {
    this->m_dwRef = -(INT32_MAX / 2);
    this->FinalRelease();
    AtlModuleUnlock();
  }

  ULONG STDMETHODCALLTYPE AddRef() noexcept override { return this->InternalAddRef(); }
  ULONG STDMETHODCALLTYPE Release() noexcept override {
    ULONG count = this->InternalRelease();
    if (count == 0) delete this;
    return count;
  }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** ppvObject) noexcept override {
    return this->_InternalQueryInterface(iid, ppvObject);
  }
  template <class Q>
  HRESULT QueryInterface(Q** pp) noexcept {
    return QueryInterface(ZynInterfaceTraits<Q>::iid, reinterpret_cast<void**>(pp));
  }

  // A new object with no reference yet (E_POINTER, E_OUTOFMEMORY, or FinalConstruct's failure).
  static HRESULT CreateInstance(CComObject<Base>** pp) noexcept;
};

// An object that does not hold a module lock.
template <class Base>
class CComObjectNoLock : public Base {
 public:
  typedef Base _BaseClass;

  explicit CComObjectNoLock(void* = nullptr) noexcept {}
  virtual ~CComObjectNoLock() noexcept {
    this->m_dwRef = -(INT32_MAX / 2);
    this->FinalRelease();
  }

  ULONG STDMETHODCALLTYPE AddRef() noexcept override { return this->InternalAddRef(); }
  ULONG STDMETHODCALLTYPE Release() noexcept override {
    ULONG count = this->InternalRelease();
    if (count == 0) delete this;
    return count;
  }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** ppvObject) noexcept override {
    return this->_InternalQueryInterface(iid, ppvObject);
  }
};

// The inner object of an aggregate: its interfaces delegate IUnknown to the outer object.
template <class Base>
class CComContainedObject : public Base {
 public:
  typedef Base _BaseClass;

  explicit CComContainedObject(void* pv) noexcept { this->m_pOuterUnknown = static_cast<IUnknown*>(pv); }

  ULONG STDMETHODCALLTYPE AddRef() noexcept override { return this->OuterAddRef(); }
  ULONG STDMETHODCALLTYPE Release() noexcept override { return this->OuterRelease(); }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** ppvObject) noexcept override {
    return this->OuterQueryInterface(iid, ppvObject);
  }
  IUnknown* GetControllingUnknown() noexcept { return this->m_pOuterUnknown; }
};

// An aggregated object: its own (non-delegating) IUnknown counts the object; the interfaces of the class
// delegate to the outer object. Holds a module lock while alive.
template <class contained>
class CComAggObject : public IUnknown,
                      public CComObjectRootEx<typename contained::_ThreadModel::ThreadModelNoCS> {
 public:
  typedef CComObjectRootEx<typename contained::_ThreadModel::ThreadModelNoCS> _Root;

  explicit CComAggObject(void* pv) noexcept : m_contained(pv) { AtlModuleLock(); }
  virtual ~CComAggObject() noexcept {
    this->m_dwRef = -(INT32_MAX / 2);
    FinalRelease();
    AtlModuleUnlock();
  }

  HRESULT _AtlInitialConstruct() noexcept {
    HRESULT hr = m_contained._AtlInitialConstruct();
    return SUCCEEDED(hr) ? _Root::_AtlInitialConstruct() : hr;
  }
  HRESULT FinalConstruct() { return m_contained.FinalConstruct(); }
  void FinalRelease() noexcept { m_contained.FinalRelease(); }

  ULONG STDMETHODCALLTYPE AddRef() noexcept override { return this->InternalAddRef(); }
  ULONG STDMETHODCALLTYPE Release() noexcept override {
    ULONG count = this->InternalRelease();
    if (count == 0) delete this;
    return count;
  }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** ppvObject) noexcept override {
    if (ppvObject == nullptr) return E_POINTER;
    *ppvObject = nullptr;
    if (InlineIsEqualUnknown(iid)) {
      *ppvObject = static_cast<IUnknown*>(this);
      AddRef();
      return S_OK;
    }
    return m_contained._InternalQueryInterface(iid, ppvObject);
  }

  CComContainedObject<contained> m_contained;
};

// ---- creators ---------------------------------------------------------------------------------------------

// Makes a T1 with pv (the outer unknown, or the class factory's creator) and hands out riid. Allocation failure
// is E_OUTOFMEMORY; an exception of the construction is turned into its HRESULT.
template <class T1>
class CComCreator {
 public:
  static HRESULT CreateInstance(void* pv, REFIID riid, LPVOID* ppv) noexcept {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    T1* p = nullptr;
    try {
      p = new (std::nothrow) T1(pv);
    } catch (...) {
      return zyn::com::HResultFromCurrentException();
    }
    if (p == nullptr) return E_OUTOFMEMORY;
    HRESULT hr;
    try {
      p->SetVoid(pv);
      p->InternalFinalConstructAddRef();
      hr = p->_AtlInitialConstruct();
      if (SUCCEEDED(hr)) hr = p->FinalConstruct();
      if (SUCCEEDED(hr)) hr = p->_AtlFinalConstruct();
      p->InternalFinalConstructRelease();
    } catch (...) {
      hr = zyn::com::HResultFromCurrentException();
    }
    if (SUCCEEDED(hr)) hr = p->QueryInterface(riid, ppv);
    if (FAILED(hr)) delete p;
    return hr;
  }
};

template <HRESULT hr>
class CComFailCreator {
 public:
  static HRESULT CreateInstance(void*, REFIID, LPVOID* ppv) noexcept {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    return hr;
  }
};

// T1 without an outer object, T2 with one.
template <class T1, class T2>
class CComCreator2 {
 public:
  static HRESULT CreateInstance(void* pv, REFIID riid, LPVOID* ppv) noexcept {
    return pv == nullptr ? T1::CreateInstance(nullptr, riid, ppv) : T2::CreateInstance(pv, riid, ppv);
  }
};

template <class Base>
HRESULT CComObject<Base>::CreateInstance(CComObject<Base>** pp) noexcept {
  if (pp == nullptr) return E_POINTER;
  *pp = nullptr;
  CComObject<Base>* p = nullptr;
  try {
    p = new (std::nothrow) CComObject<Base>();
  } catch (...) {
    return zyn::com::HResultFromCurrentException();
  }
  if (p == nullptr) return E_OUTOFMEMORY;
  HRESULT hr;
  try {
    p->SetVoid(nullptr);
    p->InternalFinalConstructAddRef();
    hr = p->_AtlInitialConstruct();
    if (SUCCEEDED(hr)) hr = p->FinalConstruct();
    if (SUCCEEDED(hr)) hr = p->_AtlFinalConstruct();
    p->InternalFinalConstructRelease();
  } catch (...) {
    hr = zyn::com::HResultFromCurrentException();
  }
  if (FAILED(hr)) {
    delete p;
    return hr;
  }
  *pp = p;
  return hr;
}

#define DECLARE_AGGREGATABLE(x) \
 public:                        \
  typedef CComCreator2<CComCreator<CComObject<x>>, CComCreator<CComAggObject<x>>> _CreatorClass;
#define DECLARE_NOT_AGGREGATABLE(x) \
 public:                            \
  typedef CComCreator2<CComCreator<CComObject<x>>, CComFailCreator<CLASS_E_NOAGGREGATION>> _CreatorClass;
#define DECLARE_ONLY_AGGREGATABLE(x) \
 public:                             \
  typedef CComCreator2<CComFailCreator<E_FAIL>, CComCreator<CComAggObject<x>>> _CreatorClass;

// ---- class factory ----------------------------------------------------------------------------------------

class CComClassFactory : public IClassFactory, public CComObjectRootEx<CComGlobalsThreadModel> {
 public:
  BEGIN_COM_MAP(CComClassFactory)
  COM_INTERFACE_ENTRY(IClassFactory)
  END_COM_MAP()

  // E_POINTER for a null out pointer; an outer object that asks for anything but IUnknown is
  // CLASS_E_NOAGGREGATION; otherwise the class's creator decides.
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) noexcept override {
    if (ppvObject == nullptr) return E_POINTER;
    *ppvObject = nullptr;
    if (pUnkOuter != nullptr && !InlineIsEqualUnknown(riid)) return CLASS_E_NOAGGREGATION;
    return m_pfnCreateInstance(pUnkOuter, riid, ppvObject);
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL fLock) noexcept override {
    if (fLock) {
      AtlModuleLock();
    } else {
      AtlModuleUnlock();
    }
    return S_OK;
  }
  void SetVoid(void* pv) noexcept { m_pfnCreateInstance = reinterpret_cast<_ATL_CREATORFUNC*>(pv); }

  _ATL_CREATORFUNC* m_pfnCreateInstance = nullptr;
};

// The class object holds a module lock while a client holds it.
#define DECLARE_CLASSFACTORY() \
 public:                       \
  typedef CComCreator<CComObject<CComClassFactory>> _ClassFactoryCreatorClass;

// ---- coclass ----------------------------------------------------------------------------------------------

template <class T, const CLSID* pclsid = &GUID_NULL>
class CComCoClass {
 public:
  DECLARE_CLASSFACTORY()
  DECLARE_AGGREGATABLE(T)

  static const CLSID& GetObjectCLSID() noexcept { return *pclsid; }

  template <class Q>
  static HRESULT CreateInstance(IUnknown* punkOuter, Q** pp) noexcept {
    return T::_CreatorClass::CreateInstance(punkOuter, ZynInterfaceTraits<Q>::iid, reinterpret_cast<void**>(pp));
  }
  template <class Q>
  static HRESULT CreateInstance(Q** pp) noexcept {
    return T::_CreatorClass::CreateInstance(nullptr, ZynInterfaceTraits<Q>::iid, reinterpret_cast<void**>(pp));
  }
};

// The registry script of a class: the module's resource x (see CAtlModule::UpdateRegistryFromResource).
#define DECLARE_REGISTRY_RESOURCEID(x)                           \
  static HRESULT UpdateRegistry(BOOL bRegister) noexcept {      \
    return AtlModuleUpdateRegistryFromResource(x, bRegister);   \
  }
#define DECLARE_NO_REGISTRY() \
  static HRESULT UpdateRegistry(BOOL) noexcept { return S_OK; }

// ---- ISupportErrorInfo ------------------------------------------------------------------------------------

// S_OK for the one interface piid, S_FALSE for any other.
template <const IID* piid>
class ISupportErrorInfoImpl : public ISupportErrorInfo {
 public:
  HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID riid) noexcept override {
    return InlineIsEqualGUID(riid, *piid) ? S_OK : S_FALSE;
  }
};
