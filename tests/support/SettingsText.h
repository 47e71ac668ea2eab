// The settings as the settings store keeps them in the registry. Header only: used by programs that link the
// library's code.
#pragma once

#include "core/SettingsStore.h"
#include "platform/advapi32/registry.h"

#include <string>

namespace zyntest {

// The text stored for the setting `name`: "<no key>" without the settings key, "<missing>" without the value.
inline std::u16string RegText(const char16_t* name) {
  CRegKey key;
  if (key.Open(HKEY_CURRENT_USER, kSettingsKeyPath, KEY_READ) != ERROR_SUCCESS) return u"<no key>";
  WCHAR buffer[64];
  ULONG chars = 64;
  if (key.QueryStringValue(name, buffer, &chars) != ERROR_SUCCESS) return u"<missing>";
  return buffer;
}

}  // namespace zyntest
