// The module of an in-process COM server: its lock count, its class table (object map), its registry scripts
// (resources), its type library, the global interface table, and the DLL entry points built on them.
//
// Each module (the loadable library, or a program that holds the classes itself) has its own module object,
// a global of a class derived from CAtlDllModuleT, and its own _pAtlModule pointing at it: this header is
// compiled into the module, and _pAtlModule is private to it.
#pragma once

#include "platform/atl/com_errors.h"
#include "platform/atl/registrar.h"
#include "platform/kernel32/process.h"
#include "platform/kernel32/threads.h"
#include "platform/ole32/cocreate.h"
#include "platform/ole32/com_interfaces.h"
#include "platform/oleaut32/typelib.h"

#include <cstddef>
#include <mutex>
#include <string>

#define ERROR_RESOURCE_NAME_NOT_FOUND 1814L

class CAtlModule;
// The module object of the module this code is linked into (null before it is constructed).
inline CAtlModule* _pAtlModule __attribute__((visibility("hidden"))) = nullptr;

// Creates an object: (outer unknown or other context, interface id, out pointer).
typedef HRESULT(_ATL_CREATORFUNC)(void* pv, REFIID riid, LPVOID* ppv);

// One class of the class table.
struct _ATL_OBJMAP_ENTRY {
  const CLSID* pclsid;
  HRESULT (*pfnUpdateRegistry)(BOOL bRegister);
  _ATL_CREATORFUNC* pfnGetClassObject;  // makes the class object; its context is pfnCreateInstance
  _ATL_CREATORFUNC* pfnCreateInstance;  // makes an instance (context: the outer unknown)
};

// The class table, in registration order:
//   BEGIN_OBJECT_MAP(g_objectMap)
//     OBJECT_ENTRY(CLSID_urlInfo, CUrlInfo)
//   END_OBJECT_MAP()
// and in the module's constructor: SetObjectMap(g_objectMap).
#define BEGIN_OBJECT_MAP(x) const _ATL_OBJMAP_ENTRY x[] = {
#define OBJECT_ENTRY(clsid, class)                                                  \
  _ATL_OBJMAP_ENTRY{&clsid, &class ::UpdateRegistry, &class ::_ClassFactoryCreatorClass::CreateInstance, \
                    &class ::_CreatorClass::CreateInstance},
#define END_OBJECT_MAP() \
  _ATL_OBJMAP_ENTRY { nullptr, nullptr, nullptr, nullptr }                             \
  }                                                                                    \
  ;

// A replacement for one script run.
struct _ATL_REGMAP_ENTRY {
  LPCOLESTR szKey;
  LPCOLESTR szData;
};

// A registry script of the module, found by its resource id. A class script may name its class id and title,
// which its run receives as %CLSID% and %DESCRIPTION%.
struct _ATL_REGISTRY_RESOURCE {
  UINT id;
  LPCOLESTR script;
  const CLSID* clsid;
  LPCOLESTR description;
};

class CAtlModule {
 public:
  CAtlModule() noexcept : m_hInst(zyn::ModuleOfAddress(this)) {
    if (_pAtlModule == nullptr) _pAtlModule = this;
  }
  CAtlModule(const CAtlModule&) = delete;
  CAtlModule& operator=(const CAtlModule&) = delete;

  virtual ~CAtlModule() noexcept {
    if (_pAtlModule == this) _pAtlModule = nullptr;
    if (m_pGIT != nullptr) m_pGIT->Release();
  }

  virtual LONG Lock() noexcept { return InterlockedIncrement(&m_nLockCnt); }
  virtual LONG Unlock() noexcept { return InterlockedDecrement(&m_nLockCnt); }
  virtual LONG GetLockCount() noexcept { return __atomic_load_n(&m_nLockCnt, __ATOMIC_SEQ_CST); }

