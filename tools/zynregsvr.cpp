// Registers or unregisters an in-process server library, as the platform's registration tool does:
//   zynregsvr [/u] [/n] [/i[:cmdline]] LIBRARY
//   /u  unregister   /i  call DllInstall(TRUE or FALSE with /u, cmdline)   /n  do not call DllRegisterServer
// Exit status: 0 success, 1 bad arguments, 3 the library does not load, 4 the entry point is missing,
// 5 the entry point failed.
#include "platform/base/strings.h"
#include "platform/kernel32/process.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

int Usage() {
  std::fprintf(stderr, "usage: zynregsvr [/u] [/n] [/i[:cmdline]] LIBRARY\n");
  return 1;
}

std::string ErrorText(HRESULT hr) {
  WCHAR buffer[512] = {0};
  if (FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, static_cast<DWORD>(hr), 0,
                     buffer, 512, nullptr) == 0) {
    return std::string();
  }
  CStringW text(buffer);
  text.TrimRight();
  return zyn::Utf16ToUtf8(text.view());
}

}  // namespace

int main(int argc, char** argv) {
  bool unregister = false, install = false, noRegister = false;
  std::string installArgument, library;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // An option is one of the short forms; anything else (an absolute path too) is the library.
    char option = arg.size() >= 2 && (arg[0] == '/' || arg[0] == '-') ? static_cast<char>(arg[1] | 0x20) : 0;
    bool shortForm = arg.size() == 2 && (option == 'u' || option == 'n' || option == 's' || option == 'i');
    if (shortForm || (option == 'i' && arg[2] == ':')) {
      if (option == 'u') unregister = true;
      if (option == 'n') noRegister = true;
      if (option == 'i') {
        install = true;
        if (arg.size() > 3) installArgument = arg.substr(3);
      }
    } else if (library.empty()) {
      library = arg;
    } else {
      return Usage();
    }
  }
  if (library.empty() || (noRegister && !install)) return Usage();

  CStringW path = zyn::Utf8ToUtf16(library);
  HMODULE module = LoadLibraryW(path);
  if (module == nullptr) {
    HRESULT hr = zyn::HResultFromLastError();
    std::printf("LoadLibrary(\"%s\") failed.\nReturn code was: 0x%08x (%s)\n", library.c_str(),
                static_cast<unsigned>(hr), zyn::LastLoadErrorText().c_str());
    return 3;
  }

  auto call = [&](const char* entry, auto invoke) -> int {
    void* proc = reinterpret_cast<void*>(GetProcAddress(module, entry));
    if (proc == nullptr) {
      std::printf("%s was loaded, but the %s entry point was not found.\n", library.c_str(), entry);
      return 4;
    }
    HRESULT hr = invoke(proc);
    if (FAILED(hr)) {
      std::printf("The module \"%s\" was loaded but the call to %s failed with error code 0x%08x.\n%s\n",
                  library.c_str(), entry, static_cast<unsigned>(hr), ErrorText(hr).c_str());
      return 5;
    }
    std::printf("%s in %s succeeded.\n", entry, library.c_str());
    return 0;
  };

  using RegisterFn = HRESULT (*)();
  using InstallFn = HRESULT (*)(BOOL, LPCWSTR);
  CStringW commandLine = zyn::Utf8ToUtf16(installArgument);
  LPCWSTR installLine = installArgument.empty() ? nullptr : commandLine.GetString();
  int rc = 0;
  if (!unregister) {
    if (!noRegister) rc = call("DllRegisterServer", [](void* p) { return reinterpret_cast<RegisterFn>(p)(); });
    if (rc == 0 && install) {
      rc = call("DllInstall", [&](void* p) { return reinterpret_cast<InstallFn>(p)(TRUE, installLine); });
    }
  } else {
    if (install) rc = call("DllInstall", [&](void* p) { return reinterpret_cast<InstallFn>(p)(FALSE, installLine); });
    if (rc == 0 && !noRegister) {
      rc = call("DllUnregisterServer", [](void* p) { return reinterpret_cast<RegisterFn>(p)(); });
    }
  }
  std::fflush(stdout);
  ExitProcess(static_cast<UINT>(rc));
}
