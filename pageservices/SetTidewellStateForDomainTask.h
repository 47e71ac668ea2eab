// The secure-browser choice task (Task type SetTidewellStateForDomain): the broker stores the user's choice
// whether the secure browser is offered on a domain, as a REG_DWORD 1 or 0 named by the domain under
// HKCU "Software\Nexil Software\MQTv2\Tidewell\".
#pragma once

#include "broker/RemoteTask.h"
#include "platform/strings.h"

class SetTidewellStateForDomainTask : public RemoteTask {
 public:
  SetTidewellStateForDomainTask() = default;
  ~SetTidewellStateForDomainTask() override = default;

  // Broker side: E_INVALIDARG and no reply without a settidewellstatefordomain. Else the answer's success tells
  // whether the value was written (the answer is written either way); S_OK or HRESULT_FROM_WIN32 of the
  // registry's error.
  HRESULT Execute(const remote::task::Task& task, std::vector<uint8_t>* reply) override;
  // Tab side: the domain and the state (true for any flag but 0).
  HRESULT SetupTask() override;
  // Tab side: E_FAIL for an empty reply or one that does not parse; else success is taken (absent: false), and
  // a state the broker did not store is E_FAIL.
  HRESULT ProcessTaskResonse() override;

  HRESULT SetDomainState(const CStringW& domain, int state);
  int GetSuccess() const { return m_success; }

 private:
  CStringW m_domain;
  int m_state = 0;
  int m_success = 0;
};
