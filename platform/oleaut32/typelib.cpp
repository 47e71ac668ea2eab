#include "platform/oleaut32/typelib.h"

#include "platform/advapi32/registry.h"

#include <string>

namespace {

std::u16string GuidText(REFGUID guid) {
  OLECHAR text[40];
  StringFromGUID2(guid, text, 40);
  return std::u16string(text);
}

std::u16string Ascii(const char* s) {
  std::u16string out;
  for (; s != nullptr && *s; ++s) out += static_cast<char16_t>(static_cast<unsigned char>(*s));
  return out;
}

std::u16string Number(unsigned value, unsigned base) {
  static constexpr char16_t kDigits[] = u"0123456789abcdef";
  std::u16string out;
  do {
    out.insert(out.begin(), kDigits[value % base]);
    value /= base;
  } while (value != 0);
  return out;
}

std::u16string VersionText(const ZynTypeLib& lib) {
  return Number(lib.majorVersion, 16) + u"." + Number(lib.minorVersion, 16);
}

// Creates `subKey` under `root` and sets its value `name` (null: the default value).
LONG SetString(HKEY root, const std::u16string& subKey, LPCWSTR name, const std::u16string& value) {
  CRegKey key;
  LONG rc = key.Create(root, subKey.c_str());
  if (rc != ERROR_SUCCESS) return rc;
  return key.SetStringValue(name, value.c_str());
}

bool Registered(const ZynTypeLibInterface& iface) {
  return iface.kind == ZYN_TKIND_DISPATCH ||
         (iface.flags & (ZYN_TYPEFLAG_OLEAUTOMATION | ZYN_TYPEFLAG_DUAL)) != 0;
}

HRESULT Register(HKEY classesRoot, const ZynTypeLib* lib, LPCOLESTR path, LPCOLESTR helpDir) {
  if (lib == nullptr || path == nullptr) return E_INVALIDARG;
  const std::u16string libid = GuidText(*lib->libid);
  const std::u16string version = u"TypeLib\\" + libid + u"\\" + VersionText(*lib);
  LONG rc = SetString(classesRoot, version, nullptr, Ascii(lib->name));
  if (rc == ERROR_SUCCESS) rc = SetString(classesRoot, version + u"\\" + Number(lib->lcid, 16) + u"\\win32", nullptr, path);
  if (rc == ERROR_SUCCESS) rc = SetString(classesRoot, version + u"\\FLAGS", nullptr, Number(lib->flags, 10));
  if (rc == ERROR_SUCCESS) rc = SetString(classesRoot, version + u"\\HELPDIR", nullptr, helpDir ? helpDir : u"");
  for (size_t i = 0; rc == ERROR_SUCCESS && i < lib->interfaceCount; ++i) {
    const ZynTypeLibInterface& iface = *lib->interfaces[i];
    if (!Registered(iface)) continue;
    const std::u16string key = u"Interface\\" + GuidText(*iface.iid);
    const std::u16string marshaler =
        GuidText(iface.kind == ZYN_TKIND_DISPATCH || (iface.flags & ZYN_TYPEFLAG_DUAL) ? CLSID_PSDispatch
                                                                                        : CLSID_PSOAInterface);
    rc = SetString(classesRoot, key, nullptr, Ascii(iface.name));
    if (rc == ERROR_SUCCESS) rc = SetString(classesRoot, key + u"\\ProxyStubClsid", nullptr, marshaler);
    if (rc == ERROR_SUCCESS) rc = SetString(classesRoot, key + u"\\ProxyStubClsid32", nullptr, marshaler);
    if (rc == ERROR_SUCCESS) rc = SetString(classesRoot, key + u"\\TypeLib", nullptr, libid);
    if (rc == ERROR_SUCCESS) rc = SetString(classesRoot, key + u"\\TypeLib", u"Version", VersionText(*lib));
  }
  return rc == ERROR_SUCCESS ? S_OK : TYPE_E_REGISTRYACCESS;
}

bool IsMissing(LONG rc) { return rc == ERROR_FILE_NOT_FOUND || rc == ERROR_PATH_NOT_FOUND; }

// The interface key names this library when its TypeLib default value is the library's id.
bool NamesLibrary(HKEY classesRoot, const std::u16string& interfaceKey, const std::u16string& libid) {
  CRegKey key;
  if (key.Open(classesRoot, (interfaceKey + u"\\TypeLib").c_str(), KEY_READ) != ERROR_SUCCESS) return false;
  WCHAR text[64];
  ULONG chars = 64;
  if (key.QueryStringValue(nullptr, text, &chars) != ERROR_SUCCESS) return false;
  return _wcsicmp(text, libid.c_str()) == 0;
}

HRESULT Unregister(HKEY classesRoot, const ZynTypeLib* lib) {
  if (lib == nullptr) return E_INVALIDARG;
  const std::u16string libid = GuidText(*lib->libid);
  for (size_t i = 0; i < lib->interfaceCount; ++i) {
    const ZynTypeLibInterface& iface = *lib->interfaces[i];
    const std::u16string key = u"Interface\\" + GuidText(*iface.iid);
    if (!NamesLibrary(classesRoot, key, libid)) continue;
    LONG rc = RegDeleteTreeW(classesRoot, key.c_str());
    if (rc != ERROR_SUCCESS && !IsMissing(rc)) return TYPE_E_REGISTRYACCESS;
  }
  const std::u16string libKey = u"TypeLib\\" + libid;
  LONG rc = RegDeleteTreeW(classesRoot, (libKey + u"\\" + VersionText(*lib)).c_str());
  if (rc != ERROR_SUCCESS && !IsMissing(rc)) return TYPE_E_REGISTRYACCESS;
  CRegKey key;
  if (key.Open(classesRoot, libKey.c_str(), KEY_READ) == ERROR_SUCCESS) {
    DWORD subKeys = 0;
    rc = RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, nullptr, nullptr, nullptr,
                          nullptr, nullptr);
    key.Close();
    if (rc == ERROR_SUCCESS && subKeys == 0) rc = RegDeleteTreeW(classesRoot, libKey.c_str());
    if (rc != ERROR_SUCCESS && !IsMissing(rc)) return TYPE_E_REGISTRYACCESS;
  }
  return S_OK;
}

