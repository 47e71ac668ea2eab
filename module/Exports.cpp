// The library's entry points.
#include "module/zynMqtIEBrokerModule.h"

#include "platform/kernel32/process.h"

// Exports the library's entry points under unmangled C names with default visibility, and passes
// each call on to the single _AtlModule object, whose result is returned unchanged; nothing is
// kept here.
#define ZYN_EXPORT extern "C" __attribute__((visibility("default")))

// The module gets only the reason and the reserved pointer, not the instance handle.
ZYN_EXPORT BOOL DllMain(HINSTANCE /*instance*/, DWORD reason, LPVOID reserved) {
  return _AtlModule.DllMain(reason, reserved);
}

ZYN_EXPORT HRESULT DllCanUnloadNow() { return _AtlModule.DllCanUnloadNow(); }

ZYN_EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
  return _AtlModule.DllGetClassObject(rclsid, riid, ppv);
}

ZYN_EXPORT HRESULT DllRegisterServer() { return _AtlModule.RegisterLibrary(); }

ZYN_EXPORT HRESULT DllUnregisterServer() { return _AtlModule.UnregisterLibrary(); }

ZYN_EXPORT HRESULT DllInstall(BOOL install, LPCWSTR commandLine) {
  return _AtlModule.Install(install, commandLine);
}
