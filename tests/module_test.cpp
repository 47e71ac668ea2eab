#include "module/zynMqtIEBrokerModule.h"

#include "com/zynMqtIEBrokerLib.h"
#include "platform/advapi32/registry.h"

#include <gtest/gtest.h>

extern "C" HRESULT DllCanUnloadNow();
extern "C" HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv);
extern "C" HRESULT DllInstall(BOOL install, LPCWSTR commandLine);

namespace {

CStringW UrlInfoKey() {
  WCHAR text[40] = {0};
  StringFromGUID2(CLSID_urlInfo, text, 40);
  return CStringW(u"Software\\Classes\\CLSID\\") + text;
}

bool Exists(HKEY root, const CStringW& path) {
  CRegKey key;
  return key.Open(root, path, KEY_READ) == ERROR_SUCCESS;
}

TEST(Module, ClassObjectsAndUnloading) {
  EXPECT_EQ(DllGetClassObject(CLSID_urlInfo, IID_IClassFactory, nullptr), E_POINTER);
  void* factory = reinterpret_cast<void*>(1);
  EXPECT_EQ(DllGetClassObject(IID_IUnknown, IID_IClassFactory, &factory), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(factory, nullptr);

  EXPECT_EQ(DllCanUnloadNow(), S_OK);
  ASSERT_EQ(DllGetClassObject(CLSID_urlInfo, IID_IClassFactory, &factory), S_OK);
  auto* classFactory = static_cast<IClassFactory*>(factory);
  IUnknown* object = nullptr;
  ASSERT_EQ(classFactory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&object)), S_OK);
  classFactory->Release();
  EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
  object->Release();
  EXPECT_EQ(DllCanUnloadNow(), S_OK);
}

TEST(Module, NotTheBrokerInAnotherHost) { EXPECT_EQ(_AtlModule.StopBrokerServer(), E_FAIL); }

TEST(Module, InstallMachineWideForOtherCommandLines) {
  for (const char16_t* line : {static_cast<const char16_t*>(nullptr), u"user1", u"usr"}) {
    ASSERT_EQ(DllInstall(TRUE, line), S_OK);
    EXPECT_TRUE(Exists(HKEY_LOCAL_MACHINE, UrlInfoKey()));
    EXPECT_FALSE(Exists(HKEY_CURRENT_USER, UrlInfoKey()));
    ASSERT_EQ(DllInstall(FALSE, line), S_OK);
    EXPECT_FALSE(Exists(HKEY_LOCAL_MACHINE, UrlInfoKey()));
  }
}

TEST(Module, InstallPerUserForUserInAnyCase) {
  ASSERT_EQ(DllInstall(TRUE, u"USER"), S_OK);
  EXPECT_TRUE(Exists(HKEY_CURRENT_USER, UrlInfoKey()));
  EXPECT_FALSE(Exists(HKEY_LOCAL_MACHINE, UrlInfoKey()));
  ASSERT_EQ(DllInstall(FALSE, u"user"), S_OK);
  EXPECT_FALSE(Exists(HKEY_CURRENT_USER, UrlInfoKey()));
}

}  // namespace