  // E_POINTER for a null out pointer; the table is made on first use and kept.
  virtual HRESULT GetGITPtr(IGlobalInterfaceTable** ppGIT) noexcept {
    if (ppGIT == nullptr) return E_POINTER;
    *ppGIT = nullptr;
    std::lock_guard<std::mutex> lock(m_csStaticDataInit);
    if (m_pGIT == nullptr) {
      HRESULT hr = CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER,
                                    IID_IGlobalInterfaceTable, reinterpret_cast<void**>(&m_pGIT));
      if (FAILED(hr)) return hr;
    }
    m_pGIT->AddRef();
    *ppGIT = m_pGIT;
    return S_OK;
  }

  // Replacements added to every script run of the module (none here).
  virtual HRESULT AddCommonRGSReplacements(IRegistrarBase* pRegistrar) noexcept {
    return pRegistrar == nullptr ? E_POINTER : S_OK;
  }

  // The module's own path, as GetModuleFileNameW gives it; empty on failure.
  std::u16string GetModulePath() const {
    WCHAR path[4096];
    DWORD length = GetModuleFileNameW(m_hInst, path, 4096);
    if (length == 0 || length >= 4096) return {};
    return std::u16string(path, length);
  }

  // Runs the script with resource id nResID, with the replacements MODULE, MODULE_RAW (the module's path),
  // LIBID (when a type library is set), CLSID and DESCRIPTION (for a class script), the common ones and
  // pMapEntries (ended by a null key). HRESULT_FROM_WIN32(ERROR_RESOURCE_NAME_NOT_FOUND) for an unknown id.
  HRESULT UpdateRegistryFromResource(UINT nResID, BOOL bRegister,
                                     const _ATL_REGMAP_ENTRY* pMapEntries = nullptr) noexcept {
    const _ATL_REGISTRY_RESOURCE* resource = FindRegistryResource(nResID);
    if (resource == nullptr) return HRESULT_FROM_WIN32(ERROR_RESOURCE_NAME_NOT_FOUND);
    try {
      CRegObject registrar;
      HRESULT hr = AddCommonRGSReplacements(&registrar);
      if (FAILED(hr)) return hr;
      std::u16string path = GetModulePath();
      if (path.empty()) return zyn::HResultFromLastError();
      OLECHAR libid[40] = {};
      OLECHAR clsid[40] = {};
      if (m_pTypeLib != nullptr) StringFromGUID2(*m_pTypeLib->libid, libid, 40);
      if (resource->clsid != nullptr) StringFromGUID2(*resource->clsid, clsid, 40);
      const _ATL_REGMAP_ENTRY own[] = {
          {u"MODULE", path.c_str()},
          {u"MODULE_RAW", path.c_str()},
          {m_pTypeLib != nullptr ? u"LIBID" : nullptr, libid},
          {resource->clsid != nullptr ? u"CLSID" : nullptr, clsid},
          {resource->description != nullptr ? u"DESCRIPTION" : nullptr, resource->description},
      };
      for (const _ATL_REGMAP_ENTRY& e : own) {
        if (e.szKey != nullptr && FAILED(hr = registrar.AddReplacement(e.szKey, e.szData))) return hr;
      }
      for (const _ATL_REGMAP_ENTRY* e = pMapEntries; e != nullptr && e->szKey != nullptr; ++e) {
        hr = registrar.AddReplacement(e->szKey, e->szData);
        if (FAILED(hr)) return hr;
      }
      return bRegister ? registrar.StringRegister(resource->script) : registrar.StringUnregister(resource->script);
    } catch (...) {
      return zyn::com::HResultFromCurrentException();
    }
  }

  // Registers the module's type library at the module's path, for the current user in per-user mode.
  HRESULT RegisterTypeLib() noexcept {
    if (m_pTypeLib == nullptr) return S_OK;
    try {
      std::u16string path = GetModulePath();
      if (path.empty()) return zyn::HResultFromLastError();
      bool perUser = false;
      AtlGetPerUserRegistration(&perUser);
      return perUser ? ::RegisterTypeLibForUser(m_pTypeLib, path.c_str(), nullptr)
                     : ::RegisterTypeLib(m_pTypeLib, path.c_str(), nullptr);
    } catch (...) {
      return zyn::com::HResultFromCurrentException();
    }
  }

  HRESULT UnRegisterTypeLib() noexcept {
    if (m_pTypeLib == nullptr) return S_OK;
    bool perUser = false;
    AtlGetPerUserRegistration(&perUser);
    return perUser ? ::UnRegisterTypeLibForUser(m_pTypeLib) : ::UnRegisterTypeLib(m_pTypeLib);
  }

  // The registry scripts of the module (ended by an entry with a null script) and its type library.
  void SetRegistryResources(const _ATL_REGISTRY_RESOURCE* resources) noexcept { m_pRegistryResources = resources; }
  void SetTypeLib(const ZynTypeLib* typeLib) noexcept { m_pTypeLib = typeLib; }

  const _ATL_REGISTRY_RESOURCE* FindRegistryResource(UINT id) const noexcept {
    for (const _ATL_REGISTRY_RESOURCE* r = m_pRegistryResources; r != nullptr && r->script != nullptr; ++r) {
      if (r->id == id) return r;
    }
    return nullptr;
  }

  LONG m_nLockCnt = 0;
  // Set when the module's own initialisation failed (DllMain then refuses to attach).
  bool m_bInitFailed = false;
  HMODULE m_hInst;
  const _ATL_REGISTRY_RESOURCE* m_pRegistryResources = nullptr;
  const ZynTypeLib* m_pTypeLib = nullptr;
  std::mutex m_csStaticDataInit;
  IGlobalInterfaceTable* m_pGIT = nullptr;
};

// The lock that every live object of the module holds.
inline void AtlModuleLock() noexcept {
  if (_pAtlModule != nullptr) _pAtlModule->Lock();
}
inline void AtlModuleUnlock() noexcept {
  if (_pAtlModule != nullptr) _pAtlModule->Unlock();
}
inline HRESULT AtlModuleUpdateRegistryFromResource(UINT nResID, BOOL bRegister,
                                                   const _ATL_REGMAP_ENTRY* pMapEntries = nullptr) noexcept {
  return _pAtlModule == nullptr ? E_UNEXPECTED
                                : _pAtlModule->UpdateRegistryFromResource(nResID, bRegister, pMapEntries);
}

