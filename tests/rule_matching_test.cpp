// The page-rule tasks end to end: IService in this process as a tab, a broker in this process whose rule set
// comes from a seeded registry cache, the settings that enable DNT, and the per-domain rule states.
#include "com/Service.h"
#include "pageservices/BrowserRules.h"
#include "pageservices/MatchDNTRuleTask.h"
#include "pageservices/MatchSERPRuleTask.h"
#include "pageservices/SetDNTRuleStateTask.h"

#include "broker/Messages.h"
#include "core/SettingsStore.h"
#include "module/zynMqtIEBrokerModule.h"
#include "platform/advapi32/registry.h"
#include "platform/kernel32/paths.h"
#include "tests/support/DataFolder.h"
#include "tests/support/InProcessBroker.h"
#include "tests/support/RegistryRead.h"
#include "tests/support/ServerRegistration.h"
#include "tests/support/TaskExchange.h"
#include "tests/support/TestProcess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace pb = com::nexil::cloud::sorvat::proto;
using remote::task::Task;
using Bytes = std::vector<uint8_t>;
using zyntest::Tab;

// A null BSTR becomes "<null>" and an empty one becomes "", so a test can tell the two apart
// although COM usually treats them alike. SysStringLen takes the stored length, which keeps
// embedded zero characters.
std::u16string Text(BSTR text) { return text == nullptr ? u"<null>" : std::u16string(text, SysStringLen(text)); }

// The rule set the broker starts with: one colouring rule and one DNT rule per host of the decision table.
pb::RuleUpdateResponse BrokerRules() {
  pb::RuleUpdateResponse rules;
  pb::ColorRule* colour = rules.add_colorrules();
  colour->set_domain("search.example");
  colour->set_url("search\\.example/\\?q=");
  colour->set_selector("div.r");
  colour->set_css("color: red");
  // The two optional columns decide whether a field is set in the message at all. For noflag.com
  // the active flag is absent, which is a different input from off.com, where it is present and
  // false.
  struct Row {
    const char* domain;
    int32_t id;
    std::optional<bool> active;
    std::optional<pb::DNTRule::Category> category;
  };
  const Row rows[] = {
      {"tools.com", 42, true, pb::DNTRule::WEB_TOOLS},
      {"noflag.com", 1, std::nullopt, pb::DNTRule::OTHERS},
      {"off.com", 2, false, pb::DNTRule::OTHERS},
      {"social.com", 3, true, pb::DNTRule::SOCIAL_WIDGET},
      {"nocat.com", 4, true, std::nullopt},
      {"neg.com", -5, true, pb::DNTRule::AD_DELIVERY},
  };
  for (const Row& row : rows) {
    pb::DNTRule* rule = rules.add_dntrules();
    rule->set_id(row.id);
    rule->set_name(std::string("rule of ") + row.domain);
    rule->set_pattern("track");
    if (row.active) rule->set_active(*row.active);
    if (row.category) rule->set_category(*row.category);
    rule->add_domains(row.domain);
  }
  // Index 0 is the tools.com row, so that row has to stay first. It is the only rule given a
  // replacement and settings, and RuleObjectCarriesTheRuleFields expects exactly these values and
  // a null settings array for social.com.
  pb::DNTRule* tools = rules.mutable_dntrules(0);
  tools->set_replacement("function(){}");
  tools->add_settings("a");
  tools->add_settings("b");
  return rules;
}

// The host key is created even when there is no state to store, so that case means a present key
// without the value. The result of DeleteValue is ignored because the value may not exist. A
// failing ASSERT leaves only this helper, not the calling test.
void SetState(const char16_t* host, const char16_t* id, std::optional<DWORD> state) {
  CRegKey key;
  ASSERT_EQ(key.Create(HKEY_CURRENT_USER, (std::u16string(kDNTKeyPath) + host).c_str()), ERROR_SUCCESS);
  if (state) {
    ASSERT_EQ(key.SetDWORDValue(id, *state), ERROR_SUCCESS);
  } else {
    key.DeleteValue(id);
  }
}

