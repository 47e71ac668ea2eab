// The broker server class's registration, where the settings store looks up the program path.
#pragma once

#include "platform/advapi32/registry.h"

#include <string>

namespace zyntest {

// Writes `serverPath` as the default value of root\Software\Classes\CLSID\{broker server}\InprocServer32
// (fatal test failures when it cannot).
void RegisterServerPath(HKEY root = HKEY_LOCAL_MACHINE,
                        const std::u16string& serverPath = u"C:\\Nexil\\zynMqtIEBroker32.dll");

}  // namespace zyntest
