#include "platform/cocreate.h"

#include "platform/com_interfaces.h"
#include "platform/process.h"
#include "platform/registry.h"

#include <mutex>
#include <new>
#include <string>
#include <vector>

namespace {

struct InprocServer {
  HMODULE module;
  zyn::com::InprocClassObjectFn getClassObject;
  void* context;
};

// Each entry owns one LoadLibraryW reference, which CoFreeUnusedLibraries gives back.
struct LoadedLibrary {
  std::u16string path;
  HMODULE module;
  LPFNGETCLASSOBJECT getClassObject;
};

std::mutex g_lock;
std::vector<InprocServer>& Servers() {
  // Never deleted, so the list still exists when static destructors call in at process exit.
  static auto* servers = new std::vector<InprocServer>();
  return *servers;
}
std::vector<LoadedLibrary>& Loaded() {
  static auto* loaded = new std::vector<LoadedLibrary>();
  return *loaded;
}

template <typename Fn>
Fn ProcAs(HMODULE module, const char* name) {
  FARPROC proc = GetProcAddress(module, name);
  return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(proc));
}

HRESULT FromLastError() {
  DWORD error = GetLastError();
  // HRESULT_FROM_WIN32(0) is S_OK, so an error code of 0 would turn a failure into success. Error
  // 126 becomes 0x8007007E.
  return error == 0 ? E_FAIL : HRESULT_FROM_WIN32(error);
}

// The registered library path of the class: REGDB_E_CLASSNOTREG when the key or its default value is missing
// or empty, the registry's own failure (a corrupt or unreadable database) in HRESULT form otherwise.
HRESULT InprocServerPath(REFCLSID rclsid, std::u16string& path) {
  OLECHAR guid[40];
  StringFromGUID2(rclsid, guid, 40);
  std::u16string key = u"CLSID\\" + std::u16string(guid) + u"\\InprocServer32";
  CRegKey k;
  LONG err = k.Open(HKEY_CLASSES_ROOT, key.c_str(), KEY_READ);
  std::vector<WCHAR> text(4096);
  ULONG chars = static_cast<ULONG>(text.size());
  if (err == ERROR_SUCCESS) err = k.QueryStringValue(nullptr, text.data(), &chars);
  if (err == ERROR_FILE_NOT_FOUND) return REGDB_E_CLASSNOTREG;
  if (err != ERROR_SUCCESS) return HRESULT_FROM_WIN32(err);
  path = text.data();
  return path.empty() ? REGDB_E_CLASSNOTREG : S_OK;
}

// Returns copies, so the caller can run the callbacks without g_lock; a callback that registered
// or activated a class would otherwise lock the mutex a second time.
std::vector<InprocServer> ServersOf(HMODULE module) {
  std::lock_guard<std::mutex> lock(g_lock);
  std::vector<InprocServer> found;
  for (const InprocServer& server : Servers()) {
    if (server.module == module) found.push_back(server);
  }
  return found;
}

HRESULT ClassObjectOfLibrary(const std::u16string& path, REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
  LPFNGETCLASSOBJECT getClassObject = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_lock);
    for (const LoadedLibrary& library : Loaded()) {
      if (_wcsicmp(library.path.c_str(), path.c_str()) == 0) getClassObject = library.getClassObject;
    }
  }
  if (getClassObject == nullptr) {
    HMODULE module = LoadLibraryW(path.c_str());
    if (module == nullptr) return FromLastError();
    getClassObject = ProcAs<LPFNGETCLASSOBJECT>(module, "DllGetClassObject");
    if (getClassObject == nullptr) {
      FreeLibrary(module);
      return CO_E_ERRORINDLL;
    }
    bool known = false;
    {
      std::lock_guard<std::mutex> lock(g_lock);
      // Compares modules, not paths: two spellings of one path can yield the same module, which is
      // to be listed once.
      for (const LoadedLibrary& library : Loaded()) known = known || library.module == module;
      if (!known) Loaded().push_back({path, module, getClassObject});
    }
    // Another thread loaded it meanwhile: keep one reference only.
    if (known) FreeLibrary(module);
  }
  return getClassObject(rclsid, riid, ppv);
}

