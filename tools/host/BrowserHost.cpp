// A browser process for the library: it loads the library through COM as the browser does (so a host
// named iexplore.exe may become the broker), reports the role the library took, and runs until it is
// stopped (SIGINT, SIGTERM). Built twice: as "iexplore.exe" and as the plain host "zynhost".
//
//   iexplore.exe [--once]     --once: report and exit instead of running until stopped
#include "com/zynMqtIEBrokerLib.h"
#include "platform/atl.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/stopsignal.h"
#include "platform/strings.h"

#include <cstdio>
#include <cstring>

namespace {

// The library registered for the Service class.
CStringW RegisteredLibrary() {
  CRegKey key;
  if (key.Open(HKEY_CLASSES_ROOT, u"CLSID\\{99427C06-FBBD-485D-8C3F-BC7C347545B9}\\InprocServer32", KEY_READ) !=
      ERROR_SUCCESS) {
    return CStringW();
  }
  WCHAR path[MAX_PATH * 4] = {0};
  ULONG chars = MAX_PATH * 4;
  if (key.QueryStringValue(nullptr, path, &chars) != ERROR_SUCCESS) return CStringW();
  return CStringW(path);
}

}  // namespace

int main(int argc, char** argv) {
  zyn::BlockStopSignals();
  bool once = argc > 1 && std::strcmp(argv[1], "--once") == 0;
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);

  CStringW library = RegisteredLibrary();
  if (library.IsEmpty()) {
    std::printf("error 0x%08x: the library is not registered\n", static_cast<unsigned>(REGDB_E_CLASSNOTREG));
    return 1;
  }
  // Loading the library decides the role; the created object is only the browser's first use of it.
  IUnknown* service = nullptr;
  HRESULT hr = CoCreateInstance(CLSID_Service, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                reinterpret_cast<void**>(&service));
  std::printf("CoCreateInstance(Service): 0x%08x\n", static_cast<unsigned>(hr));
  if (service != nullptr) service->Release();

  HMODULE module = LoadLibraryW(library);
  void* entry = module != nullptr ? reinterpret_cast<void*>(GetProcAddress(module, "DllCanUnloadNow")) : nullptr;
  auto canUnload = reinterpret_cast<HRESULT (*)()>(entry);
  if (canUnload == nullptr) {
    std::printf("error 0x%08x: the library did not load\n", static_cast<unsigned>(zyn::HResultFromLastError()));
    return 1;
  }
  // A broker's server object holds a module lock for its whole life; a tab with no live objects holds none.
  HRESULT unload = canUnload();
  std::printf("role: %s\n", unload == S_FALSE ? "broker" : "tab");
  std::fflush(stdout);
  if (!once) zyn::WaitForStopSignal();
  std::fflush(stdout);
  ExitProcess(0);
}
