/*
 * Small registry helpers for tests that open a key per call and report failure through the result
 * or ignore it.
 */
#include "tests/support/RegistryRead.h"

namespace zyntest {

std::u16string ReadString(HKEY root, const std::u16string& path, LPCWSTR name) {
  CRegKey key;
  if (key.Open(root, path.c_str(), KEY_READ) != ERROR_SUCCESS) return u"<missing>";
  WCHAR buffer[1024];
  // Counted in characters, not bytes. Any failed query gives the same "<missing>" as an absent
  // key.
  ULONG chars = 1024;
  if (key.QueryStringValue(name, buffer, &chars) != ERROR_SUCCESS) return u"<missing>";
  return buffer;
}

bool KeyExists(HKEY root, const std::u16string& path) {
  CRegKey key;
  return key.Open(root, path.c_str(), KEY_READ) == ERROR_SUCCESS;
}

void DeleteProductKey(const std::u16string& name) {
  CRegKey root;
  if (root.Open(HKEY_CURRENT_USER, u"Software\\Nexil Software\\MQTv2", KEY_ALL_ACCESS) == ERROR_SUCCESS) {
    root.RecurseDeleteKey(name.c_str());
  }
}

}  // namespace zyntest
