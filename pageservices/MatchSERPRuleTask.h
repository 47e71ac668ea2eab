// The search-result colouring task (Task type MatchSERPRules): a tab asks the broker's rule set for the
// colouring rule of a page URL and receives it as a SearchColoringRule object.
#pragma once

#include "broker/RemoteTask.h"
#include "com/zynMqtIEBrokerLib.h"
#include "platform/atl/atl.h"
#include "platform/base/strings.h"

#include <cstdint>
#include <vector>

class MatchSERPRuleTask : public RemoteTask {
 public:
  MatchSERPRuleTask() = default;
  ~MatchSERPRuleTask() override = default;

  // Broker side: matches the URL against the rule set and answers MatchSERPRulesResponse (always S_OK);
  // E_INVALIDARG and no reply without a matchserprules message.
  HRESULT Execute(const remote::task::Task& task, std::vector<uint8_t>* reply) override;
  // Tab side: the URL in a MatchSERPRules message.
  HRESULT SetupTask() override;
  // Tab side: creates the result object first, then fills it from a found rule. An empty reply is S_OK (the
  // object stays empty); a reply that does not parse is E_FAIL; a failed creation its HRESULT.
  HRESULT ProcessTaskResonse() override;

  HRESULT SetUrl(const CStringW& url);
  LONG IsFound() const { return m_found; }
  // The result object with a reference for the caller (null when none); E_INVALIDARG for a null out pointer.
  HRESULT GetResultObject(ISearchColoringRule** rule);

 private:
  CStringW m_url;
  CComPtr<ISearchColoringRule> m_rule;
  LONG m_found = 0;
};