// Opens the key without creating it, so looking changes nothing. A missing key and a missing value
// both come back as nullopt.
std::optional<DWORD> StoredState(const std::u16string& host, const char16_t* id) {
  CRegKey key;
  DWORD value = 0;
  if (key.Open(HKEY_CURRENT_USER, (kDNTKeyPath + host).c_str(), KEY_READ) != ERROR_SUCCESS ||
      key.QueryDWORDValue(id, value) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  return value;
}

void Setting(const char16_t* name, SETTING_VALUE value) {
  ASSERT_EQ(_AtlModule.GetSettingsStore().StoreSettingValue(name, value), S_OK);
}

// The starting values E_FAIL and -1 are ones no expectation accepts, so an output the call never
// wrote shows up as a failure.
struct DntAnswer {
  HRESULT hr = E_FAIL;
  CComPtr<IDNTRule> rule;
  LONG active = -1;
  std::u16string mockFile;
};

DntAnswer MatchDnt(IService* service, const char16_t* url, const char16_t* host) {
  DntAnswer answer;
  CComBSTR mock;
  answer.hr = service->MatchDNTRule(CComBSTR(url), CComBSTR(host), &answer.rule, &answer.active, &mock);
  answer.mockFile = Text(mock);
  return answer;
}

// The registry cache, the broker and the class registrations are set up once and shared by the
// tests; the service object, the settings and the stored DNT states start afresh for each test.
class RuleMatching : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The suite set-up runs again when tests are repeated in one process, and the flag keeps the
    // seeding and the broker start to the first time.
    static bool started = false;
    if (started) return;
    started = true;
    zyntest::UseDataFolder("");
    ASSERT_NO_FATAL_FAILURE(zyntest::RegisterServerPath());
    // The service creates its result objects through COM activation, so these classes must be
    // registered first. Without the entry for the DNT rule, MatchDNTRule fails with
    // REGDB_E_CLASSNOTREG, as the last test shows.
    for (UINT id : {IDR_SEARCHCOLORINGRULE, IDR_DNTRULE, IDR_BSTRARRAY}) {
      ASSERT_EQ(_AtlModule.UpdateRegistryFromResource(id, TRUE), S_OK);
    }

    // A fresh cache, and the mock map under the data path.
    const std::string rules = BrokerRules().SerializeAsString();
    // The cache values have to be in place before InProcessBroker is called, because the rules are
    // loaded while the broker starts.
    CRegKey cache;
    ASSERT_EQ(cache.Create(HKEY_CURRENT_USER, kBrowserRulesKeyPath), ERROR_SUCCESS);
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::system_clock::now().time_since_epoch());
    ASSERT_EQ(cache.SetQWORDValue(u"timestamp", static_cast<ULONGLONG>(now.count())), ERROR_SUCCESS);
    ASSERT_EQ(cache.SetDWORDValue(u"ttl", 1000), ERROR_SUCCESS);
    // The serialized message is binary and may contain zero bytes, so it is stored with its
    // explicit size.
    ASSERT_EQ(cache.SetBinaryValue(u"rules", rules.data(), static_cast<ULONG>(rules.size())), ERROR_SUCCESS);
    // The map's pattern is the same text that every seeded DNT rule uses, and its file name is the
    // one the decision table expects when a mock applies.
    const std::filesystem::path map = zyn::ToNativePath(u"C:\\Nexil\\Sorvat\\IE\\mocks\\map.json");
    std::filesystem::create_directories(map.parent_path());
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // broker starts.
    std::ofstream(map) << "{\"mocks\": [{\"pattern\": \"track\", \"fileName\": \"track.js\"}]}";

    ASSERT_NE(zyntest::InProcessBroker(), nullptr);
    // The broker's start-up loads the rule set; wait until it answers.
    CComPtr<IService> service;
    ASSERT_EQ(CService::CreateInstance(&service), S_OK);
    // Tries up to 500 times with 10 ms pauses, so about five seconds at least. S_OK alone is not
    // enough to stop, since a lookup without a match also returns S_OK but leaves the pointer
    // null.
    for (int i = 0; i < 500; ++i) {
      CComPtr<ISearchColoringRule> rule;
      if (service->MatchSERPRule(CComBSTR(u"http://search.example/?q=1"), &rule) == S_OK && rule) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    FAIL() << "the broker's rule set never answered";
  }

  // Settings and stored states outlive the fixture object, so they are cleared here. After the
  // reset the DNT categories read as disabled, which StoredStateRoundTrip depends on.
  void SetUp() override {
    ASSERT_EQ(CService::CreateInstance(&m_service), S_OK);
    ASSERT_EQ(_AtlModule.GetSettingsStore().ResetSettings(), S_OK);
    zyntest::DeleteProductKey(u"DNT");
  }

  CComPtr<IService> m_service;
};

