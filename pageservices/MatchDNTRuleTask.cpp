#include "pageservices/MatchDNTRuleTask.h"

#include "broker/Messages.h"
#include "core/ErrorText.h"
#include "core/Log.h"
#include "core/ScopeTrace.h"
#include "core/SettingsStore.h"
#include "core/Utilities.h"
#include "module/zynMqtIEBrokerModule.h"
#include "pageservices/BrowserRules.h"
#include "pageservices/SetDNTRuleStateTask.h"
#include "platform/advapi32/registry.h"

using remote::task::MatchDNTRulesResponse;
using remote::task::Task;
using DNTRule = BrowserRules::DNTRule;

namespace {

constexpr DWORD kResultClassContext = 0x17;

// The returned BSTR lives to the end of the calling statement. That suits the put_ and Add calls
// below, since under COM rules the callee copies an input string it wants to keep.
CComBSTR Text(const std::string& utf8) { return CComBSTR(Utf8ToWide(CStringA(utf8)).GetString()); }

struct CategoryRow {
  int category;
  const WCHAR* setting;
  CATEGORY comCategory;
};

// Several categories share a setting: "dntAdTracking" switches ad tracking, ad analytics and ad
// delivery together. A category without a row counts as disabled in the broker and makes the tab's
// conversion fail, so a new category needs a row here.
constexpr CategoryRow kCategories[] = {
    {DNTRule::OTHERS, u"dntOthers", OTHERS},
    {DNTRule::WEB_ANALYTICS, u"dntWebAnalytics", WEB_ANALYTICS},
    {DNTRule::WEB_TOOLS, u"dntWebAnalytics", WEB_TOOLS},
    {DNTRule::AD_TRACKING, u"dntAdTracking", AD_TRACKING},
    {DNTRule::AD_ANALYTICS, u"dntAdTracking", AD_ANALYTICS},
    {DNTRule::AD_DELIVERY, u"dntAdTracking", AD_DELIVERY},
    {DNTRule::SOCIAL_BUTTONS, u"dntSocial", SOCIAL_BUTTONS},
    {DNTRule::SOCIAL_LOGIN, u"dntSocial", SOCIAL_LOGIN},
    {DNTRule::SOCIAL_WIDGET, u"dntSocial", SOCIAL_WIDGET},
};

const CategoryRow* FindCategory(int category) {
  for (const CategoryRow& row : kCategories) {
    if (row.category == category) return &row;
  }
  return nullptr;
}

}  // namespace

HRESULT IsDNTCategoryEnabled(int category, bool& enabled) {
  const CategoryRow* row = FindCategory(category);
  // For an unknown category the test stops at the null row, so no setting is read and the answer
  // is false.
  enabled = row != nullptr && IsSettingEnabled(_AtlModule.GetSettingsStore().GetSettingValue(row->setting));
  return S_OK;
}

HRESULT ToComCategory(int category, CATEGORY& comCategory) {
  const CategoryRow* row = FindCategory(category);
  // `comCategory` is left untouched for an unknown number.
  if (row == nullptr) return E_FAIL;
  comCategory = row->comCategory;
  return S_OK;
}

// Opens the DNT key, then the host's subkey, then reads the value named after the rule. `state` is
// cleared first, so it is false on every failure. A choice that was never stored also ends as a
// failure, which Execute takes as "no override".
HRESULT GetDomainRuleState(const CStringW& host, int32_t ruleId, bool& state) {
  state = false;
  if (host.IsEmpty()) return E_INVALIDARG;
  HKEY opened = nullptr;
  LONG error = RegOpenKeyExW(HKEY_CURRENT_USER, kDNTKeyPath, 0, KEY_QUERY_VALUE | KEY_WOW64_32KEY, &opened);
  if (error != ERROR_SUCCESS) return zyn::LogFailure(HRESULT_FROM_WIN32(error));
  // The CRegKey takes over the handle and closes it on each later return, which leaves `opened`
  // free for the second key.
  CRegKey dnt(opened);
  opened = nullptr;
  error = RegOpenKeyExW(dnt, host, 0, KEY_QUERY_VALUE | KEY_SET_VALUE | KEY_WOW64_32KEY, &opened);
  if (error != ERROR_SUCCESS) return zyn::LogFailure(HRESULT_FROM_WIN32(error));
  CRegKey domain(opened);
  CStringW name;
  // The name has to match what SetDNTRuleStateTask writes: the id as a signed decimal, so rule 42
  // is the value "42".
  name.Format(u"%d", ruleId);
  DWORD type = REG_NONE;
  DWORD value = 0;
  DWORD size = sizeof(value);
  error = RegQueryValueExW(domain, name, nullptr, &type, reinterpret_cast<LPBYTE>(&value), &size);
  // The query succeeds for other types whose data fits into four bytes, so the type is checked as
  // well; longer data already fails in the query.
  if (error == ERROR_SUCCESS && type != REG_DWORD) error = ERROR_INVALID_DATA;
  if (error != ERROR_SUCCESS) return zyn::LogFailure(HRESULT_FROM_WIN32(error));
  state = value != 0;
  return S_OK;
}

HRESULT MatchDNTRuleTask::SetUrl(const CStringW& url) {
  m_url = url;
  return S_OK;
}

HRESULT MatchDNTRuleTask::SetHost(const CStringW& host) {
  m_host = host;
  return S_OK;
}

HRESULT MatchDNTRuleTask::GetRule(IDNTRule** rule) {
  if (rule == nullptr) return E_INVALIDARG;
  return m_rule.CopyTo(rule);
}