// The module's AppID script: DECLARE_REGISTRY_APPID_RESOURCEID(101, u"{...}") in the module class.
#define DECLARE_REGISTRY_APPID_RESOURCEID(resid, appid)                                        \
  static LPCOLESTR GetAppId() noexcept { return appid; }                                      \
  static HRESULT UpdateRegistryAppId(BOOL bRegister) noexcept {                               \
    _ATL_REGMAP_ENTRY entries[] = {{u"APPID", GetAppId()}, {nullptr, nullptr}};              \
    return AtlModuleUpdateRegistryFromResource(resid, bRegister, entries);                    \
  }

// The DLL module: the class table behind the entry points. T is the derived module class.
template <class T>
class CAtlDllModuleT : public CAtlModule {
 public:
  CAtlDllModuleT() noexcept { zyn::com::RegisterInprocServer(m_hInst, &GetClassObjectOfModule, this); }
  ~CAtlDllModuleT() noexcept override { zyn::com::UnregisterInprocServer(m_hInst, this); }

  void SetObjectMap(const _ATL_OBJMAP_ENTRY* objectMap) noexcept { m_pObjMap = objectMap; }
  const _ATL_OBJMAP_ENTRY* GetObjectMap() const noexcept { return m_pObjMap; }

  // FALSE only for DLL_PROCESS_ATTACH when the module's own initialisation failed.
  BOOL DllMain(DWORD dwReason, LPVOID) noexcept {
    return dwReason == DLL_PROCESS_ATTACH && m_bInitFailed ? FALSE : TRUE;
  }

  HRESULT DllCanUnloadNow() noexcept { return GetLockCount() > 0 ? S_FALSE : S_OK; }

  // The class object of rclsid from the class table; CLASS_E_CLASSNOTAVAILABLE for a class not in it.
  HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) noexcept {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    for (const _ATL_OBJMAP_ENTRY* e = m_pObjMap; e != nullptr && e->pclsid != nullptr; ++e) {
      if (InlineIsEqualGUID(*e->pclsid, rclsid)) {
        return e->pfnGetClassObject(reinterpret_cast<void*>(e->pfnCreateInstance), riid, ppv);
      }
    }
    return CLASS_E_CLASSNOTAVAILABLE;
  }

  // The AppID script, then every class script in table order and the type library; the first failure is
  // returned.
  HRESULT DllRegisterServer(BOOL bRegTypeLib = TRUE) noexcept {
    T* pT = static_cast<T*>(this);
    HRESULT hr = pT->RegisterAppId();
    if (SUCCEEDED(hr)) hr = pT->RegisterServer(bRegTypeLib);
    return hr;
  }

  // The classes and the type library first, then the AppID script.
  HRESULT DllUnregisterServer(BOOL bUnRegTypeLib = TRUE) noexcept {
    T* pT = static_cast<T*>(this);
    HRESULT hr = pT->UnregisterServer(bUnRegTypeLib);
    if (SUCCEEDED(hr)) hr = pT->UnregisterAppId();
    return hr;
  }

  HRESULT RegisterServer(BOOL bRegTypeLib = TRUE) noexcept {
    for (const _ATL_OBJMAP_ENTRY* e = m_pObjMap; e != nullptr && e->pclsid != nullptr; ++e) {
      HRESULT hr = e->pfnUpdateRegistry(TRUE);
      if (FAILED(hr)) return hr;
    }
    return bRegTypeLib ? RegisterTypeLib() : S_OK;
  }

  HRESULT UnregisterServer(BOOL bUnRegTypeLib = TRUE) noexcept {
    for (const _ATL_OBJMAP_ENTRY* e = m_pObjMap; e != nullptr && e->pclsid != nullptr; ++e) {
      HRESULT hr = e->pfnUpdateRegistry(FALSE);
      if (FAILED(hr)) return hr;
    }
    return bUnRegTypeLib ? UnRegisterTypeLib() : S_OK;
  }

  HRESULT RegisterAppId() noexcept { return T::UpdateRegistryAppId(TRUE); }
  HRESULT UnregisterAppId() noexcept { return T::UpdateRegistryAppId(FALSE); }
  // Hidden by DECLARE_REGISTRY_APPID_RESOURCEID in the module class.
  static HRESULT UpdateRegistryAppId(BOOL) noexcept { return S_OK; }

 private:
  static HRESULT GetClassObjectOfModule(void* context, REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
    return static_cast<T*>(static_cast<CAtlDllModuleT*>(context))->DllGetClassObject(rclsid, riid, ppv);
  }

  const _ATL_OBJMAP_ENTRY* m_pObjMap = nullptr;
};
