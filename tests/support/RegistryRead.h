// Reading the registry in tests.
#pragma once

#include "platform/registry.h"

#include <string>

namespace zyntest {

// The string value `name` (null: the default value) of root\path, or "<missing>".
std::u16string ReadString(HKEY root, const std::u16string& path, LPCWSTR name = nullptr);
bool KeyExists(HKEY root, const std::u16string& path);

}  // namespace zyntest