TEST_F(RuleMatching, SerpRuleThroughThePipe) {
  CComPtr<ISearchColoringRule> rule;
  // The rule's URL is a regular expression without a scheme, so it finds "search.example/?q="
  // inside this https address just as it does in the http one used while waiting for the broker.
  ASSERT_EQ(m_service->MatchSERPRule(CComBSTR(u"https://search.example/?q=shoes"), &rule), S_OK);
  ASSERT_TRUE(rule);
  CComBSTR domain, url, selector, css;
  rule->get_domain(&domain);
  rule->get_url(&url);
  rule->get_selector(&selector);
  rule->get_css(&css);
  EXPECT_EQ(Text(domain), u"search.example");
  EXPECT_EQ(Text(url), u"search\\.example/\\?q=");
  EXPECT_EQ(Text(selector), u"div.r");
  EXPECT_EQ(Text(css), u"color: red");

  // At the service, a miss is a success with a null object; only a null out pointer is an error.
  CComPtr<ISearchColoringRule> none;
  EXPECT_EQ(m_service->MatchSERPRule(CComBSTR(u"https://other.example/"), &none), S_OK);
  EXPECT_FALSE(none);
  EXPECT_EQ(m_service->MatchSERPRule(CComBSTR(u"x"), nullptr), E_INVALIDARG);

  // Without a match the task still holds an empty result object.
  MatchSERPRuleTask task;
  task.SetUrl(u"https://other.example/");
  ASSERT_EQ(task.Run(), S_OK);
  // IsFound is what tells a miss from a hit at this level, because GetResultObject hands out an
  // object either way.
  EXPECT_EQ(task.IsFound(), 0);
  CComPtr<ISearchColoringRule> empty;
  ASSERT_EQ(task.GetResultObject(&empty), S_OK);
  ASSERT_TRUE(empty);
  CComBSTR emptyCss;
  empty->get_css(&emptyCss);
  EXPECT_EQ(SysStringLen(emptyCss), 0u);
}

