/* Activation of in-process classes through the registry: HKCR\CLSID\{clsid}\InprocServer32 names the
 * library; a library whose module object runs in this process already is asked directly, any other is
 * loaded with LoadLibraryW (and kept loaded) and asked through its exported DllGetClassObject.
 * Plain C as well as C++. */
#ifndef ZYN_PLATFORM_COCREATE_H
#define ZYN_PLATFORM_COCREATE_H

#include "platform/com_base.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef HRESULT(STDMETHODCALLTYPE* LPFNGETCLASSOBJECT)(REFCLSID rclsid, REFIID riid, LPVOID* ppv);
typedef HRESULT(STDMETHODCALLTYPE* LPFNCANUNLOADNOW)(void);

/* E_POINTER for a null out pointer (after which *ppv is null on every failure); REGDB_E_CLASSNOTREG when the
 * class has no InprocServer32 path or the context holds no CLSCTX_INPROC_SERVER; the registry's failure in
 * HRESULT form when it cannot be read (0x800703F1 for a corrupt database); the loader's failure in
 * HRESULT form when the library does not load (0x8007007E for a missing file); CO_E_ERRORINDLL when it exports
 * no DllGetClassObject; otherwise the result of the class object. CoCreateInstance also serves the built-in
 * CLSID_StdGlobalInterfaceTable. */
HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, LPVOID pvReserved, REFIID riid, LPVOID* ppv);
HRESULT CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid, LPVOID* ppv);
/* Unloads the libraries loaded for activation whose DllCanUnloadNow answers S_OK. */
void CoFreeUnusedLibraries(void);

#ifdef __cplusplus
}

namespace zyn::com {

/* A module object of this process offering its classes: activation asks it directly for a class whose
 * InprocServer32 path names `module` (an HMODULE of platform/process.h). */
typedef HRESULT (*InprocClassObjectFn)(void* context, REFCLSID rclsid, REFIID riid, LPVOID* ppv);
void RegisterInprocServer(HMODULE module, InprocClassObjectFn getClassObject, void* context);
void UnregisterInprocServer(HMODULE module, void* context);

}  // namespace zyn::com
#endif

#endif
