// A change the broker could not make fails at the tab: every IService write and every ISettings put and Reset,
// through a broker in this process, with the registry refusing writes (as on a full disk), the vote service
// refusing, the clipboard's store unwritable or an empty coupon. The same call succeeds once the fault is gone.
#include "com/Service.h"
#include "com/Settings.h"
#include "core/LocalServer.h"
#include "core/SettingsStore.h"
#include "module/zynMqtIEBrokerModule.h"
#include "platform/Root.h"
#include "platform/clipboard.h"
#include "platform/registry.h"
#include "tests/support/CloudDouble.h"
#include "tests/support/DataFolder.h"
#include "tests/support/InProcessBroker.h"
#include "tests/support/ServerRegistration.h"
#include "tests/support/SettingsText.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using zyntest::RegText;

enum class Fault { kRegistry, kVoteService, kClipboardStore, kEmptyCoupon };

// While alive, the clipboard's store is a plain file where its folder should be.
class UnwritableClipboard {
 public:
  UnwritableClipboard() : m_path(zyn::ObjectDirectory() + "/clipboard"), m_aside(m_path + ".aside") {
    m_moved = std::rename(m_path.c_str(), m_aside.c_str()) == 0;
    std::ofstream(m_path) << "not a folder";
  }
  ~UnwritableClipboard() {
    ::unlink(m_path.c_str());
    if (m_moved) std::rename(m_aside.c_str(), m_path.c_str());
  }
  UnwritableClipboard(const UnwritableClipboard&) = delete;
  UnwritableClipboard& operator=(const UnwritableClipboard&) = delete;

 private:
  std::string m_path;
  std::string m_aside;
  bool m_moved = false;
};

class RefusedChanges : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    SetLocalServerHandshakeWordForTests("ZQXJV");  // the broker's start finds no server on the fixed ports
    ASSERT_NO_FATAL_FAILURE(zyntest::RegisterServerPath());
    ASSERT_EQ(_AtlModule.GetSettingsStore().Init(), S_OK);
    ASSERT_NE(zyntest::InProcessBroker(), nullptr);
  }
  static void TearDownTestSuite() { SetLocalServerHandshakeWordForTests(nullptr); }

  void SetUp() override {
    ASSERT_NE(m_votes.Port(), 0);
    zyntest::UseDataFolder(zyntest::CloudSection({{"VotesHost", m_votes.HostSetting()}}));
    ASSERT_EQ(_AtlModule.GetSettingsStore().ResetSettings(), S_OK);
    ASSERT_EQ(CService::CreateInstance(&m_service), S_OK);
    ASSERT_EQ(zyntest::Eventually([&] { return m_service->get_settings(&m_settings); }), S_OK);
  }
  void TearDown() override { zyn::registry::FailWrites(ERROR_SUCCESS); }

  // Runs `call` under `fault` (or without any), undoing the fault afterwards.
  HRESULT Under(Fault fault, bool faulty, const std::function<HRESULT(bool)>& call) {
    if (!faulty) {
      m_votes.Handle("PUT", "/v3/urlVote", zyntest::Answer(""));
      return call(false);
    }
    switch (fault) {
      case Fault::kRegistry: {
        zyn::registry::FailWrites(ERROR_DISK_FULL);
        const HRESULT hr = call(true);
        zyn::registry::FailWrites(ERROR_SUCCESS);
        return hr;
      }
      case Fault::kVoteService:
        m_votes.Handle("PUT", "/v3/urlVote",
                       [](const httplib::Request& in, httplib::Response&) { zyntest::DropConnection(in, false); });
        return call(true);
      case Fault::kClipboardStore: {
        UnwritableClipboard unwritable;
        return call(true);
      }
      case Fault::kEmptyCoupon:
        return call(true);
    }
    return E_UNEXPECTED;
  }

  SETTING_VALUE Get(HRESULT (STDMETHODCALLTYPE ISettings::*getter)(SETTING_VALUE*)) {
    SETTING_VALUE value = static_cast<SETTING_VALUE>(-1);
    EXPECT_EQ((m_settings->*getter)(&value), S_OK);
    return value;
  }

  zyntest::CloudDouble m_votes;
  CComPtr<IService> m_service;
  CComPtr<ISettings> m_settings;
};