TEST_F(RuleMatching, ActiveDecisionTable) {
  struct Case {
    SETTING_VALUE dnt;
    const char16_t* host;  // of the page; the request URL names the rule's domain
    const char16_t* categorySetting;
    SETTING_VALUE category;
    std::optional<DWORD> stored;
    LONG active;
    const char16_t* mockFile;
  };
  const Case cases[] = {
      {disabled, u"tools.com", u"dntWebAnalytics", enabled, 1, 0, u""},  // dnt off: nothing else counts
      // ... and nothing is read: a read of a host without a stored state would log its registry error
      {disabled, u"tools.com", u"dntWebAnalytics", enabled, std::nullopt, 0, u""},
      {enabled, u"tools.com", u"dntWebAnalytics", enabled, std::nullopt, 1, u""},  // category alone: no mock
      {enabled, u"tools.com", u"dntWebAnalytics", disabled, std::nullopt, 0, u""},
      {enabled, u"tools.com", u"dntWebAnalytics", disabled, 1, 1, u"track.js"},  // the host's choice wins
      {enabled, u"tools.com", u"dntWebAnalytics", enabled, 0, 0, u""},
      {enabled, u"noflag.com", u"dntOthers", enabled, 1, 0, u""},  // no active flag: never active
      {enabled, u"off.com", u"dntOthers", enabled, 1, 0, u""},
      {enabled, u"social.com", u"dntSocial", enabled, std::nullopt, 1, u""},
      {enabled, u"social.com", u"dntAdTracking", enabled, std::nullopt, 0, u""},
      {enabled, u"nocat.com", u"dntOthers", enabled, std::nullopt, 1, u""},  // no category reads as OTHERS
      {enabled, u"neg.com", u"dntAdTracking", enabled, std::nullopt, 1, u""},
  };
  const char16_t* ids[] = {u"42", u"1", u"2", u"3", u"4", u"-5"};
  const char16_t* hosts[] = {u"tools.com", u"noflag.com", u"off.com", u"social.com", u"nocat.com", u"neg.com"};
  for (const Case& c : cases) {
    const std::string what = zyn::Utf16ToUtf8(c.host) + " " + zyn::Utf16ToUtf8(c.categorySetting);
    ASSERT_EQ(_AtlModule.GetSettingsStore().ResetSettings(), S_OK);
    Setting(u"dnt", c.dnt);
    Setting(c.categorySetting, c.category);
    for (size_t i = 0; i < std::size(hosts); ++i) {
      SetState(hosts[i], ids[i], std::u16string(hosts[i]) == c.host ? c.stored : std::nullopt);
    }
    const int errorsBefore = zyntest::CountInLog("ERROR", "0x80070002");
    const std::u16string url = u"http://cdn." + std::u16string(c.host) + u"/track.js";
    const DntAnswer answer = MatchDnt(m_service, url.c_str(), c.host);
    ASSERT_EQ(answer.hr, S_OK) << what;
    EXPECT_TRUE(answer.rule) << what;
    EXPECT_EQ(answer.active, c.active) << what;
    EXPECT_EQ(answer.mockFile, c.mockFile) << what;
    if (c.dnt == disabled) {
      EXPECT_EQ(zyntest::CountInLog("ERROR", "0x80070002"), errorsBefore) << "no registry read";
    }
  }

  // A host without a stored state logs the registry's answer once.
  Setting(u"dnt", enabled);
  const int errorsBefore = zyntest::CountInLog("ERROR", "0x80070002");
  MatchDnt(m_service, u"http://tools.com/track", u"unknown-host.test");
  EXPECT_EQ(zyntest::CountInLog("ERROR", "0x80070002"), errorsBefore + 1);

  // No rule: no object, not active, an empty (non-null) mock file text.
  const DntAnswer none = MatchDnt(m_service, u"http://unlisted.com/track", u"unlisted.com");
  EXPECT_EQ(none.hr, S_OK);
  EXPECT_FALSE(none.rule);
  EXPECT_EQ(none.active, 0);
  EXPECT_EQ(none.mockFile, u"");
}

