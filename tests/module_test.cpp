/*
 * Calls the library's DLL entry points directly and checks their results, the objects they hand
 * out and the registry keys they leave behind. The Module tests share one process-wide switch
 * between machine-wide and per-user registration, which the fixture resets around each test; every
 * install is paired with an uninstall, so later tests find no class key. The journal test works
 * without the fixture and instead moves the registry to a folder of its own by changing
 * ZYNMQT_ROOT, which it restores at the end.
 */
#include "module/zynMqtIEBrokerModule.h"

#include "com/zynMqtIEBrokerLib.h"
#include "platform/Root.h"
#include "platform/registry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

extern "C" HRESULT DllCanUnloadNow();
extern "C" HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv);
extern "C" HRESULT DllInstall(BOOL install, LPCWSTR commandLine);

namespace {

CStringW UrlInfoKey() {
  // A GUID in braces takes 38 characters plus the terminating null, so 40 is enough.
  WCHAR text[40] = {0};
  StringFromGUID2(CLSID_urlInfo, text, 40);
  return CStringW(u"Software\\Classes\\CLSID\\") + text;
}

// Any failure to open counts as absent, not just a missing key.
bool Exists(HKEY root, const CStringW& path) {
  CRegKey key;
  return key.Open(root, path, KEY_READ) == ERROR_SUCCESS;
}

// DllInstall's "user" switches the process to per-user registration for good: each test starts machine-wide.
class Module : public ::testing::Test {
 protected:
  void SetUp() override { AtlSetPerUserRegistration(false); }
  void TearDown() override { AtlSetPerUserRegistration(false); }
};

TEST_F(Module, ClassObjectsAndUnloading) {
  EXPECT_EQ(DllGetClassObject(CLSID_urlInfo, IID_IClassFactory, nullptr), E_POINTER);
  // A non-null start value proves that the failing call clears the pointer itself.
  void* factory = reinterpret_cast<void*>(1);
  EXPECT_EQ(DllGetClassObject(IID_IUnknown, IID_IClassFactory, &factory), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(factory, nullptr);

  EXPECT_EQ(DllCanUnloadNow(), S_OK);
  ASSERT_EQ(DllGetClassObject(CLSID_urlInfo, IID_IClassFactory, &factory), S_OK);
  auto* classFactory = static_cast<IClassFactory*>(factory);
  IUnknown* object = nullptr;
  ASSERT_EQ(classFactory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&object)), S_OK);
  // With the factory released, the object alone must keep the library loaded.
  classFactory->Release();
  EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
  object->Release();
  EXPECT_EQ(DllCanUnloadNow(), S_OK);
}

TEST_F(Module, NotTheBrokerInAnotherHost) { EXPECT_EQ(_AtlModule.StopBrokerServer(), E_FAIL); }

TEST_F(Module, InstallMachineWideForOtherCommandLines) {
  AtlSetPerUserRegistration(false);  // a per-user install keeps the process in per-user mode
  // The cast gives the list one element type, as a bare nullptr would not match the strings.
  // "user1" and "usr" show that neither a prefix match nor a near miss selects per-user mode.
  for (const char16_t* line : {static_cast<const char16_t*>(nullptr), u"user1", u"usr"}) {
    ASSERT_EQ(DllInstall(TRUE, line), S_OK);
    EXPECT_TRUE(Exists(HKEY_LOCAL_MACHINE, UrlInfoKey()));
    EXPECT_FALSE(Exists(HKEY_CURRENT_USER, UrlInfoKey()));
    ASSERT_EQ(DllInstall(FALSE, line), S_OK);
    EXPECT_FALSE(Exists(HKEY_LOCAL_MACHINE, UrlInfoKey()));
  }
}

TEST_F(Module, InstallPerUserForUserInAnyCase) {
  ASSERT_EQ(DllInstall(TRUE, u"USER"), S_OK);
  EXPECT_TRUE(Exists(HKEY_CURRENT_USER, UrlInfoKey()));
  EXPECT_FALSE(Exists(HKEY_LOCAL_MACHINE, UrlInfoKey()));
  ASSERT_EQ(DllInstall(FALSE, u"user"), S_OK);
  EXPECT_FALSE(Exists(HKEY_CURRENT_USER, UrlInfoKey()));
}

// The registry's write-ahead journal stays small on a fresh root: after registering the library, and after many
// single writes of the kind a browser session makes (each its own transaction).
TEST(RegistryJournal, StaysSmallAfterRegistrationAndAfterManyWrites) {
  // Copied into a string because the setenv below may invalidate what getenv returned.
  const std::string saved = std::getenv("ZYNMQT_ROOT");
  setenv("ZYNMQT_ROOT", (saved + "/journal").c_str(), 1);
  // Must come after the setenv, so that the path lies under the new root.
  const std::filesystem::path journal = std::filesystem::path(zyn::RegistryDirectory()) / "registry.db-wal";
  constexpr uintmax_t kLimit = 512 * 1024;

  ASSERT_EQ(DllInstall(TRUE, nullptr), S_OK);
  ASSERT_TRUE(std::filesystem::exists(journal));
  EXPECT_LT(std::filesystem::file_size(journal), kLimit) << "after registration";

  for (int i = 0; i < 1000; ++i) {
    CRegKey key;
    CStringW path;
    path.Format(u"Software\\Nexil Software\\MQTv2\\%s", i % 3 == 0 ? u"Phishing" : i % 3 == 1 ? u"Settings" : u"DNT");
    ASSERT_EQ(key.Create(HKEY_CURRENT_USER, path), ERROR_SUCCESS);
    CStringW name;
    // Settings reuse thirteen names, so values are overwritten too: i = 1 writes "true" to
    // domain1.example and i = 40 replaces it with "allowed".
    name.Format(u"domain%d.example", i % 3 == 1 ? i % 13 : i);
    ASSERT_EQ(key.SetStringValue(name, i % 2 == 0 ? u"allowed" : u"true"), ERROR_SUCCESS);
    if (i % 3 == 2) {
      CRegKey sub;
      ASSERT_EQ(sub.Create(key, name), ERROR_SUCCESS);
      ASSERT_EQ(sub.SetDWORDValue(u"42", 1), ERROR_SUCCESS);
    }
  }
  EXPECT_LT(std::filesystem::file_size(journal), kLimit) << "after the writes";
  // Uninstalls while the root still points to the journal folder, where the registration was made.
  ASSERT_EQ(DllInstall(FALSE, nullptr), S_OK);
  setenv("ZYNMQT_ROOT", saved.c_str(), 1);
}

}  // namespace
