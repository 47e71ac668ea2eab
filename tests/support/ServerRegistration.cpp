/*
 * Creates the class's InprocServer32 key and sets its default value; a failed ASSERT_EQ returns
 * only from this function, not from its caller.
 */
#include "tests/support/ServerRegistration.h"

#include <gtest/gtest.h>

namespace zyntest {

void RegisterServerPath(HKEY root, const std::u16string& serverPath) {
  CRegKey key;
  ASSERT_EQ(key.Create(root, u"Software\\Classes\\CLSID\\{6802081C-3897-4FCB-9D53-7396BC01163E}\\InprocServer32"),
            ERROR_SUCCESS);
  ASSERT_EQ(key.SetStringValue(nullptr, serverPath.c_str()), ERROR_SUCCESS);
}

}  // namespace zyntest
