#include "com/zynMqtIEBrokerLib.h"
#include "platform/advapi32/registry.h"
#include "tests/process/ProcessFixture.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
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

// The text form with braces and dashes has 38 characters, which with the terminator fits the 40 of
// the buffer.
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
  // A key without a readable default value gives a text that is not empty, so it cannot pass for a
  // missing key in the per-user test.
  if (key.QueryStringValue(nullptr, value, &chars) != ERROR_SUCCESS) return CStringW(u"(no value)");
  return CStringW(value);
}

// Any failure to open counts as absent, not just a missing key.
bool KeyExists(HKEY root, const CStringW& path) {
  CRegKey key;
  return key.Open(root, path, KEY_READ) == ERROR_SUCCESS;
}

// Relative to the classes root, so it serves under HKEY_CLASSES_ROOT as it is and under
// HKEY_CURRENT_USER behind Software\Classes\.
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
  // The same entries must also be visible to another process that lists the whole tree.
  auto query = RunProgram(BuildPath("zynreg"), {"query", "HKCR\\CLSID", "/s"});
  EXPECT_NE(query.output.find("zynMqtIEBroker32.so"), std::string::npos);

  auto unreg = RunProgram(BuildPath("zynregsvr"), {"/u", ZYN_MODULE_PATH});
  ASSERT_EQ(unreg.status, 0) << unreg.output;
  for (const GUID* clsid : kClasses) {
    // Looks for the class key itself: an empty key left after its InprocServer32 was removed would
    // fail here.
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, CStringW(u"CLSID\\") + GuidText(*clsid)));
  }
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, kTypeLibKey));
}

TEST(Registration, PerUserGoesUnderCurrentUserClasses) {
  auto reg = RunProgram(BuildPath("zynregsvr"), {"/n", "/i:user", ZYN_MODULE_PATH});
  ASSERT_EQ(reg.status, 0) << reg.output;
  for (const GUID* clsid : kClasses) {
    EXPECT_NE(ServerPath(HKEY_CURRENT_USER, u"Software\\Classes\\CLSID\\", *clsid).Find(u"zynMqtIEBroker32.so"), -1);
    // A per-user registration must leave nothing in the machine-wide classes.
    EXPECT_TRUE(ServerPath(HKEY_LOCAL_MACHINE, u"Software\\Classes\\CLSID\\", *clsid).IsEmpty());
  }
  EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, CStringW(u"Software\\Classes\\") + kTypeLibKey));
  auto unreg = RunProgram(BuildPath("zynregsvr"), {"/u", "/n", "/i:user", ZYN_MODULE_PATH});
  ASSERT_EQ(unreg.status, 0) << unreg.output;
  EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, CStringW(u"Software\\Classes\\CLSID\\") + GuidText(CLSID_Service)));
}

// Runs the case under a root of its own (removed afterwards), so a registry it damages is not the other cases'.
class OwnRoot {
 public:
  explicit OwnRoot(const std::string& name)
      : m_saved(std::getenv("ZYNMQT_ROOT")), m_root(m_saved + "/" + name) {
    std::filesystem::remove_all(m_root);
    setenv("ZYNMQT_ROOT", m_root.c_str(), 1);
  }
  ~OwnRoot() {
    setenv("ZYNMQT_ROOT", m_saved.c_str(), 1);
    std::filesystem::remove_all(m_root);
  }
  OwnRoot(const OwnRoot&) = delete;
  OwnRoot& operator=(const OwnRoot&) = delete;
  const std::string& Path() const { return m_root; }

 private:
  std::string m_saved;
  std::string m_root;
};

