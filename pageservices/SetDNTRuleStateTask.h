// The Do-Not-Track rule-state task (Task type SetDNTRuleState): stores the user's choice for one rule on one
// domain as HKCU "Software\Nexil Software\MQTv2\DNT\<domain>\" value "<rule id>" (REG_DWORD 1 or 0).
#pragma once

#include "broker/RemoteTask.h"
#include "platform/strings.h"

#include <cstdint>
#include <vector>

// HKCU "Software\Nexil Software\MQTv2\DNT\"
extern const WCHAR kDNTKeyPath[];

class SetDNTRuleStateTask : public RemoteTask {
 public:
  SetDNTRuleStateTask() = default;
  ~SetDNTRuleStateTask() override = default;

  // Broker side: writes the state and answers TaskResponse{success}; the HRESULT of the failed registry step
  // (the reply is written either way). E_INVALIDARG and no reply without a setdntrulestate message.
  HRESULT Execute(const remote::task::Task& task, std::vector<uint8_t>* reply) override;
  HRESULT SetupTask() override;
  // Tab side: E_FAIL for an empty reply or one that does not parse; else the broker's success is kept (absent:
  // false), and a state the broker did not store is E_FAIL.
  HRESULT ProcessTaskResonse() override;

  HRESULT SetRuleState(const INT& ruleId, const CStringW& domain, LONG state);
  LONG GetSuccess() const { return m_success; }

 private:
  CStringW m_domain;
  LONG m_state = 0;
  LONG m_success = 0;
  uint32_t m_ruleId = 0;
};