// Copies the URL and host into the request as UTF-8. Both fields are set even when empty, and
// later calls of the setters do not reach the message.
HRESULT MatchDNTRuleTask::SetupTask() {
  ScopeTrace trace(Utf8ToWide("MatchDNTRuleTask::SetupTask"));
  Log(u"Setting up match DNT rule task", kLogInfo);
  if (IsDebugLogging()) Log(u"  url: %s, host: %s", kLogDebug, m_url.GetString(), m_host.GetString());
  m_task.set_type(Task::MatchDNTRules);
  remote::task::MatchDNTRules* request = m_task.mutable_matchdntrules();
  request->set_url(WideToUtf8(m_url).str());
  request->set_host(WideToUtf8(m_host).str());
  return S_OK;
}

HRESULT MatchDNTRuleTask::Execute(const Task& task, std::vector<uint8_t>* reply) {
  ScopeTrace trace(Utf8ToWide("MatchDNTRuleTask::Execute"));
  Log(u"Execute task", kLogInfo);
  if (!task.has_matchdntrules() || reply == nullptr) return E_INVALIDARG;
  const remote::task::MatchDNTRules request = task.matchdntrules();
  const CStringW url = Utf8ToWide(CStringA(request.url()));
  const CStringW host = Utf8ToWide(CStringA(request.host()));

  DNTRule rule;
  CStringW mockFile;
  const HRESULT hr = _AtlModule.GetBrowserRules().MatchDNTRule(url, rule, mockFile);
  MatchDNTRulesResponse response;
  // Both flags are written explicitly, so a URL without a match gets a complete answer with found
  // and active false.
  response.set_found(false);
  response.set_active(false);
  if (SUCCEEDED(hr)) {
    if (IsDebugLogging()) Log(u"URL matched rule: %s", kLogDebug, Utf8ToWide(CStringA(rule.name())).GetString());
    response.set_found(true);
    *response.mutable_rule() = rule;
    // Follows the host's stored choice alone. A rule that is active just through its category is
    // answered without a mock file.
    bool stateOn = false;
    // With "dnt" off or the rule itself inactive, neither category nor host is looked at and
    // active stays false.
    if (IsSettingEnabled(_AtlModule.GetSettingsStore().GetSettingValue(u"dnt")) && rule.has_active() &&
        rule.active()) {
      bool enabled = false;
      IsDNTCategoryEnabled(rule.category(), enabled);
      // First the category decides, then a stored host state replaces it: category on and stored 0
      // ends inactive, category off and stored 1 ends active, and with nothing stored the
      // category's answer stands.
      response.set_active(enabled);
      bool state = false;
      if (SUCCEEDED(GetDomainRuleState(host, rule.id(), state))) {
        response.set_active(state);  // the host's own choice overrides the category either way
        stateOn = state;
      }
    }
    if (stateOn && !mockFile.IsEmpty()) response.set_mockfile(WideToUtf8(mockFile).str());
  }
  *reply = SerializeToBuffer(response);
  return S_OK;
}

HRESULT MatchDNTRuleTask::ProcessTaskResonse() {
  ScopeTrace trace(Utf8ToWide("MatchDNTRuleTask::ProcessTaskResonse"));
  Log(u"Processing task response", kLogInfo);
  if (m_reply.empty()) return S_OK;
  MatchDNTRulesResponse response;
  if (!ParseFromVector(response, m_reply)) return E_FAIL;
  if (!(response.has_found() && response.found())) return S_OK;
  // Taken before the rule is rebuilt, so the flag holds even when the reply has no rule or
  // creating the object fails.
  if (response.has_active() && response.active()) {
    if (IsDebugLogging()) Log(u"URL was matched and rule is active", kLogDebug);
    m_isActive = 1;
  }
  if (!response.has_rule()) return S_OK;

  // CComPtr expects to be empty when its address is taken; an old pointer would be overwritten
  // without its reference being released.
  m_rule.Release();
  HRESULT hr = CoCreateInstance(CLSID_dntRule, nullptr, kResultClassContext, IID_IDNTRule,
                                reinterpret_cast<void**>(&m_rule));
  if (FAILED(hr)) return zyn::LogFailure(hr);
  if (IsDebugLogging()) Log(u"Copying rule data", kLogDebug);
  const DNTRule& rule = response.rule();
  // Fields missing from the message are skipped, so the object keeps whatever value it was created
  // with.
  if (rule.has_name()) m_rule->put_name(Text(rule.name()));
  if (rule.has_pattern()) m_rule->put_pattern(Text(rule.pattern()));
  if (rule.has_active()) m_rule->put_active(rule.active() ? 1 : 0);
  if (rule.has_replacement()) m_rule->put_replacement(Text(rule.replacement()));
  if (rule.has_id()) m_rule->put_ruleID(rule.id());
  if (rule.has_category()) {
    CATEGORY category = OTHERS;
    hr = ToComCategory(rule.category(), category);
    // Leaves early with the object partly filled: settings and mock file are not taken over then.
    if (FAILED(hr)) return zyn::LogFailure(hr);
    m_rule->put_CATEGORY(category);
  }
  // The array is created just for a rule that has settings; otherwise put_settings is not called.
  if (rule.settings_size() > 0) {
    CComPtr<IBSTRArray> settings;
    hr = CoCreateInstance(CLSID_BSTRArray, nullptr, kResultClassContext, IID_IBSTRArray,
                          reinterpret_cast<void**>(&settings));
    if (FAILED(hr)) return zyn::LogFailure(hr);
    for (const std::string& setting : rule.settings()) {
      hr = settings->Add(Text(setting));
      if (FAILED(hr)) return zyn::LogFailure(hr);
    }
    m_rule->put_settings(settings);
  }
  // Needs an active match as well as a file in the reply, and comes last, so a failure above
  // leaves the mock file as it was.
  if (m_isActive == 1 && response.has_mockfile()) m_mockFile = Utf8ToWide(CStringA(response.mockfile()));
  return S_OK;
}