TEST_F(RuleMatching, RuleObjectCarriesTheRuleFields) {
  const DntAnswer tools = MatchDnt(m_service, u"http://tools.com/track", u"tools.com");
  ASSERT_TRUE(tools.rule);
  CComBSTR name, pattern, replacement;
  LONG active = 0, id = 0;
  CATEGORY category = OTHERS;
  CComPtr<IBSTRArray> settings;
  tools.rule->get_name(&name);
  tools.rule->get_pattern(&pattern);
  // This is the rule's own flag, not the decision. It reads 1 here although the categories are
  // disabled and no state is stored, which would make the decision 0.
  tools.rule->get_active(&active);
  tools.rule->get_replacement(&replacement);
  tools.rule->get_ruleID(&id);
  tools.rule->get_CATEGORY(&category);
  tools.rule->get_settings(&settings);
  EXPECT_EQ(Text(name), u"rule of tools.com");
  EXPECT_EQ(Text(pattern), u"track");
  EXPECT_EQ(active, 1);
  EXPECT_EQ(Text(replacement), u"function(){}");
  EXPECT_EQ(id, 42);
  EXPECT_EQ(category, WEB_TOOLS);
  ASSERT_TRUE(settings);
  INT length = 0;
  settings->GetLength(&length);
  ASSERT_EQ(length, 2);
  CComBSTR first, second;
  settings->GetAt(0, &first);
  settings->GetAt(1, &second);
  EXPECT_EQ(Text(first), u"a");
  EXPECT_EQ(Text(second), u"b");

  // A rule without settings yields a null array rather than an empty one.
  const DntAnswer social = MatchDnt(m_service, u"http://social.com/track", u"social.com");
  ASSERT_TRUE(social.rule);
  CComPtr<IBSTRArray> noSettings;
  social.rule->get_CATEGORY(&category);
  social.rule->get_settings(&noSettings);
  EXPECT_EQ(category, SOCIAL_WIDGET) << "wire 13 is COM 8";
  EXPECT_FALSE(noSettings);

  // The category table, and the numbers that are no category.
  struct Row {
    int wire;
    const char16_t* setting;
    int com;
  };
  // Wire numbers 0 to 5 keep their value, while 11 to 13 move down by five to close the gap, so 11
  // becomes 6. Several categories share one setting: 3, 4 and 5 all follow dntAdTracking.
  const Row rows[] = {{0, u"dntOthers", 0},       {1, u"dntWebAnalytics", 1}, {2, u"dntWebAnalytics", 2},
                      {3, u"dntAdTracking", 3},   {4, u"dntAdTracking", 4},   {5, u"dntAdTracking", 5},
                      {11, u"dntSocial", 6},      {12, u"dntSocial", 7},      {13, u"dntSocial", 8}};
  for (const Row& row : rows) {
    CATEGORY com = OTHERS;
    EXPECT_EQ(ToComCategory(row.wire, com), S_OK);
    EXPECT_EQ(static_cast<int>(com), row.com);
    ASSERT_EQ(_AtlModule.GetSettingsStore().ResetSettings(), S_OK);
    // Starts as the opposite of the expected answer, so the check fails if the function leaves it
    // untouched.
    bool enabledNow = true;
    IsDNTCategoryEnabled(row.wire, enabledNow);
    EXPECT_FALSE(enabledNow) << row.wire;
    Setting(row.setting, enabled);
    IsDNTCategoryEnabled(row.wire, enabledNow);
    EXPECT_TRUE(enabledNow) << row.wire;
  }
  // These lie just outside the two valid ranges, 0 to 5 and 11 to 13. The conversion fails for
  // them, but the category check succeeds and answers "not enabled".
  for (int wire : {6, 10, 14, -1}) {
    CATEGORY com = OTHERS;
    EXPECT_EQ(ToComCategory(wire, com), E_FAIL) << wire;
    bool enabledNow = true;
    EXPECT_EQ(IsDNTCategoryEnabled(wire, enabledNow), S_OK);
    EXPECT_FALSE(enabledNow) << wire;
  }
}

TEST_F(RuleMatching, StoredStateRoundTrip) {
  ASSERT_EQ(m_service->SetDNTRuleStateForDomain(-5, CComBSTR(u"neg.com"), 5), S_OK);
  EXPECT_EQ(StoredState(u"neg.com", u"-5"), 1u);
  ASSERT_EQ(m_service->SetDNTRuleStateForDomain(42, CComBSTR(u"Tools.com"), 0), S_OK);
  EXPECT_EQ(StoredState(u"tools.com", u"42"), 0u) << "key names ignore case";

  Setting(u"dnt", enabled);  // the categories stay disabled
  const DntAnswer neg = MatchDnt(m_service, u"http://neg.com/track", u"neg.com");
  EXPECT_EQ(neg.active, 1);
  EXPECT_EQ(neg.mockFile, u"track.js");
  Setting(u"dntWebAnalytics", enabled);
  EXPECT_EQ(MatchDnt(m_service, u"http://tools.com/track", u"TOOLS.com").active, 0);

  // A domain the registry refuses (a leading backslash) reaches the tab as success false, and fails there.
  SetDNTRuleStateTask task;
  const INT id = 7;
  task.SetRuleState(id, u"\\escape", 1);
  ASSERT_EQ(task.Run(), E_FAIL);
  EXPECT_EQ(task.GetSuccess(), 0);
  EXPECT_GE(zyntest::CountInLog("ERROR", "0x800700a1"), 1) << "the broker logs the failed registry step";
}

