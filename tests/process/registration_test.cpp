#include "com/zynMqtIEBrokerLib.h"
#include "platform/advapi32/registry.h"
#include "tests/process/ProcessFixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

using zyntest::BuildPath;
using zyntest::RunProgram;

const GUID* const kClasses[] = {&CLSID_BrokerServer, &CLSID_blocker,  &CLSID_BSTRArray,       &CLSID_dntRule,
                                &CLSID_BrokerNotification, &CLSID_NotificationsArray, &CLSID_phishing,
                                &CLSID_bazarkit, &CLSID_SearchColoringRule, &CLSID_Service, &CLSID_settings,
                                &CLSID_typo, &CLSID_urlInfo, &CLSID_UrlInfoArray, &CLSID_sorvat};

CStringW GuidText(const GUID& guid) {
  WCHAR text[40] = {0};
  StringFromGUID2(guid, text, 40);
  return CStringW(text);
}

// The default value of ROOT\prefix{class}\InprocServer32, empty when the key is missing.
CStringW ServerPath(HKEY root, const CStringW& prefix, const GUID& clsid) {
  CRegKey key;
  CStringW path = prefix + GuidText(clsid) + u"\\InprocServer32";
  if (key.Open(root, path, KEY_READ) != ERROR_SUCCESS) return CStringW();
  WCHAR value[1024] = {0};
  ULONG chars = 1024;
  if (key.QueryStringValue(nullptr, value, &chars) != ERROR_SUCCESS) return CStringW(u"(no value)");
  return CStringW(value);
}

bool KeyExists(HKEY root, const CStringW& path) {
  CRegKey key;
  return key.Open(root, path, KEY_READ) == ERROR_SUCCESS;
}

const CStringW kTypeLibKey = CStringW(u"TypeLib\\") + GuidText(LIBID_zynMqtIEBrokerLib);

TEST(Registration, MachineWideRegisterAndUnregister) {
  auto reg = RunProgram(BuildPath("zynregsvr"), {ZYN_MODULE_PATH});
  ASSERT_EQ(reg.status, 0) << reg.output;
  EXPECT_NE(reg.output.find("DllRegisterServer in"), std::string::npos) << reg.output;
  for (const GUID* clsid : kClasses) {
    CStringW path = ServerPath(HKEY_CLASSES_ROOT, u"CLSID\\", *clsid);
    EXPECT_NE(path.Find(u"zynMqtIEBroker32.so"), -1) << zyn::Utf16ToUtf8(GuidText(*clsid).view());
    // Machine-wide: the keys are under HKLM\Software\Classes, where the settings store looks them up.
    EXPECT_EQ(ServerPath(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Classes\\CLSID\\", *clsid), path);
  }
  EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, kTypeLibKey));
  auto query = RunProgram(BuildPath("zynreg"), {"query", "HKCR\\CLSID", "/s"});
  EXPECT_NE(query.output.find("zynMqtIEBroker32.so"), std::string::npos);

  auto unreg = RunProgram(BuildPath("zynregsvr"), {"/u", ZYN_MODULE_PATH});
  ASSERT_EQ(unreg.status, 0) << unreg.output;
  for (const GUID* clsid : kClasses) {
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, CStringW(u"CLSID\\") + GuidText(*clsid)));
  }
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, kTypeLibKey));
}

TEST(Registration, PerUserGoesUnderCurrentUserClasses) {
  auto reg = RunProgram(BuildPath("zynregsvr"), {"/n", "/i:user", ZYN_MODULE_PATH});
  ASSERT_EQ(reg.status, 0) << reg.output;
  for (const GUID* clsid : kClasses) {
    EXPECT_NE(ServerPath(HKEY_CURRENT_USER, u"Software\\Classes\\CLSID\\", *clsid).Find(u"zynMqtIEBroker32.so"), -1);
    EXPECT_TRUE(ServerPath(HKEY_LOCAL_MACHINE, u"Software\\Classes\\CLSID\\", *clsid).IsEmpty());
  }
  EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, CStringW(u"Software\\Classes\\") + kTypeLibKey));
  auto unreg = RunProgram(BuildPath("zynregsvr"), {"/u", "/n", "/i:user", ZYN_MODULE_PATH});
  ASSERT_EQ(unreg.status, 0) << unreg.output;
  EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, CStringW(u"Software\\Classes\\CLSID\\") + GuidText(CLSID_Service)));
}

TEST(Registration, FailureIsReportedAsTheRegistrationsOwn) {
  // A registry database that is not one: every write fails, and so does the clean-up.
  CRegKey probe;
  ASSERT_EQ(probe.Create(HKEY_CURRENT_USER, u"Software\\probe"), ERROR_SUCCESS);
  probe.Close();
  std::string db = std::string(std::getenv("ZYNMQT_ROOT")) + "/.zyn/registry/registry.db";
  for (const char* suffix : {"", "-wal", "-shm"}) std::remove((db + suffix).c_str());
  std::ofstream(db) << std::string(8192, 'x');
  for (auto args : {std::vector<std::string>{ZYN_MODULE_PATH}, {"/n", "/i:user", ZYN_MODULE_PATH}}) {
    auto reg = RunProgram(BuildPath("zynregsvr"), args);
    EXPECT_EQ(reg.status, 5) << reg.output;
    EXPECT_NE(reg.output.find("failed with error code 0x8"), std::string::npos) << reg.output;
  }
}

TEST(Registration, MissingLibraryFailsToLoad) {
  auto reg = RunProgram(BuildPath("zynregsvr"), {"/nonexistent/zynMqtIEBroker32.so"});
  EXPECT_EQ(reg.status, 3) << reg.output;
  EXPECT_EQ(RunProgram(BuildPath("zynregsvr"), {}).status, 1);
}

}  // namespace
