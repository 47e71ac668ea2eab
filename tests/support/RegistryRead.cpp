#include "tests/support/RegistryRead.h"

namespace zyntest {

std::u16string ReadString(HKEY root, const std::u16string& path, LPCWSTR name) {
  CRegKey key;
  if (key.Open(root, path.c_str(), KEY_READ) != ERROR_SUCCESS) return u"<missing>";
  WCHAR buffer[1024];
  ULONG chars = 1024;
  if (key.QueryStringValue(name, buffer, &chars) != ERROR_SUCCESS) return u"<missing>";
  return buffer;
}

bool KeyExists(HKEY root, const std::u16string& path) {
  CRegKey key;
  return key.Open(root, path.c_str(), KEY_READ) == ERROR_SUCCESS;
}

}  // namespace zyntest
