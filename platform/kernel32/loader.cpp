// LoadLibraryW and its load gate, GetProcAddress, FreeLibrary.
#include "platform/kernel32/process.h"

#include "platform/kernel32/paths.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>

#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>

namespace zyn {

namespace {

typedef BOOL (*DllMainProc)(HINSTANCE, DWORD, LPVOID);

struct LoadedModule {
  void* dl = nullptr;
  unsigned references = 0;
  DllMainProc dllMain = nullptr;
  unsigned unloadWork = 0;
};

// The process-wide loader lock and the table of libraries that LoadLibraryW loaded. Never destroyed: threads
// and exit work use them while static destructors run.
struct Loader {
  std::recursive_mutex lock;
  std::map<HMODULE, LoadedModule> modules;
};

Loader& TheLoader() {
  static Loader* loader = new Loader();
  return *loader;
}

struct Gate {
  std::mutex mutex;
  std::condition_variable opened;
  unsigned holds = 0;
};

Gate& TheGate() {
  static Gate* gate = new Gate();
  return *gate;
}

thread_local std::string t_loadError;

// The base of the object that `dl` (a dlopen handle) stands for.
HMODULE BaseOfHandle(void* dl) {
  struct link_map* map = nullptr;
  if (::dlinfo(dl, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr) return nullptr;
  return ModuleOfAddress(map->l_ld);
}

// `symbol` of `dl`, only when `module` itself defines it (dlsym would also search the libraries it needs).
void* OwnSymbol(void* dl, HMODULE module, const char* symbol) {
  ::dlerror();
  void* address = ::dlsym(dl, symbol);
  if (address == nullptr) return nullptr;
  Dl_info info{};
  if (::dladdr(address, &info) == 0 || info.dli_fbase != module) return nullptr;
  return address;
}

DWORD LoadErrorCode(const std::string& native, const std::string& text) {
  if (text.find("undefined symbol") != std::string::npos) return ERROR_PROC_NOT_FOUND;
  if (native.find('/') != std::string::npos) {
    struct stat st {};
    if (::stat(native.c_str(), &st) != 0) return ERROR_MOD_NOT_FOUND;
  } else if (text.find("No such file") != std::string::npos) {
    return ERROR_MOD_NOT_FOUND;
  }
  return ERROR_BAD_FORMAT;
}

}  // namespace

LoadGateHold::LoadGateHold() {
  Gate& gate = TheGate();
  std::lock_guard<std::mutex> lock(gate.mutex);
  ++gate.holds;
}

LoadGateHold::~LoadGateHold() {
  Gate& gate = TheGate();
  std::lock_guard<std::mutex> lock(gate.mutex);
  if (--gate.holds == 0) gate.opened.notify_all();
}

void WaitAtLoadGate() {
  Gate& gate = TheGate();
  std::unique_lock<std::mutex> lock(gate.mutex);
  gate.opened.wait(lock, [&gate] { return gate.holds == 0; });
}

std::string LastLoadErrorText() { return t_loadError; }

}  // namespace zyn

HMODULE LoadLibraryW(LPCWSTR fileName) {
  if (fileName == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::string native = zyn::ToNativePath(fileName);
  if (native.empty()) return nullptr;

  zyn::Loader& loader = zyn::TheLoader();
  std::lock_guard<std::recursive_mutex> loaderLock(loader.lock);
  zyn::LoadGateHold gate;  // released after DllMain, before the loader lock

  void* dl = ::dlopen(native.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (dl == nullptr) {
    const char* text = ::dlerror();
    zyn::t_loadError = text ? text : "dlopen failed";
    SetLastError(zyn::LoadErrorCode(native, zyn::t_loadError));
    return nullptr;
  }
  HMODULE module = zyn::BaseOfHandle(dl);
  if (module == nullptr) {
    ::dlclose(dl);
    zyn::t_loadError = "no base address";
    SetLastError(ERROR_BAD_FORMAT);
    return nullptr;
  }
  auto known = loader.modules.find(module);
  if (known != loader.modules.end()) {
    ++known->second.references;
    ::dlclose(dl);  // the table keeps one dlopen reference per library
    return module;
  }

  zyn::LoadedModule entry;
  entry.dl = dl;
  entry.references = 1;
  entry.dllMain = reinterpret_cast<zyn::DllMainProc>(zyn::OwnSymbol(dl, module, "DllMain"));
  if (entry.dllMain != nullptr && !entry.dllMain(module, DLL_PROCESS_ATTACH, nullptr)) {
    entry.dllMain(module, DLL_PROCESS_DETACH, nullptr);
    ::dlclose(dl);
    zyn::t_loadError = "DllMain failed";
    SetLastError(ERROR_DLL_INIT_FAILED);
    return nullptr;
  }
  if (entry.dllMain != nullptr) {
    zyn::DllMainProc dllMain = entry.dllMain;
    // At ExitProcess the library is told that the process ends (a non-null reserved argument).
    entry.unloadWork = zyn::RegisterUnloadWork([dllMain, module] {
      dllMain(module, DLL_PROCESS_DETACH, reinterpret_cast<LPVOID>(1));
    });
  }
  loader.modules.emplace(module, entry);
  return module;
}

FARPROC GetProcAddress(HMODULE module, LPCSTR procName) {
  if (module == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (reinterpret_cast<uintptr_t>(procName) < 0x10000) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  void* dl = nullptr;
  bool temporary = false;
  {
    zyn::Loader& loader = zyn::TheLoader();
    std::lock_guard<std::recursive_mutex> lock(loader.lock);
    auto it = loader.modules.find(module);
    if (it != loader.modules.end()) dl = it->second.dl;
  }
  if (dl == nullptr) {
    // A module that LoadLibraryW did not load (the executable, a linked library): a short-lived reference.
    Dl_info info{};
    struct link_map* map = nullptr;
    if (::dladdr1(module, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0 || info.dli_fbase != module ||
        map == nullptr) {
      SetLastError(ERROR_MOD_NOT_FOUND);
      return nullptr;
    }
    const bool isExecutable = map->l_name == nullptr || map->l_name[0] == 0;
    dl = ::dlopen(isExecutable ? nullptr : map->l_name, RTLD_LAZY | RTLD_NOLOAD);
    if (dl == nullptr) {
      SetLastError(ERROR_MOD_NOT_FOUND);
      return nullptr;
    }
    temporary = true;
  }
  void* address = zyn::OwnSymbol(dl, module, procName);
  if (temporary) ::dlclose(dl);
  if (address == nullptr) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  return reinterpret_cast<FARPROC>(address);
}

BOOL FreeLibrary(HMODULE module) {
  zyn::Loader& loader = zyn::TheLoader();
  std::lock_guard<std::recursive_mutex> lock(loader.lock);
  auto it = loader.modules.find(module);
  if (it == loader.modules.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (--it->second.references > 0) return TRUE;
  zyn::LoadedModule entry = it->second;
  loader.modules.erase(it);
  zyn::UnregisterUnloadWork(entry.unloadWork);
  if (entry.dllMain != nullptr) entry.dllMain(module, DLL_PROCESS_DETACH, nullptr);
  ::dlclose(entry.dl);
  return TRUE;
}