TEST_F(RuleMatching, BrokerSideWithoutSubMessageOrRegistry) {
  // Each of the three tasks is tried with each type, none carrying its sub-message. Execute must
  // refuse all nine combinations and leave the reply empty.
  for (Task::TaskType type : {Task::MatchSERPRules, Task::MatchDNTRules, Task::SetDNTRuleState}) {
    Task task;
    task.set_type(type);
    Bytes reply;
    EXPECT_EQ(MatchSERPRuleTask().Execute(task, &reply), E_INVALIDARG);
    EXPECT_EQ(MatchDNTRuleTask().Execute(task, &reply), E_INVALIDARG);
    EXPECT_EQ(SetDNTRuleStateTask().Execute(task, &reply), E_INVALIDARG);
    EXPECT_TRUE(reply.empty());
  }

  Task task;
  task.set_type(Task::SetDNTRuleState);
  task.mutable_setdntrulestate()->set_domain("broken.com");
  task.mutable_setdntrulestate()->set_ruleid(1);
  task.mutable_setdntrulestate()->set_state(true);
  Bytes reply;
  HRESULT hr = S_OK;
  {
    // The broken registry lasts only for this block, so it is working again before the checks run.
    // hr and reply are declared outside to outlive it.
    zyntest::BrokenRegistry broken;
    hr = SetDNTRuleStateTask().Execute(task, &reply);
  }
  EXPECT_TRUE(FAILED(hr));
  EXPECT_EQ(HRESULT_FACILITY(hr), FACILITY_WIN32);
  // A failing registry still produces a reply, unlike the missing sub-message above, so the tab
  // gets an answer along with the failed result.
  EXPECT_EQ(reply, (Bytes{0x08, 0x00}));
}

TEST_F(RuleMatching, TabSideEmptyRepliesAndCreationFailures) {
  Tab<MatchSERPRuleTask> serp;
  // An empty reply is a valid message with nothing set, which for this task means no match.
  EXPECT_EQ(serp.ProcessTaskResonse(), S_OK);
  CComPtr<ISearchColoringRule> object;
  serp.GetResultObject(&object);
  EXPECT_TRUE(object);
  EXPECT_EQ(serp.IsFound(), 0);
  // A lone 0xff promises a further byte that never comes, so protobuf cannot parse it.
  serp.m_reply = {0xff};
  EXPECT_EQ(serp.ProcessTaskResonse(), E_FAIL);

  Tab<MatchDNTRuleTask> dnt;
  EXPECT_EQ(dnt.ProcessTaskResonse(), S_OK);
  CComPtr<IDNTRule> rule;
  dnt.GetRule(&rule);
  EXPECT_FALSE(rule);
  Tab<SetDNTRuleStateTask> state;
  // Here an empty reply counts as failure, whereas the two matching tasks read it as no match.
  EXPECT_EQ(state.ProcessTaskResonse(), E_FAIL);

  // Null out pointers: the mock file is tested only after the request.
  CComPtr<IDNTRule> dntRule;
  LONG active = -1;
  EXPECT_EQ(m_service->MatchDNTRule(CComBSTR(u"u"), CComBSTR(u"h"), nullptr, &active, nullptr), E_INVALIDARG);
  Setting(u"dnt", enabled);
  Setting(u"dntWebAnalytics", enabled);
  // The rule and the active flag are already written when the null mock pointer is reported, so
  // both outputs hold values despite the failed call.
  EXPECT_EQ(m_service->MatchDNTRule(CComBSTR(u"http://tools.com/track"), CComBSTR(u"tools.com"), &dntRule, &active,
                                    nullptr),
            E_POINTER);
  EXPECT_TRUE(dntRule);
  EXPECT_EQ(active, 1);

  // A result class that cannot be created fails the call with the activation's result.
  ASSERT_EQ(_AtlModule.UpdateRegistryFromResource(IDR_DNTRULE, FALSE), S_OK);
  // The result is only kept here and checked after the class is registered again, so a wrong
  // result cannot leave the registration missing for other tests.
  const DntAnswer failed = MatchDnt(m_service, u"http://tools.com/track", u"tools.com");
  ASSERT_EQ(_AtlModule.UpdateRegistryFromResource(IDR_DNTRULE, TRUE), S_OK);
  EXPECT_EQ(failed.hr, REGDB_E_CLASSNOTREG);
}

}  // namespace
