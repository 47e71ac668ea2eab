// Reading the registry in tests, and clearing the product's keys.
#pragma once

#include "platform/advapi32/registry.h"

#include <string>

namespace zyntest {

// The string value `name` (null: the default value) of root\path, or "<missing>".
std::u16string ReadString(HKEY root, const std::u16string& path, LPCWSTR name = nullptr);
bool KeyExists(HKEY root, const std::u16string& path);
// Deletes HKCU\Software\Nexil Software\MQTv2\`name` with everything below it, if it is there.
void DeleteProductKey(const std::u16string& name);

}  // namespace zyntest