// Every IService write, every ISettings put and Reset: refused under its fault, made without it. A refused put
// still leaves the new value in the settings block while the registry keeps the old one.
TEST_F(RefusedChanges, EveryWriteFailsWhenTheBrokerCouldNotMakeIt) {
  CComBSTR url(u"http://www.refused.test/page");
  CComBSTR domain(u"refused.test");
  ULONG couponId = 5;
  struct Case {
    std::string method;
    Fault fault;
    std::function<HRESULT(bool)> call;
    std::function<void()> afterRefusal = nullptr;  // checks after the refused call
    std::function<void()> afterMade = nullptr;     // checks after the call made without the fault
    std::function<void()> first = nullptr;         // runs before the refused call, without the fault
  };
  std::vector<Case> cases = {
      {"AllowPhishingDomain", Fault::kRegistry, [&](bool) { return m_service->AllowPhishingDomain(url); }},
      {"AllowTypoDomain", Fault::kRegistry, [&](bool) { return m_service->AllowTypoDomain(url); }},
      {"SetTidewellStateForDomain", Fault::kRegistry,
       [&](bool) { return m_service->SetTidewellStateForDomain(domain, 1); }},
      {"SetDNTRuleStateForDomain", Fault::kRegistry,
       [&](bool) { return m_service->SetDNTRuleStateForDomain(5, domain, 1); }},
      {"TemporarilyDisableBazarKitDomain", Fault::kRegistry,
       [&](bool) { return m_service->TemporarilyDisableBazarKitDomain(domain); }},
      {"WelcomePageWasShown", Fault::kRegistry, [&](bool) { return m_service->WelcomePageWasShown(); }},
      {"SendVote", Fault::kVoteService, [&](bool) { return m_service->SendVote(domain, 4, 1); }},
      {"CopyTextIntoClipboard", Fault::kClipboardStore,
       [&](bool) { return m_service->CopyTextIntoClipboard(CComBSTR(u"SAVE10")); }},
      {"AddCouponData", Fault::kEmptyCoupon,
       [&](bool faulty) {
         couponId = 5;
         return m_service->AddCouponData(CComBSTR(faulty ? u"" : u"{\"code\":1}"), &couponId);
       },
       [&] { EXPECT_EQ(couponId, 0u) << "a refused coupon has id 0"; }, [&] { EXPECT_GE(couponId, 2u); }},
  };

  using Put = HRESULT (STDMETHODCALLTYPE ISettings::*)(SETTING_VALUE);
  using Getter = HRESULT (STDMETHODCALLTYPE ISettings::*)(SETTING_VALUE*);
  struct Setting {
    const char16_t* name;  // registry value
    Put put;
    Getter get;
  };
  const Setting settings[] = {
      {u"dnt", &ISettings::put_dnt, &ISettings::get_dnt},
      {u"dntSocial", &ISettings::put_dntSocial, &ISettings::get_dntSocial},
      {u"dntAdTracking", &ISettings::put_dntAdTracking, &ISettings::get_dntAdTracking},
      {u"dntWebAnalytics", &ISettings::put_dntWebAnalytics, &ISettings::get_dntWebAnalytics},
      {u"dntOthers", &ISettings::put_dntOthers, &ISettings::get_dntOthers},
      {u"phishing", &ISettings::put_phishing, &ISettings::get_phishing},
      {u"tideWell", &ISettings::put_tidewell, &ISettings::get_tidewell},
      {u"hostMender", &ISettings::put_hostmender, &ISettings::get_hostmender},
      {u"hostMenderAuto", &ISettings::put_hostmenderAutoRedirect, &ISettings::get_hostmenderAutoRedirect},
      {u"crowdLens", &ISettings::put_community, &ISettings::get_community},
      {u"bazarKit", &ISettings::put_bazarkit, &ISettings::get_bazarkit},
      {u"serp", &ISettings::put_serp, &ISettings::get_serp},
      {u"serpPopup", &ISettings::put_serpPopup, &ISettings::get_serpPopup},
  };
  std::u16string before;
  for (const Setting& setting : settings) {
    cases.push_back({"put " + zyn::Utf16ToUtf8(setting.name), Fault::kRegistry,
                     [&, setting](bool) { return (m_settings->*setting.put)(unset); },
                     [&, setting] {
                       EXPECT_EQ(Get(setting.get), unset) << "the block holds the new value";
                       EXPECT_EQ(RegText(setting.name), before) << "the registry keeps the old one";
                     },
                     [&, setting] { EXPECT_EQ(RegText(setting.name), u"unset"); },
                     [&, setting] {
                       before = RegText(setting.name);
                       EXPECT_TRUE(before == u"true" || before == u"false");
                     }});
  }
  cases.push_back({"Reset", Fault::kRegistry,
                   [&](bool) { return m_settings->Reset(); },
                   [&] {
                     EXPECT_EQ(Get(&ISettings::get_phishing), enabled) << "the block took the first default";
                     EXPECT_EQ(RegText(u"phishing"), u"false");
                     EXPECT_EQ(Get(&ISettings::get_serp), unset) << "the reset stopped at its first failure";
                   },
                   [&] { EXPECT_EQ(Get(&ISettings::get_serp), enabled); },
                   [&] { EXPECT_EQ(m_settings->put_phishing(disabled), S_OK); }});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    if (c.first) c.first();
    EXPECT_EQ(Under(c.fault, true, c.call), E_FAIL);
    if (c.afterRefusal) c.afterRefusal();
    EXPECT_EQ(Under(c.fault, false, c.call), S_OK) << "without the fault the change is made";
    if (c.afterMade) c.afterMade();
  }
}

TEST_F(RefusedChanges, QueriesKeepTheirAnswersWhileWritesFail) {
  CComBSTR url(u"http://www.refused.test/page");
  ASSERT_EQ(m_service->AllowPhishingDomain(url), S_OK);
  zyn::registry::FailWrites(ERROR_DISK_FULL);
  LONG state = 7;
  EXPECT_EQ(m_service->IsPhishingDomainAllowed(url, &state), S_OK);
  EXPECT_EQ(state, 1);
  EXPECT_EQ(m_service->IsTypoDomainAllowed(CComBSTR(u"http://"), &state), S_OK) << "a query the broker fails";
  EXPECT_EQ(state, 0);
  EXPECT_EQ(m_service->IsBazarkitDomainEnabled(url, &state), S_OK);
  EXPECT_EQ(m_service->SwitchToTidewell(url), S_OK) << "not a write";
  zyn::registry::FailWrites(ERROR_SUCCESS);
}

}  // namespace
