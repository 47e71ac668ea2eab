// Type libraries: a compile-time description (made from the interface declarations of com_decl.h) and its
// registration, machine-wide (HKLM\Software\Classes) or for the current user (HKCU\Software\Classes):
//   TypeLib\{LIBID}\<major>.<minor>            = name
//   TypeLib\{LIBID}\<major>.<minor>\<lcid hex>\win32 = full path of the module
//   TypeLib\{LIBID}\<major>.<minor>\FLAGS      = library flags (decimal)
//   TypeLib\{LIBID}\<major>.<minor>\HELPDIR    = help folder (empty when none)
//   Interface\{IID}                            = name, for each automation interface and dispinterface
//   Interface\{IID}\ProxyStubClsid, ProxyStubClsid32 = the automation marshaler
//   Interface\{IID}\TypeLib                    = {LIBID}, value "Version" = "<major>.<minor>"
#pragma once

#include "platform/ole32/com_base.h"

// Writes the keys above for `lib`; a failing registry write is TYPE_E_REGISTRYACCESS. E_INVALIDARG for a null
// description or path.
HRESULT RegisterTypeLib(const ZynTypeLib* lib, LPCOLESTR szFullPath, LPCOLESTR szHelpDir);
HRESULT RegisterTypeLibForUser(const ZynTypeLib* lib, LPCOLESTR szFullPath, LPCOLESTR szHelpDir);
// Removes the version key (and the library key once no version is left) and every interface key of `lib` that
// names this library. What is not there is skipped, so unregistering twice is S_OK.
HRESULT UnRegisterTypeLib(const ZynTypeLib* lib);
HRESULT UnRegisterTypeLibForUser(const ZynTypeLib* lib);

// The interface or dispinterface of `lib` with the given id, or null.
const ZynTypeLibInterface* FindTypeLibInterface(const ZynTypeLib* lib, REFIID iid);