HRESULT GetClassObject(REFCLSID rclsid, DWORD dwClsContext, REFIID riid, LPVOID* ppv) {
  if ((dwClsContext & CLSCTX_INPROC_SERVER) == 0) return REGDB_E_CLASSNOTREG;
  std::u16string path;
  const HRESULT found = InprocServerPath(rclsid, path);
  if (FAILED(found)) return found;
  HMODULE running = GetModuleHandleW(path.c_str());
  if (running != nullptr) {
    // The module objects of that module in this process (normally one) are asked in turn.
    std::vector<InprocServer> servers = ServersOf(running);
    HRESULT hr = CLASS_E_CLASSNOTAVAILABLE;
    for (const InprocServer& server : servers) {
      hr = server.getClassObject(server.context, rclsid, riid, ppv);
      if (hr != CLASS_E_CLASSNOTAVAILABLE) return hr;
    }
    if (!servers.empty()) return hr;
  }
  return ClassObjectOfLibrary(path, rclsid, riid, ppv);
}

}  // namespace

namespace zyn::com {

void RegisterInprocServer(HMODULE module, InprocClassObjectFn getClassObject, void* context) {
  std::lock_guard<std::mutex> lock(g_lock);
  Servers().push_back({module, getClassObject, context});
}

void UnregisterInprocServer(HMODULE module, void* context) {
  std::lock_guard<std::mutex> lock(g_lock);
  auto& servers = Servers();
  for (auto it = servers.begin(); it != servers.end(); ++it) {
    // Both must match, since one module may register several contexts; a call removes one entry at
    // most.
    if (it->module == module && it->context == context) {
      servers.erase(it);
      return;
    }
  }
}

}  // namespace zyn::com

extern "C" {

HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, LPVOID, REFIID riid, LPVOID* ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  // The strings and vectors used below can throw, and an exception must not reach a caller written
  // in C.
  try {
    return GetClassObject(rclsid, dwClsContext, riid, ppv);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_FAIL;
  }
}

HRESULT CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid, LPVOID* ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  // Built in, so it needs neither a registry entry nor a context flag. QueryInterface takes the
  // caller's reference before the local one is released.
  if (InlineIsEqualGUID(rclsid, CLSID_StdGlobalInterfaceTable)) {
    if (pUnkOuter != nullptr) return CLASS_E_NOAGGREGATION;
    IGlobalInterfaceTable* git = nullptr;
    HRESULT hr = ZynGetGlobalInterfaceTable(&git);
    if (FAILED(hr)) return hr;
    hr = git->QueryInterface(riid, ppv);
    git->Release();
    return hr;
  }
  IClassFactory* factory = nullptr;
  HRESULT hr = CoGetClassObject(rclsid, dwClsContext, nullptr, IID_IClassFactory, reinterpret_cast<void**>(&factory));
  if (FAILED(hr)) return hr;
  if (factory == nullptr) return E_UNEXPECTED;
  hr = factory->CreateInstance(pUnkOuter, riid, ppv);
  factory->Release();
  return hr;
}

void CoFreeUnusedLibraries(void) {
  std::vector<HMODULE> unused;
  {
    std::lock_guard<std::mutex> lock(g_lock);
    auto& loaded = Loaded();
    for (auto it = loaded.begin(); it != loaded.end();) {
      auto canUnloadNow = ProcAs<LPFNCANUNLOADNOW>(it->module, "DllCanUnloadNow");
      // A library that exports no DllCanUnloadNow stays loaded.
      if (canUnloadNow != nullptr && canUnloadNow() == S_OK) {
        unused.push_back(it->module);
        it = loaded.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Freed after g_lock is released: unloading runs the library's destructors, which may call
  // UnregisterInprocServer and need the lock.
  for (HMODULE module : unused) FreeLibrary(module);
}

}  // extern "C"
