// The Do-Not-Track task (Task type MatchDNTRules): a tab asks for the DNT rule of a request URL, whether it is
// active for the page's host, and its mock file; the rule comes back as a dntRule object.
#pragma once

#include "broker/RemoteTask.h"
#include "com/zynMqtIEBrokerLib.h"
#include "platform/atl/atl.h"
#include "platform/base/strings.h"

#include <cstdint>
#include <vector>

class MatchDNTRuleTask : public RemoteTask {
 public:
  MatchDNTRuleTask() = default;
  ~MatchDNTRuleTask() override = default;

  // Broker side: matches the URL, decides whether the rule is active for the host (the "dnt" setting, the
  // rule's own flag, its category's setting, then the host's stored state, which overrides the category) and
  // answers MatchDNTRulesResponse (always S_OK). E_INVALIDARG and no reply without a matchdntrules message.
  HRESULT Execute(const remote::task::Task& task, std::vector<uint8_t>* reply) override;
  HRESULT SetupTask() override;
  // Tab side: an empty reply is S_OK with no result; a reply that does not parse E_FAIL; a failed object
  // creation or category conversion its HRESULT (what was set before stays).
  HRESULT ProcessTaskResonse() override;

  HRESULT SetUrl(const CStringW& url);
  HRESULT SetHost(const CStringW& host);
  // The rule object with a reference for the caller (null when none); E_INVALIDARG for a null out pointer.
  HRESULT GetRule(IDNTRule** rule);
  LONG IsActive() const { return m_isActive; }
  const CStringW& GetMockFile() const { return m_mockFile; }

 private:
  CStringW m_url;
  CStringW m_host;
  CComPtr<IDNTRule> m_rule;
  LONG m_isActive = 0;
  CStringW m_mockFile;
};

// Whether the setting that enables DNT rule category `category` (a DNTRule.Category number) is enabled; false
// for a number that is no category. Always S_OK.
HRESULT IsDNTCategoryEnabled(int category, bool& enabled);
// The state stored for rule `ruleId` on `host` (see SetDNTRuleStateTask). E_INVALIDARG for an empty host;
// each registry failure is logged and returned.
HRESULT GetDomainRuleState(const CStringW& host, int32_t ruleId, bool& state);
// The COM CATEGORY of a DNTRule.Category number; E_FAIL for a number that is no category.
HRESULT ToComCategory(int category, CATEGORY& comCategory);