// While alive, ZYNMQT_ROOT is a folder of its own whose registry refuses every new key named "HELPDIR": of the
// registration only its last step, the type library's keys, fails, and every removal works.
class RegistryRefusingHelpDir {
 public:
  RegistryRefusingHelpDir() : m_root(std::getenv("ZYNMQT_ROOT")), m_own(m_root + "/refusing-XXXXXX") {
    EXPECT_NE(mkdtemp(m_own.data()), nullptr);  // a new one each time: the registry keeps a root's database open
    setenv("ZYNMQT_ROOT", m_own.c_str(), 1);
    CRegKey first;  // makes the database
    EXPECT_EQ(first.Create(HKEY_CURRENT_USER, u"Software\\probe"), ERROR_SUCCESS);
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open((m_own + "/.zyn/registry/registry.db").c_str(), &db), SQLITE_OK);
    // Key names are stored as UTF-16LE: x'48 00 45 00 ...' is "HELPDIR".
    EXPECT_EQ(sqlite3_exec(db,
                           "CREATE TRIGGER refuse_helpdir BEFORE INSERT ON keys "
                           "WHEN NEW.name = x'480045004C005000440049005200' BEGIN SELECT RAISE(ABORT, 'refused'); END;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
  }
  ~RegistryRefusingHelpDir() {
    setenv("ZYNMQT_ROOT", m_root.c_str(), 1);
    std::filesystem::remove_all(m_own);
  }
  RegistryRefusingHelpDir(const RegistryRefusingHelpDir&) = delete;
  RegistryRefusingHelpDir& operator=(const RegistryRefusingHelpDir&) = delete;

 private:
  std::string m_root;
  std::string m_own;
};

// The registration fails at the type library; DllInstall's clean-up then removes what was written, and succeeds:
// the result is the registration's failure all the same.
TEST(Registration, FailureIsReportedAsTheRegistrationsOwn) {
  RegistryRefusingHelpDir refusing;
  auto plain = RunProgram(BuildPath("zynregsvr"), {ZYN_MODULE_PATH});
  EXPECT_EQ(plain.status, 5) << plain.output;
  EXPECT_NE(plain.output.find("DllRegisterServer failed with error code 0x8002801c"), std::string::npos)
      << plain.output;

  auto install = RunProgram(BuildPath("zynregsvr"), {"/n", "/i:user", ZYN_MODULE_PATH});
  EXPECT_EQ(install.status, 5) << install.output;
  EXPECT_NE(install.output.find("DllInstall failed with error code 0x8002801c"), std::string::npos) << install.output;
  for (const GUID* clsid : kClasses) {
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, CStringW(u"Software\\Classes\\CLSID\\") + GuidText(*clsid)))
        << "cleaned up: " << zyn::Utf16ToUtf8(GuidText(*clsid).view());
  }
  EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, CStringW(u"Software\\Classes\\") + kTypeLibKey));
}

TEST(Registration, ARegistryThatIsNoDatabaseFailsTheRegistration) {
  // A registry database that is not one: every write fails, and so does the clean-up.
  OwnRoot root("broken");
  std::filesystem::create_directories(root.Path() + "/.zyn/registry");
  std::ofstream(root.Path() + "/.zyn/registry/registry.db") << std::string(8192, 'x');
  for (auto args : {std::vector<std::string>{ZYN_MODULE_PATH}, {"/n", "/i:user", ZYN_MODULE_PATH}}) {
    auto reg = RunProgram(BuildPath("zynregsvr"), args);
    EXPECT_EQ(reg.status, 5) << reg.output;
    EXPECT_NE(reg.output.find("failed with error code 0x8"), std::string::npos) << reg.output;
  }
}

// A registered library whose registry is then damaged: the browser host and a tab name the registry's failure,
// never a class that is not registered. Under a root of its own, so the other cases keep a sound registry.
TEST(Registration, ADamagedRegistryIsNamedAsSuch) {
  OwnRoot root("damaged");
  auto reg = RunProgram(BuildPath("zynregsvr"), {ZYN_MODULE_PATH});
  ASSERT_EQ(reg.status, 0) << reg.output;
  {
    // Every page after the first (which names the tables) is overwritten.
    std::fstream db(root.Path() + "/.zyn/registry/registry.db", std::ios::in | std::ios::out | std::ios::binary);
    db.seekp(0, std::ios::end);
    const std::streamoff size = db.tellp();
    ASSERT_GT(size, 4096);
    db.seekp(4096);
    const std::string garbage(static_cast<size_t>(size - 4096), 'x');
    db.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
  }
  auto host = RunProgram(BuildPath("iexplore.exe"), {"--once"});
  auto tab = RunProgram(BuildPath("zyntab"), {"settings"});
  EXPECT_EQ(host.status, 1);
  EXPECT_NE(host.output.find("error 0x800703f1: the registry could not be read: The configuration registry "
                             "database is corrupt."),
            std::string::npos)
      << host.output;
  EXPECT_EQ(tab.status, 1);
  EXPECT_NE(tab.output.find("error 0x800703f1: The configuration registry database is corrupt."), std::string::npos)
      << tab.output;
}

TEST(Registration, MissingLibraryFailsToLoad) {
  auto reg = RunProgram(BuildPath("zynregsvr"), {"/nonexistent/zynMqtIEBroker32.so"});
  EXPECT_EQ(reg.status, 3) << reg.output;
  // Without arguments the status is 1, distinct from the 3 of a library that does not load.
  EXPECT_EQ(RunProgram(BuildPath("zynregsvr"), {}).status, 1);
}

}  // namespace
