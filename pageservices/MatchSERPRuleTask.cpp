/*
 * Looks up the colouring rule of a page URL in the broker and rebuilds it as a COM object in the
 * tab. The URL must be set before SetupTask copies it into m_task; Execute sees just that message,
 * and its answer arrives in m_reply for ProcessTaskResonse. Since the result object exists even
 * without a match, IsFound is what tells an empty object from a filled one.
 */
#include "pageservices/MatchSERPRuleTask.h"

#include "broker/Messages.h"
#include "com/ComFailure.h"
#include "core/ErrorText.h"
#include "core/Log.h"
#include "core/ScopeTrace.h"
#include "core/Utilities.h"
#include "module/zynMqtIEBrokerModule.h"
#include "pageservices/BrowserRules.h"

using remote::task::MatchSERPRulesResponse;
using remote::task::Task;

namespace {

constexpr DWORD kResultClassContext = 0x17;

// A BSTR of UTF-8 message text.
CComBSTR Text(const std::string& utf8) { return CComBSTR(Utf8ToWide(CStringA(utf8)).GetString()); }

}  // namespace

HRESULT MatchSERPRuleTask::SetUrl(const CStringW& url) {
  m_url = url;
  return S_OK;
}

HRESULT MatchSERPRuleTask::GetResultObject(ISearchColoringRule** rule) {
  if (rule == nullptr) return E_INVALIDARG;
  return m_rule.CopyTo(rule);
}

HRESULT MatchSERPRuleTask::SetupTask() {
  ScopeTrace trace(Utf8ToWide("MatchSERPRuleTask::SetupTask"));
  Log(u"Setting up match SERP rule task", kLogInfo);
  m_task.set_type(Task::MatchSERPRules);
  m_task.mutable_matchserprules()->set_url(WideToUtf8(m_url).str());
  return S_OK;
}

HRESULT MatchSERPRuleTask::Execute(const Task& task, std::vector<uint8_t>* reply) {
  ScopeTrace trace(Utf8ToWide("MatchSERPRuleTask::Execute"));
  Log(u"Executing task", kLogInfo);
  if (!task.has_matchserprules() || reply == nullptr) return E_INVALIDARG;
  const remote::task::MatchSERPRules request = task.matchserprules();
  BrowserRules::ColorRule rule;
  // Starts as a failure, so a request without a URL is answered like a URL that matches nothing:
  // found is false and the call still succeeds.
  HRESULT hr = E_FAIL;
  if (request.has_url()) hr = _AtlModule.GetBrowserRules().MatchSERPRule(Utf8ToWide(CStringA(request.url())), rule);
  if (IsDebugLogging()) Log(u"Serializing response", kLogDebug);
  MatchSERPRulesResponse response;
  response.set_found(SUCCEEDED(hr));
  // The rule travels just with a match; without one the response has no rule field.
  if (SUCCEEDED(hr)) *response.mutable_rule() = rule;
  *reply = SerializeToBuffer(response);
  return S_OK;
}

HRESULT MatchSERPRuleTask::ProcessTaskResonse() {
  ScopeTrace trace(Utf8ToWide("MatchSERPRuleTask::ProcessTaskResonse"));
  Log(u"Processing task response data", kLogInfo);
  // The pointer must be empty before its address is passed on, or the old object's reference would
  // be lost. A failed creation thus leaves no object behind, not the previous one.
  m_rule.Release();
  HRESULT hr = CoCreateInstance(CLSID_SearchColoringRule, nullptr, kResultClassContext, IID_ISearchColoringRule,
                                reinterpret_cast<void**>(&m_rule));
  if (FAILED(hr)) return zyn::LogFailure(hr);
  if (m_reply.empty()) return S_OK;

  MatchSERPRulesResponse response;
  if (!ParseReply(response, u"Deserialising response data")) return E_FAIL;
  if (IsDebugLogging()) Log(u"Copying SERP rule data", kLogDebug);
  // Found without a rule counts as no match, so m_found becomes 1 only when the reply really
  // carried a rule.
  if (!(response.has_found() && response.found() && response.has_rule())) return S_OK;
  m_found = 1;
  const BrowserRules::ColorRule& rule = response.rule();
  // A field absent from the message leaves the object's property as it was created.
  if (rule.has_url()) m_rule->put_url(Text(rule.url()));
  if (rule.has_domain()) m_rule->put_domain(Text(rule.domain()));
  if (rule.has_selector()) m_rule->put_selector(Text(rule.selector()));
  if (rule.has_css()) m_rule->put_css(Text(rule.css()));
  return S_OK;
}