// The classes root of one mode, opened for writing.
LONG OpenClassesRoot(bool perUser, CRegKey& key) {
  return key.Create(perUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE, u"Software\\Classes");
}

template <typename Work>
HRESULT InClassesRoot(bool perUser, Work work) {
  CRegKey root;
  if (OpenClassesRoot(perUser, root) != ERROR_SUCCESS) return TYPE_E_REGISTRYACCESS;
  return work(static_cast<HKEY>(root));
}

}  // namespace

HRESULT RegisterTypeLib(const ZynTypeLib* lib, LPCOLESTR szFullPath, LPCOLESTR szHelpDir) {
  return InClassesRoot(false, [&](HKEY root) { return Register(root, lib, szFullPath, szHelpDir); });
}

HRESULT RegisterTypeLibForUser(const ZynTypeLib* lib, LPCOLESTR szFullPath, LPCOLESTR szHelpDir) {
  return InClassesRoot(true, [&](HKEY root) { return Register(root, lib, szFullPath, szHelpDir); });
}

HRESULT UnRegisterTypeLib(const ZynTypeLib* lib) {
  return InClassesRoot(false, [&](HKEY root) { return Unregister(root, lib); });
}

HRESULT UnRegisterTypeLibForUser(const ZynTypeLib* lib) {
  return InClassesRoot(true, [&](HKEY root) { return Unregister(root, lib); });
}

const ZynTypeLibInterface* FindTypeLibInterface(const ZynTypeLib* lib, REFIID iid) {
  if (lib == nullptr) return nullptr;
  for (size_t i = 0; i < lib->interfaceCount; ++i) {
    if (InlineIsEqualGUID(*lib->interfaces[i]->iid, iid)) return lib->interfaces[i];
  }
  return nullptr;
}
